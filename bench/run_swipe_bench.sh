#!/bin/sh
# shellcheck disable=SC2059  # the row formats are kept in variables to line up
# Swipe benchmark: a release tolvane on the embedded SQLite configuration,
# driven by ctlsim (8 controllers, a new card number for every swipe).
#
#   bench/run_swipe_bench.sh [seconds-per-step]
#     rise: rising rates until answers are lost or late (p99 above 100 ms),
#       tolvane, bench/ack_echo (a minimal acknowledging program: when it
#       fails too, the simulator is the limit, not tolvane) and the echo that
#       syncs each batch to a file before it acknowledges (the floor of an
#       acknowledgement that means "on disk"); the highest rate each held and
#       tolvane's over the synced echo's;
#     udp: tolvane beside both echoes at 1,000, 5,000 and 10,000/s;
#     console: 5,000/s without, then with the web console in use (the Live
#       page's decision stream open and a records query in a loop,
#       bench/console_load.py): p99 of both, their ratio, nothing lost;
#     tcp: tolvane over TCP;
#     then acknowledged against stored records and peak resident memory.
#     Each fixed-rate step of tolvane also gives the service's CPU time per
#     acknowledged swipe (the load and the storing after it) and the
#     fdatasync latency of the run folder's disk during the load
#     (bench/sync_probe), so a slow disk shows as such.
#   bench/run_swipe_bench.sh soak [minutes] [rate]   (bench/run_swipe_soak.sh)
#     one unbroken load, 10 minutes at 5,000/s by default, with the resident
#     memory every 30 s, its growth over the last five minutes and the
#     resident memory after 1,000,000 swipes.
#   JOURNAL=0 ...   without the record journal (faster, but a crash loses
#                   acknowledged records); no synced echo then
#   STEPS="udp console" ...        only these steps (default: rise udp console tcp)
#   FIXED_RATES="5000" ...         the rates of the udp step (default 1000 5000 10000)
#   CONSOLE_ONLY=stream|records    the console step with only one of its two uses
#
# Each measurement also ends up in one "result name=... key=value ..." line at
# the end, for scripts; a value that could not be measured reads "na".
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MODE=bench
if [ "${1:-}" = soak ]; then
    MODE=soak
    shift
fi
if [ "$MODE" = soak ]; then
    MINUTES=${1:-10}
    SOAK_RATE=${2:-5000}
    NUMBERS="$MINUTES $SOAK_RATE"
else
    STEP_SECONDS=${1:-3}
    FIXED_RATES=${FIXED_RATES:-1000 5000 10000}
    NUMBERS="$STEP_SECONDS $FIXED_RATES"
fi
STEPS=${STEPS:-rise udp console tcp}
for s in $STEPS; do
    case $s in
    rise | udp | console | tcp) ;;
    *)
        echo "STEPS: rise, udp, console or tcp, not $s" >&2
        exit 2
        ;;
    esac
done
# step_on NAME: whether the step NAME runs.
step_on() { case " $STEPS " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
for n in $NUMBERS; do
    case $n in
    '' | *[!0-9]* | 0)
        echo "usage: $0 [seconds-per-step] | $0 soak [minutes] [rate]  (whole numbers above 0)" >&2
        exit 2
        ;;
    esac
done
BUILD=$ROOT/build-release
CTLSIM=$BUILD/tools/ctlsim
JOURNAL=${JOURNAL:-1}
CONTROLLERS=8

WORK=$(mktemp -d) || exit 1
SERVICE=
ECHO=
SYNCED_ECHO=
SIM=
PROBE=
CONSOLE=
STOP=running
STOP_SECONDS=0

# A process of ours that has not ended (an ended child stays a zombie until
# waited for).
alive() {
    [ -n "$1" ] && [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
# TERM, up to $2 seconds to end, then KILL; ENDED says how it ended and
# ENDED_AFTER after how many seconds. Not in a subshell: only this shell can
# wait for its children.
stop_process() {
    ENDED_AFTER=0
    if ! alive "$1"; then
        wait "$1" 2>/dev/null
        ENDED="died-$?"
        return
    fi
    kill -TERM "$1" 2>/dev/null
    i=0
    while alive "$1" && [ "$i" -lt "$2" ]; do
        sleep 1
        i=$((i + 1))
    done
    ENDED_AFTER=$i
    if alive "$1"; then
        kill -KILL "$1" 2>/dev/null
        ENDED=killed
        wait "$1" 2>/dev/null
    elif wait "$1" 2>/dev/null; then
        ENDED=clean
    else
        ENDED="exit-$?"
    fi
}
cleanup() {
    for pid in $SIM $PROBE $CONSOLE $ECHO $SYNCED_ECHO $SERVICE; do stop_process "$pid" 10; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "interrupted: stopping" >&2; exit 130' INT
trap 'echo "interrupted: stopping" >&2; exit 143' TERM

echo "== release build in $BUILD"
if ! BUILD_DIR=$BUILD "$ROOT/scripts/setup.sh" Release >"$WORK/build.txt" 2>&1; then
    tail -n 20 "$WORK/build.txt"
    echo "the release build failed"
    exit 1
fi

. "$ROOT/bench/service_run_folder.sh"
# The web console on a port of its own (the shipped one may be taken), with
# an account to read it.
WEB_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
WEB_USER=bench
WEB_PASSWORD=bench-password
prepare_run_folder "$ROOT" "$BUILD" "$WORK" "s/^journal=1/journal=$JOURNAL/" "/^\[web\]/,/^\[/s/^port=.*/port=$WEB_PORT/"
ECHO_PORT=$((PORT + 1))
echo "== record journal: $([ "$JOURNAL" = 0 ] && echo off || echo on)"
if ! echo "$WEB_PASSWORD" | "$WORK/tolvane" --web-user "$WEB_USER" --role viewer >"$WORK/web-user.txt" 2>&1; then
    cat "$WORK/web-user.txt"
    echo "no console account"
    exit 1
fi
"$WORK/tolvane" >/dev/null 2>&1 &
SERVICE=$!
i=0
until "$CTLSIM" --port "$PORT" --wait 500 probe 2>/dev/null | grep -q '^got:'; do
    i=$((i + 1))
    if [ "$i" -ge 20 ] || ! alive "$SERVICE"; then
        echo "tolvane does not answer on port $PORT"
        exit 1
    fi
done

# field LINE KEY: the value of KEY=... in LINE, or na.
field() {
    v=$(echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1)
    echo "${v:-na}"
}
# calc EXPRESSION name=value...: an awk expression of the values, or na when a
# value is missing or awk fails.
calc() {
    expression=$1
    shift
    for kv in "$@"; do
        case ${kv#*=} in '' | na) echo na && return ;; esac
    done
    # shellcheck disable=SC2046  # one -v a word pair for each value
    awk $(for kv in "$@"; do printf -- '-v %s ' "$kv"; done) "BEGIN { print ($expression) }" 2>/dev/null || echo na
}

# Waits until tolvane is idle (under 5% of a core for a second; at most a
# minute), then until the disk has written what the step before left in the
# page cache: records are stored after they are acknowledged, and a backlog
# from the step before would take the CPU or the disk (every acknowledgement
# waits for a sync) from the next measurement.
TICKS=$(getconf CLK_TCK 2>/dev/null || echo 100)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVICE/stat" 2>/dev/null || echo 0; }
settle() {
    alive "$SERVICE" || return 0
    before=$(cpu_ticks)
    i=0
    while [ "$i" -lt 60 ]; do
        sleep 1
        now=$(cpu_ticks)
        [ $((now - before)) -le $((TICKS / 20)) ] && break
        before=$now
        i=$((i + 1))
    done
    sync
}

RESULTS=$WORK/results.txt
: >"$RESULTS"
CARD=20000000
SENT_TOTAL=0
ACKED_TOTAL=0
COUNTS=complete
# Set to yes around the fixed-rate steps: their tolvane loads also measure
# CPU_US (tolvane's CPU time per acknowledged swipe, microseconds) and SYNCS
# (the sync_probe line of the load).
FIXED=no
CPU_US=na
SYNCS=
# Set to yes around a load with the web console in use.
WITH_CONSOLE=no
CONSOLE_LINE=
# keep_result NAME TARGET RATE: the result line of the load summary in LINE.
keep_result() {
    result="result name=$1 target=$2 rate=$3"
    for key in sent acked lost wrong p50_ms p90_ms p99_ms max_ms rate_sent; do
        result="$result $key=$(field "$LINE" $key)"
    done
    if [ "$FIXED" = yes ] && [ "$2" = tolvane ]; then
        result="$result cpu_us_per_ack=$CPU_US sync_count=$(field "$SYNCS" count)"
        for key in p50_ms p99_ms max_ms; do result="$result sync_$key=$(field "$SYNCS" $key)"; done
    fi
    echo "$result" >>"$RESULTS"
    [ "$2" = tolvane ] && [ -n "$SERVICE" ] || return 0
    sent=$(field "$LINE" sent) acked=$(field "$LINE" acked)
    if [ "$sent" = na ] || [ "$acked" = na ]; then
        COUNTS=incomplete
    else
        SENT_TOTAL=$((SENT_TOTAL + sent))
        ACKED_TOTAL=$((ACKED_TOTAL + acked))
    fi
}
# measure NAME TARGET PORT RATE SECONDS [ctlsim options before the command]:
# one ctlsim load once tolvane is idle; LINE is its summary (empty when it
# gave none, or tolvane is no longer running). Every swipe of the run gets a
# card number of its own.
measure() {
    name=$1 target=$2 port=$3 rate=$4 seconds=$5
    shift 5
    if [ "$target" = tolvane ] && [ -n "$SERVICE" ] && ! alive "$SERVICE"; then
        stop_process "$SERVICE" 0
        STOP=$ENDED
        echo "== tolvane has ended by itself ($STOP): its loads are left out"
        SERVICE=
    fi
    CPU_US=na SYNCS=
    if [ "$target" = tolvane ] && [ -z "$SERVICE" ]; then
        LINE=
        keep_result "$name" "$target" "$rate"
        return
    fi
    settle
    detail=no
    [ "$FIXED" = yes ] && [ "$target" = tolvane ] && detail=yes
    [ "$detail" = no ] || ticks_before=$(cpu_ticks)
    if [ "$WITH_CONSOLE" = yes ] && ! console_start; then
        LINE=
    else
        if [ "$detail" = yes ]; then
            "$BUILD/bench/sync_probe" "$WORK/sync-probe.bin" >"$WORK/sync-probe.txt" 2>&1 &
            PROBE=$!
        fi
        LINE=$("$CTLSIM" "$@" --port "$port" --wait 1000 load --controllers "$CONTROLLERS" --rate "$rate" \
            --seconds "$seconds" --card-base "$CARD" | grep '^summary')
        CARD=$((CARD + rate * seconds))
        if [ "$detail" = yes ]; then
            stop_process "$PROBE" 10
            PROBE=
            SYNCS=$(grep '^sync_probe' "$WORK/sync-probe.txt")
        fi
    fi
    [ "$WITH_CONSOLE" = no ] || console_stop
    if [ "$detail" = yes ]; then
        # The records are stored after they are acknowledged: that work
        # counts too.
        settle
        alive "$SERVICE" && CPU_US=$(calc 'acked > 0 ? sprintf("%.0f", (after - before) * 1000000 / ticks / acked) : "na"' \
            after="$(cpu_ticks)" before="$ticks_before" ticks="$TICKS" acked="$(field "$LINE" acked)")
    fi
    keep_result "$name" "$target" "$rate"
}
# The web console in use while a load runs: bench/console_load.py started
# (and ready: logged in, the stream open, the first query answered) before
# it, stopped a second after it, so the stream has passed on its last
# decisions; CONSOLE_LINE is its summary.
console_start() {
    CONSOLE_LINE=
    echo "$WEB_PASSWORD" | python3 "$ROOT/bench/console_load.py" 127.0.0.1 "$WEB_PORT" "$WEB_USER" \
        ${CONSOLE_ONLY:+--only "$CONSOLE_ONLY"} >"$WORK/console.txt" 2>&1 &
    CONSOLE=$!
    i=0
    until grep -q '^ready' "$WORK/console.txt"; do
        i=$((i + 1))
        if [ "$i" -ge 100 ] || ! alive "$CONSOLE"; then
            echo "== the console client did not start: $(tail -n 1 "$WORK/console.txt")"
            return 1
        fi
        sleep 0.1
    done
}
console_stop() {
    [ -n "$CONSOLE" ] || return 0
    sleep 1
    stop_process "$CONSOLE" 10
    CONSOLE=
    CONSOLE_LINE=$(grep '^console' "$WORK/console.txt")
}
# held RATE: whether the load in LINE held it: sent at the rate (within 5%),
# nothing lost or wrong, p99 at most 100 ms.
held() {
    [ "$(calc 'lost == 0 && wrong == 0 && p99 <= 100 && sent_rate >= 0.95 * rate' lost="$(field "$LINE" lost)" \
        wrong="$(field "$LINE" wrong)" p99="$(field "$LINE" p99_ms)" sent_rate="$(field "$LINE" rate_sent)" \
        rate="$1")" = 1 ]
}
# Why the load in LINE did not hold.
failure() {
    if [ -z "$LINE" ]; then
        if [ -z "$SERVICE" ]; then echo "tolvane not running"; else echo "no summary"; fi
    elif [ "$(field "$LINE" lost)" != 0 ] || [ "$(field "$LINE" wrong)" != 0 ]; then
        echo "lost $(field "$LINE" lost), wrong $(field "$LINE" wrong)"
    elif [ "$(calc 'p99 > 100' p99="$(field "$LINE" p99_ms)")" = 1 ]; then
        echo "late, p99 $(field "$LINE" p99_ms) ms"
    else
        echo "sent only $(field "$LINE" rate_sent)/s"
    fi
}
ROW='%8s  %-12s %8s %8s %6s %8s %8s %8s %8s %8s\n'
header() { printf "$ROW" rate/s target sent acked lost p50_ms p90_ms p99_ms max_ms sent/s; }
row() { # RATE TARGET: the load in LINE
    printf "$ROW" "$1" "$2" "$(field "$LINE" sent)" "$(field "$LINE" acked)" "$(field "$LINE" lost)" \
        "$(field "$LINE" p50_ms)" "$(field "$LINE" p90_ms)" "$(field "$LINE" p99_ms)" "$(field "$LINE" max_ms)" \
        "$(field "$LINE" rate_sent)"
}
rss() { # VmRSS or VmHWM of tolvane in kB
    v=$(awk "/^$1:/ { print \$2 }" "/proc/$SERVICE/status" 2>/dev/null)
    echo "${v:-na}"
}

# Peak resident memory, a clean stop (records are stored after they are
# acknowledged: only a finished stop has them all in the database), then
# acknowledged against stored, and every result line.
finish() {
    PEAK=na
    if [ -n "$SERVICE" ]; then
        settle
        PEAK=$(rss VmHWM)
        stop_process "$SERVICE" 300
        SERVICE=
        STOP=$ENDED
        STOP_SECONDS=$ENDED_AFTER
    fi
    STORED=$(python3 -c "import sqlite3, sys; print(sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
        .execute('select count(*) from records').fetchone()[0])" "$WORK/data/records.db" 2>/dev/null)
    STORED=${STORED:-na}
    echo "== records: sent $SENT_TOTAL, acknowledged $ACKED_TOTAL, stored $STORED (stop: $STOP$(
        [ "$STOP" != clean ] || echo " after $STOP_SECONDS s")$(
        [ "$COUNTS" = complete ] || echo ", counts incomplete: a load gave no summary"))"
    echo "== acknowledged = stored: $(calc 'acked == stored ? "yes" : "no"' acked="$ACKED_TOTAL" stored="$STORED")"
    echo "== peak resident memory of tolvane: $PEAK kB"
    echo "result name=records sent=$SENT_TOTAL acked=$ACKED_TOTAL stored=$STORED stop=$STOP" \
        "stop_s=$STOP_SECONDS counts=$COUNTS" >>"$RESULTS"
    echo "result name=peak_rss_kb value=$PEAK" >>"$RESULTS"
    echo "== results"
    cat "$RESULTS"
    [ -z "${HEADLINE:-}" ] || echo "== $HEADLINE"
}

if [ "$MODE" = soak ]; then
    echo "== soak: $MINUTES min at $SOAK_RATE swipes/s, $CONTROLLERS controllers, a new card for every swipe"
    settle
    SAMPLES=$WORK/rss.txt
    echo "rss t=0 swipes=0 kb=$(rss VmRSS)" | tee "$SAMPLES"
    "$CTLSIM" --port "$PORT" --wait 1000 load --controllers "$CONTROLLERS" --rate "$SOAK_RATE" \
        --seconds $((MINUTES * 60)) --card-base "$CARD" --progress 1 >"$WORK/soak.txt" 2>&1 &
    SIM=$!
    NEXT=30
    MILLION=
    # The resident memory at the first progress line past each 30 s, and
    # past the millionth swipe.
    sample() {
        while p=$(grep "^progress t=$NEXT " "$WORK/soak.txt") && [ -n "$p" ]; do
            echo "rss t=$NEXT swipes=$(field "$p" sent) kb=$(rss VmRSS)" | tee -a "$SAMPLES"
            NEXT=$((NEXT + 30))
        done
        [ -z "$MILLION" ] || return 0
        p=$(awk '/^progress/ { split($3, s, "="); if (s[2] >= 1000000) { print; exit } }' "$WORK/soak.txt")
        [ -z "$p" ] || MILLION="t=$(field "$p" t) swipes=$(field "$p" sent) kb=$(rss VmRSS)"
    }
    while alive "$SIM"; do
        sleep 1
        sample
    done
    wait "$SIM"
    SIM=
    sample
    LINE=$(grep '^summary' "$WORK/soak.txt")
    echo "$LINE"
    keep_result soak tolvane "$SOAK_RATE"
    # From the first sample at or after five minutes before the last one;
    # the t=0 sample before any swipe does not count.
    GROWTH=$(awk 'BEGIN { n = 0 } { split($2, t, "="); split($4, k, "="); if (t[2] > 0 && k[2] ~ /^[0-9]+$/) { at[n] = t[2]; kb[n] = k[2]; n++ } }
        END {
            if (n < 2) { print "na na na na na"; exit }
            last = n - 1
            for (i = 0; at[i] < at[last] - 300; i++) ;
            if (i == last || kb[i] <= 0) { print "na na na na na"; exit }
            printf "%.1f %d %d %d %d\n", (kb[last] - kb[i]) * 100 / kb[i], at[i], at[last], kb[i], kb[last]
        }' "$SAMPLES")
    # shellcheck disable=SC2086  # five numbers
    set -- $GROWTH
    echo "== resident memory growth over the last five minutes: $1% ($4 kB at t=$2 s, $5 kB at t=$3 s)"
    echo "result name=rss_growth_last_5min pct=$1 from_t=$2 to_t=$3 from_kb=$4 to_kb=$5" >>"$RESULTS"
    if [ -n "$MILLION" ]; then
        echo "== resident memory after 1,000,000 swipes: $(field "$MILLION" kb) kB ($MILLION)"
    else
        echo "== 1,000,000 swipes not reached"
        MILLION="t=na swipes=na kb=na"
    fi
    echo "result name=rss_after_1m_swipes $MILLION" >>"$RESULTS"
    finish
    exit 0
fi

if step_on rise || step_on udp; then
    "$BUILD/bench/ack_echo" "$ECHO_PORT" &
    ECHO=$!
    # The synced echo: every acknowledgement after an fdatasync of its
    # record, as with the journal on; without the journal the plain echo is
    # the only measure.
    if [ "$JOURNAL" != 0 ]; then
        SYNCED_PORT=$(free_udp_port)
        "$BUILD/bench/ack_echo" "$SYNCED_PORT" --sync "$WORK/synced-echo.bin" &
        SYNCED_ECHO=$!
    fi
fi

# verdict WHO HELD WHY ECHO_HELD ECHO_WHY: a rising step's word on WHO.
verdict() {
    if [ "$4" = yes ]; then
        if [ "$2" = yes ]; then echo "$1 held"; else echo "$1 not held: $3"; fi
    elif [ "$2" = yes ]; then
        echo "$1 held; simulator limit (echo: $5)"
    else
        echo "$1: simulator limit ($3; echo: $5)"
    fi
}
# limit_text LIMIT WHO: why the rising steps stopped for WHO.
limit_text() {
    case $1 in
    none) echo "every rate tried" ;;
    simulator) echo "the simulator could not drive the next step" ;;
    na) echo "not measured" ;;
    *) echo "$2 did not hold the next step" ;;
    esac
}
# columns ON: lost, p50, p99 and sent/s of the load in LINE, or dashes when
# ON is no (that target no longer runs).
columns() {
    if [ "$1" = yes ]; then
        echo "$(field "$LINE" lost) $(field "$LINE" p50_ms) $(field "$LINE" p99_ms) $(field "$LINE" rate_sent)"
    else
        echo "- - - -"
    fi
}
HEADLINE=
if step_on rise; then
    RATES="500 1000 2000 3000 5000 7500 10000 15000 20000 25000 30000"
    echo "== rising rate: ${STEP_SECONDS} s a step, tolvane, the echo$([ -n "$SYNCED_ECHO" ] && echo " and the synced echo");" \
        "held: sent at the rate, nothing lost, p99 at most 100 ms"
    STEP='%8s  %6s %8s %8s %7s  %6s %8s %8s %7s  %6s %8s %8s %7s  %s\n'
    printf '%8s  %-32s  %-32s  %-32s\n' "" "------------ tolvane -------------" "------------- echo --------------" \
        "---------- synced echo -----------"
    printf "$STEP" rate/s lost p50_ms p99_ms sent/s lost p50_ms p99_ms sent/s lost p50_ms p99_ms sent/s verdict
    OURS_ON=yes
    SYNCED_ON=no
    BEST=0 LIMIT=none BEST_SYNCED=na LIMIT_SYNCED=na
    if [ -n "$SYNCED_ECHO" ]; then SYNCED_ON=yes BEST_SYNCED=0 LIMIT_SYNCED=none; fi
    for RATE in $RATES; do
        OURS_HELD=no SYNCED_HELD=no OURS_COLUMNS="- - - -" SYNCED_COLUMNS="- - - -"
        if [ "$OURS_ON" = yes ]; then
            measure "rise_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS"
            OURS_COLUMNS=$(columns yes)
            held "$RATE" && OURS_HELD=yes
            OURS_WHY=$(failure)
        fi
        measure "rise_$RATE" echo "$ECHO_PORT" "$RATE" "$STEP_SECONDS"
        ECHO_COLUMNS=$(columns yes)
        ECHO_HELD=no
        held "$RATE" && ECHO_HELD=yes
        ECHO_WHY=$(failure)
        if [ "$SYNCED_ON" = yes ]; then
            measure "rise_$RATE" synced-echo "$SYNCED_PORT" "$RATE" "$STEP_SECONDS"
            SYNCED_COLUMNS=$(columns yes)
            held "$RATE" && SYNCED_HELD=yes
            SYNCED_WHY=$(failure)
        fi
        VERDICT=
        [ "$OURS_ON" = no ] || VERDICT=$(verdict tolvane "$OURS_HELD" "$OURS_WHY" "$ECHO_HELD" "$ECHO_WHY")
        [ "$SYNCED_ON" = no ] ||
            VERDICT="${VERDICT:+$VERDICT; }$(verdict "synced echo" "$SYNCED_HELD" "$SYNCED_WHY" "$ECHO_HELD" "$ECHO_WHY")"
        # shellcheck disable=SC2086  # four words each
        printf "$STEP" "$RATE" $OURS_COLUMNS $ECHO_COLUMNS $SYNCED_COLUMNS "$VERDICT"
        if [ "$OURS_ON" = yes ]; then
            if [ "$OURS_HELD" = yes ]; then
                BEST=$RATE
            else
                LIMIT=tolvane
                [ "$ECHO_HELD" = yes ] || LIMIT=simulator
                OURS_ON=no
            fi
        fi
        if [ "$SYNCED_ON" = yes ]; then
            if [ "$SYNCED_HELD" = yes ]; then
                BEST_SYNCED=$RATE
            else
                LIMIT_SYNCED=synced-echo
                [ "$ECHO_HELD" = yes ] || LIMIT_SYNCED=simulator
                SYNCED_ON=no
            fi
        fi
        [ "$OURS_ON" = yes ] || [ "$SYNCED_ON" = yes ] || break
    done
    HELD_RATIO=$(calc 'synced > 0 ? sprintf("%.2f", ours / synced) : "na"' ours="$BEST" synced="$BEST_SYNCED")
    HEADLINE="highest rate held: tolvane $BEST/s ÷ synced echo $BEST_SYNCED/s = $HELD_RATIO"
    echo "== highest rate held: $BEST swipes/s ($(limit_text "$LIMIT" tolvane))"
    echo "== highest rate held by the synced echo: $BEST_SYNCED swipes/s ($(limit_text "$LIMIT_SYNCED" "the synced echo"))"
    echo "== $HEADLINE"
    {
        echo "result name=highest_held rate=$BEST limit=$LIMIT"
        echo "result name=highest_held_synced_echo rate=$BEST_SYNCED limit=$LIMIT_SYNCED"
        echo "result name=held_ratio ratio=$HELD_RATIO tolvane=$BEST synced_echo=$BEST_SYNCED"
    } >>"$RESULTS"
fi

as_ratio() { case $1 in na) echo na ;; *) echo "${1}x" ;; esac; }
# ratio KEY OURS THEIRS: OURS's value of KEY over THEIRS's, one decimal, or na.
ratio() {
    calc 'theirs > 0 ? sprintf("%.1f", ours / theirs) : "na"' ours="$(field "$2" "$1")" theirs="$(field "$3" "$1")"
}
# Under a tolvane row of a fixed-rate step: what the load cost tolvane and
# how fast the disk synced meanwhile.
detail_row() {
    printf '%8s  %-12s cpu %s us per acknowledged swipe; fdatasync beside it: %s syncs, p50 %s, p99 %s, max %s ms\n' \
        "" "" "$CPU_US" "$(field "$SYNCS" count)" "$(field "$SYNCS" p50_ms)" "$(field "$SYNCS" p99_ms)" \
        "$(field "$SYNCS" max_ms)"
}
FIXED=yes
if step_on udp; then
    echo "== tolvane beside the echo$([ -n "$SYNCED_ECHO" ] && echo " and the synced echo"): ${STEP_SECONDS} s a rate"
    header
    for RATE in $FIXED_RATES; do
        measure "udp_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS"
        row "$RATE" tolvane
        detail_row
        OURS=$LINE
        measure "udp_$RATE" echo "$ECHO_PORT" "$RATE" "$STEP_SECONDS"
        row "$RATE" echo
        P50=$(ratio p50_ms "$OURS" "$LINE")
        P99=$(ratio p99_ms "$OURS" "$LINE")
        RESULT="result name=udp_${RATE}_ratio p50=$P50 p99=$P99"
        if [ -n "$SYNCED_ECHO" ]; then
            measure "udp_$RATE" synced-echo "$SYNCED_PORT" "$RATE" "$STEP_SECONDS"
            row "$RATE" "synced echo"
            printf '%8s  %-12s p50 %s, p99 %s; tolvane/synced echo p50 %s, p99 %s\n' "$RATE" tolvane/echo \
                "$(as_ratio "$P50")" "$(as_ratio "$P99")" "$(as_ratio "$(ratio p50_ms "$OURS" "$LINE")")" \
                "$(as_ratio "$(ratio p99_ms "$OURS" "$LINE")")"
            RESULT="$RESULT p50_synced=$(ratio p50_ms "$OURS" "$LINE") p99_synced=$(ratio p99_ms "$OURS" "$LINE")"
        else
            printf '%8s  %-12s p50 %s, p99 %s\n' "$RATE" tolvane/echo "$(as_ratio "$P50")" "$(as_ratio "$P99")"
        fi
        echo "$RESULT" >>"$RESULTS"
    done
fi
[ -z "$SYNCED_ECHO" ] || stop_process "$SYNCED_ECHO" 10
SYNCED_ECHO=
[ -z "$ECHO" ] || stop_process "$ECHO" 10
ECHO=

if step_on console; then
    RATE=5000
    case ${CONSOLE_ONLY:-} in
    stream) USES="the Live page's decision stream open" ;;
    records) USES="a records query in a loop (the newest 100, then the next page)" ;;
    *) USES="the Live page's decision stream open and a records query in a loop (the newest 100, then the next page)" ;;
    esac
    echo "== the web console in use: $USES; ${STEP_SECONDS} s at $RATE/s without, then with it"
    header
    measure "console_off_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS"
    row "$RATE" "without"
    detail_row
    OFF=$LINE
    WITH_CONSOLE=yes
    measure "console_on_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS"
    WITH_CONSOLE=no
    row "$RATE" "with console"
    detail_row
    ON=$LINE
    P99_RATIO=$(calc 'off > 0 ? sprintf("%.2f", on / off) : "na"' on="$(field "$ON" p99_ms)" off="$(field "$OFF" p99_ms)")
    WITHIN=$(calc 'ratio <= 1.10 ? "yes" : "no"' ratio="$P99_RATIO")
    LOST_OFF=$(field "$OFF" lost) LOST_ON=$(field "$ON" lost) ACKED_ON=$(field "$ON" acked)
    EVENTS=$(field "$CONSOLE_LINE" events) CUTS=$(field "$CONSOLE_LINE" cuts)
    NOTHING_LOST=$(calc 'off == 0 && on == 0 ? "yes" : "no"' off="$LOST_OFF" on="$LOST_ON")
    echo "   p99 without $(field "$OFF" p99_ms) ms, with $(field "$ON" p99_ms) ms: ratio $P99_RATIO (within 10%: $WITHIN)"
    echo "   answers lost: without $LOST_OFF, with $LOST_ON (nothing lost: $NOTHING_LOST; stored against" \
        "acknowledged: the records line at the end)"
    echo "   stream: $EVENTS decisions received of $ACKED_ON acknowledged, cut off $CUTS times;" \
        "records queries: $(field "$CONSOLE_LINE" queries), $(field "$CONSOLE_LINE" query_errors) failed," \
        "p50 $(field "$CONSOLE_LINE" query_p50_ms) ms, p99 $(field "$CONSOLE_LINE" query_p99_ms) ms," \
        "max $(field "$CONSOLE_LINE" query_max_ms) ms; the client's own CPU $(field "$CONSOLE_LINE" cpu_s) s"
    RESULT="result name=console_$RATE p99_off_ms=$(field "$OFF" p99_ms) p99_on_ms=$(field "$ON" p99_ms)"
    RESULT="$RESULT p99_ratio=$P99_RATIO within_10pct=$WITHIN lost_off=$LOST_OFF lost_on=$LOST_ON"
    RESULT="$RESULT acked_on=$ACKED_ON events=$EVENTS cuts=$CUTS uses=${CONSOLE_ONLY:-both}"
    for key in queries query_errors query_p50_ms query_p99_ms query_max_ms cpu_s; do
        RESULT="$RESULT $key=$(field "$CONSOLE_LINE" $key)"
    done
    echo "$RESULT" >>"$RESULTS"
fi

if step_on tcp; then
    echo "== TCP, one connection per controller"
    header
    for RATE in 1000 5000; do
        measure "tcp_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS" --tcp
        row "$RATE" "tolvane tcp"
        detail_row
    done
fi
FIXED=no

finish

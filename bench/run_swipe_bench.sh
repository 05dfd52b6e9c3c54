#!/bin/sh
# shellcheck disable=SC2059  # the row formats are kept in variables to line up
# Swipe benchmark: a release tolvane on the embedded SQLite configuration,
# driven by ctlsim (8 controllers, a new card number for every swipe).
#
#   bench/run_swipe_bench.sh [seconds-per-step]
#     rising rates until answers are lost or late (p99 above 100 ms), each
#     step also against bench/ack_echo (a minimal acknowledging program): when
#     the echo fails too, the simulator is the limit, not tolvane; tolvane
#     beside the echo at 1,000, 5,000 and 10,000/s, and beside the echo that
#     syncs each batch to a file before it acknowledges (the floor of an
#     acknowledgement that means "on disk"); TCP; acknowledged against stored
#     records; peak resident memory.
#   bench/run_swipe_bench.sh soak [minutes] [rate]   (bench/run_swipe_soak.sh)
#     one unbroken load, 10 minutes at 5,000/s by default, with the resident
#     memory every 30 s, its growth over the last five minutes and the
#     resident memory after 1,000,000 swipes.
#   JOURNAL=0 ...   without the record journal (faster, but a crash loses
#                   acknowledged records)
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
    NUMBERS=$STEP_SECONDS
fi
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
    for pid in $SIM $ECHO $SYNCED_ECHO $SERVICE; do stop_process "$pid" 10; done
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
prepare_run_folder "$ROOT" "$BUILD" "$WORK" "s/^journal=1/journal=$JOURNAL/"
ECHO_PORT=$((PORT + 1))
echo "== record journal: $([ "$JOURNAL" = 0 ] && echo off || echo on)"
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
# keep_result NAME TARGET RATE: the result line of the load summary in LINE.
keep_result() {
    result="result name=$1 target=$2 rate=$3"
    for key in sent acked lost wrong p50_ms p90_ms p99_ms max_ms rate_sent; do
        result="$result $key=$(field "$LINE" $key)"
    done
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
    if [ "$target" = tolvane ] && [ -z "$SERVICE" ]; then
        LINE=
        keep_result "$name" "$target" "$rate"
        return
    fi
    settle
    LINE=$("$CTLSIM" "$@" --port "$port" --wait 1000 load --controllers "$CONTROLLERS" --rate "$rate" \
        --seconds "$seconds" --card-base "$CARD" | grep '^summary')
    CARD=$((CARD + rate * seconds))
    keep_result "$name" "$target" "$rate"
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
    echo "== peak resident memory of tolvane: $PEAK kB"
    echo "result name=records sent=$SENT_TOTAL acked=$ACKED_TOTAL stored=$STORED stop=$STOP" \
        "stop_s=$STOP_SECONDS counts=$COUNTS" >>"$RESULTS"
    echo "result name=peak_rss_kb value=$PEAK" >>"$RESULTS"
    echo "== results"
    cat "$RESULTS"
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

"$BUILD/bench/ack_echo" "$ECHO_PORT" &
ECHO=$!

RATES="500 1000 2000 3000 5000 7500 10000 15000 20000 25000 30000"
echo "== rising rate: ${STEP_SECONDS} s a step, tolvane then the echo; held: sent at the rate, nothing lost," \
    "p99 at most 100 ms"
STEP='%8s  %6s %8s %8s %7s  %6s %8s %8s %7s  %s\n'
printf '%8s  %-32s  %-32s\n' "" "------------ tolvane -------------" "------------- echo --------------"
printf "$STEP" rate/s lost p50_ms p99_ms sent/s lost p50_ms p99_ms sent/s verdict
BEST=0
LIMIT=none
for RATE in $RATES; do
    measure "rise_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS"
    OURS=$LINE
    OURS_HELD=no
    held "$RATE" && OURS_HELD=yes
    WHY=$(failure)
    measure "rise_$RATE" echo "$ECHO_PORT" "$RATE" "$STEP_SECONDS"
    if held "$RATE"; then
        if [ "$OURS_HELD" = yes ]; then VERDICT=held; else VERDICT="not held: $WHY"; fi
    elif [ "$OURS_HELD" = yes ]; then
        VERDICT="held; simulator limit (echo: $(failure))"
    else
        VERDICT="simulator limit (tolvane: $WHY; echo: $(failure))"
    fi
    printf "$STEP" "$RATE" "$(field "$OURS" lost)" "$(field "$OURS" p50_ms)" "$(field "$OURS" p99_ms)" \
        "$(field "$OURS" rate_sent)" "$(field "$LINE" lost)" "$(field "$LINE" p50_ms)" "$(field "$LINE" p99_ms)" \
        "$(field "$LINE" rate_sent)" "$VERDICT"
    if [ "$OURS_HELD" = no ]; then
        case $VERDICT in simulator*) LIMIT=simulator ;; *) LIMIT=tolvane ;; esac
        break
    fi
    BEST=$RATE
done
echo "== highest rate held: $BEST swipes/s ($(case $LIMIT in
    none) echo "every rate tried" ;;
    simulator) echo "the simulator could not drive the next step" ;;
    *) echo "tolvane did not hold the next step" ;;
    esac))"
echo "result name=highest_held rate=$BEST limit=$LIMIT" >>"$RESULTS"

as_ratio() { case $1 in na) echo na ;; *) echo "${1}x" ;; esac; }
# ratio KEY OURS THEIRS: OURS's value of KEY over THEIRS's, one decimal, or na.
ratio() {
    calc 'theirs > 0 ? sprintf("%.1f", ours / theirs) : "na"' ours="$(field "$2" "$1")" theirs="$(field "$3" "$1")"
}
# The synced echo: every acknowledgement after an fdatasync of its record, as
# with the journal on; without the journal the plain echo is the only measure.
if [ "$JOURNAL" != 0 ]; then
    SYNCED_PORT=$(free_udp_port)
    "$BUILD/bench/ack_echo" "$SYNCED_PORT" --sync "$WORK/synced-echo.bin" &
    SYNCED_ECHO=$!
fi
echo "== tolvane beside the echo$([ -n "$SYNCED_ECHO" ] && echo " and the synced echo"): ${STEP_SECONDS} s a rate"
header
for RATE in 1000 5000 10000; do
    measure "udp_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS"
    row "$RATE" tolvane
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
[ -z "$SYNCED_ECHO" ] || stop_process "$SYNCED_ECHO" 10
SYNCED_ECHO=

echo "== TCP, one connection per controller"
header
for RATE in 1000 5000; do
    measure "tcp_$RATE" tolvane "$PORT" "$RATE" "$STEP_SECONDS" --tcp
    row "$RATE" "tolvane tcp"
done

stop_process "$ECHO" 10
ECHO=
finish

#!/bin/sh
# Builds tolvane and ctlsim with ThreadSanitizer and runs the service under
# traffic from several simulated controllers: swipes, heartbeats, identity
# cards, reports and HTTP commands, list reloads from a list file that
# changes, a settings edit while it runs, then SIGTERM. Fails on any race
# report, on a wrong answer, or when the service does not stop cleanly.
#   scripts/tsan_service.sh [seconds-per-load-phase]
# KEEP_WORK=1 keeps the run folder for a look afterwards.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PHASE_SECONDS=${1:-3}
TSAN_BUILD=${TSAN_BUILD:-$ROOT/build/tsan}
cmake -S "$ROOT" -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TSAN=ON >/dev/null
cmake --build "$TSAN_BUILD" --target tolvane ctlsim -j "$(nproc)" >/dev/null

WORK=$(mktemp -d)
RUN=$WORK/run
REPORTS=$WORK/tsan
SERVICE=
WEB=
cleanup() {
    if [ -n "$SERVICE" ] && kill -0 "$SERVICE" 2>/dev/null; then kill -KILL "$SERVICE" 2>/dev/null || true; fi
    if [ -n "$WEB" ]; then kill "$WEB" 2>/dev/null || true; fi
    if [ "${KEEP_WORK:-0}" = 1 ]; then echo "run folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
fail() {
    echo "tsan_service: FAILED: $*"
    exit 1
}

mkdir -p "$RUN" "$REPORTS"
cp -R "$ROOT/config/." "$RUN/"
cp "$TSAN_BUILD/service/tolvane" "$RUN/"
free_port() { python3 -c "import socket; s=socket.socket(socket.AF_INET, $1); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"; }
PORT=$(free_port socket.SOCK_DGRAM)
# A web server for the online verification of every swipe and the network
# white list, so HTTP requests run on the workers and the maintenance thread.
WEB_PORT=$(free_port socket.SOCK_STREAM)
mkdir -p "$WORK/web"
printf 'OK' >"$WORK/web/verify.txt"
printf '20000998\r\n' >"$WORK/web/white.txt"
python3 -m http.server "$WEB_PORT" --bind 127.0.0.1 --directory "$WORK/web" >/dev/null 2>"$WORK/web.log" &
WEB=$!
WEB_URL=http://127.0.0.1:$WEB_PORT
web_up=
for _ in $(seq 50); do
    if python3 -c "import urllib.request; urllib.request.urlopen('$WEB_URL/white.txt')" 2>/dev/null; then
        web_up=1
        break
    fi
    sleep 0.1
done
[ -n "$web_up" ] || fail "the web server did not start"
# Several message and database workers; lists reloaded every second and
# consulted on every swipe (with their attributes and validity); the repeat
# rule, entry counts, presence folders and prompts on, so the workers share
# their tables, the connection pool and the sound player. Silent controllers
# are kept until the edit below.
sed -i -e "s/^port=50000/port=$PORT/" -e 's/^antiback-service-port=65534/antiback-service-port=0/' \
    -e '/^\[net\]/,/^\[/ s/^thread-cnt=.*/thread-cnt=3/' \
    -e '/^\[db\]/,/^\[/ s/^thread-cnt=.*/thread-cnt=2/' \
    -e 's/^list-update-interval=.*/list-update-interval=1/' \
    -e 's/^server-verify=.*/server-verify=3/' \
    -e 's/^allow-eff-time=.*/allow-eff-time=1/' \
    -e "/^\\[common\\]/,/^\\[/ s|^online-url=.*|online-url=$WEB_URL/verify.txt?card=%s|" \
    -e 's/^online-success-flag=.*/online-success-flag=OK/' \
    -e "/^\\[common\\]/,/^\\[/ s|^white-url=.*|white-url=$WEB_URL/white.txt|" \
    -e 's/^not-allow-repeat-time=.*/not-allow-repeat-time=1/' \
    -e 's/^limit-in-time=.*/limit-in-time=3600/' \
    -e 's/^limit-in-times=.*/limit-in-times=100000/' \
    -e 's/^limit-in-totaltimes=.*/limit-in-totaltimes=1000000/' \
    -e 's/^socket-maintain-interval=.*/socket-maintain-interval=1/' \
    -e 's/^socket-maintain-timeout=.*/socket-maintain-timeout=0/' \
    -e 's|^normal-wave=.*|normal-wave=./normal.wav|' \
    -e 's|^black-wave=.*|black-wave=./black.wav|' \
    -e 's|^unknown-wave=.*|unknown-wave=./unknown.wav|' \
    "$RUN/config.ini"
# The load's cards (20000001 on) are white, every tenth with attributes:
# memo 1, validity 7-8, memos 9, 14 and 15. Card numbers are ASCII, so these
# bytes are GBK as well.
white_list() {
    seq 20000001 "$1" | awk '{
        if ($1 % 10 == 0) printf "%s=n|m1|2|3|4|5|6|2020-01-01 00:00:00|2099-12-31 23:59:59|m9|10|11|12|13|m14|m15\r\n", $1
        else printf "%s\r\n", $1 }'
}
white_list 20000400 >"$RUN/白名单.txt"
printf '39999999\r\n' >"$RUN/黑名单.txt"

# Reports go to files; a report also turns a clean exit into 66.
export TSAN_OPTIONS="exitcode=66 log_path=$REPORTS/report"
# ASLR layouts that TSan cannot map make it abort at start; run without them.
tsan_run() { setarch "$(uname -m)" -R "$@"; }
# TSan sees only races that happen in the run, so nothing may order the
# workers that the service does not: no verbose logging (each line takes the
# log lock), and the UDP round trips to the simulator are no synchronisation
# (io_sync=0), or every acknowledgement would order them. setarch execs the
# service, so $! is its process id.
TSAN_OPTIONS="$TSAN_OPTIONS io_sync=0" setarch "$(uname -m)" -R "$RUN/tolvane" \
    >"$WORK/console.txt" 2>"$WORK/stderr.txt" </dev/null &
SERVICE=$!
for _ in $(seq 300); do
    if grep -q "begin to run reactor event loop" "$RUN/log/运行日志.txt" 2>/dev/null; then break; fi
    kill -0 "$SERVICE" 2>/dev/null || fail "tolvane ended at start: $(cat "$WORK/stderr.txt")"
    sleep 0.1
done
grep -q "begin to run reactor event loop" "$RUN/log/运行日志.txt" || fail "tolvane did not start within 30 s"

sim() { tsan_run "$TSAN_BUILD/tools/ctlsim" --port "$PORT" "$@" >>"$WORK/ctlsim.txt" 2>&1 || true; }
# Single messages of every kind from short-lived sources, while a load runs.
extras() {
    for round in 1 2 3; do
        sim --wait 200 probe
        sim --wait 200 heartbeat --device "DEV$round"
        sim --wait 200 swipe --card 39999999 --device "DEV$round"
        sim --wait 200 swipe --card 30000000 --device "DEV$round" --direction 2
        sim --wait 200 idcard --number 11010119900307123$round
        sim --wait 100 report --kind all --card 3000000$round --device "DEV$round"
        sim --wait 200 http --command ".heartbeat.a|b|c|d|e|DEV$round|"
    done
}
# Swipes of several controllers into $WORK/load.txt.
run_load() {
    tsan_run "$TSAN_BUILD/tools/ctlsim" --port "$PORT" --wait 3000 load --controllers 4 --rate 100 \
        --seconds "$PHASE_SECONDS" >"$WORK/load.txt" 2>&1
}
# Its summary line; 1 (lost answers) is an exit a slow instrumented build
# may have, a wrong answer is not.
check_load() {
    [ "$1" -le 1 ] || fail "ctlsim load ended with $1: $(cat "$WORK/load.txt")"
    line=$(grep '^summary' "$WORK/load.txt") || fail "no load summary: $(cat "$WORK/load.txt")"
    echo "$line"
    echo "$line" | grep -q ' wrong=0 ' || fail "wrong answers"
    echo "$line" | grep -q ' acked=0 ' && fail "no swipe was acknowledged"
    return 0
}
load() {
    status=0
    run_load || status=$?
    check_load "$status"
}

# Rights jobs, fetched and confirmed by the reports of every kind.
mkdir -p "$RUN/权限同步"
for round in 1 2 3; do
    for card in 1 2 3; do
        printf '【序号=1;卡号=%s;生效时间=2026-01-01 00:00:00;失效时间=2030-12-31 23:59:59;时段=1;读头=255;次数余额=65535;位置=外部;类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;用户标志2=0;用户标志3=0;】\n' "5000$round$card"
    done | iconv -f UTF-8 -t GBK >"$RUN/权限同步/DEV$round-待处理.txt"
done

echo "== load with list reloads and a changing list file"
extras &
EXTRAS=$!
sleep 1
white_list 20000999 >"$RUN/白名单.new" && mv "$RUN/白名单.new" "$RUN/白名单.txt"
load
wait "$EXTRAS"

# The service writes this file too (the message count); the edit is made
# while it is quiet and replaces the file whole, as an editor would.
echo "== load after a settings edit: monitor file on, silent controllers dropped"
sed -e '/^\[mon\]/,/^\[/ s/^handle=.*/handle=1/' -e 's/^socket-maintain-timeout=.*/socket-maintain-timeout=1/' \
    "$RUN/config.ini" >"$RUN/config.new" && mv "$RUN/config.new" "$RUN/config.ini"
extras &
EXTRAS=$!
load
wait "$EXTRAS"

grep -q '^20000999' "$RUN/data/白名单_running.txt" || fail "the changed list file was not reloaded"
grep -q '^20000998' "$RUN/data/白名单_running.txt" || fail "the network white list was not loaded"
[ -f "$RUN/msg.txt" ] || fail "the settings edit did not take effect (no msg.txt)"
# 30000000 is on no list: only the online verification looks at it.
grep -q 'verify.txt?card=30000000' "$WORK/web.log" || fail "no online verification reached the web server"
grep -q 'frame 0x56' "$WORK/ctlsim.txt" || fail "no rights were sent"
ls "$RUN/权限同步/log/"DEV*-日志*.txt >/dev/null 2>&1 || fail "no rights batch was confirmed"

# The stop comes while controllers still swipe: the workers drain and stop
# with messages arriving and the maintenance thread at work.
echo "== SIGTERM during a load"
run_load &
LOAD=$!
sleep 1
kill -TERM "$SERVICE" 2>/dev/null || fail "tolvane ended before SIGTERM: $(tail -5 "$WORK/stderr.txt")"
ended=
for _ in $(seq 300); do
    if ! kill -0 "$SERVICE" 2>/dev/null; then ended=1; break; fi
    sleep 0.1
done
[ -n "$ended" ] || fail "tolvane did not stop within 30 s of SIGTERM"
code=0
wait "$SERVICE" || code=$?
SERVICE=
status=0
wait "$LOAD" || status=$?
check_load "$status"
if ls "$REPORTS"/report.* >/dev/null 2>&1; then
    cat "$REPORTS"/report.*
    fail "ThreadSanitizer reported the above"
fi
[ "$code" = 0 ] || fail "tolvane exited with $code: $(tail -5 "$WORK/stderr.txt")"
grep -q "run reactor event loop ended" "$RUN/log/运行日志.txt" || fail "the event loop did not end in order"
echo "tsan_service: no races reported, clean stop"

#!/bin/bash
# Drives a fixed swipe script through a real tolvane and keeps what it left
# behind, so that two builds can be compared with diff -r:
#   bench/decision_replay.sh BUILD_DIR OUT_DIR
# With VERBOSE=0 the service runs without its DEBUG lines.
# OUT_DIR gets, per scenario, the answers ctlsim received, the record rows,
# the run log (log.txt, with time stamps, ports and thread ids masked), its
# decision lines alone (decision_log.txt: the other threads' lines interleave
# differently per run) and the list of files the service made. Swipe times
# are fixed, so the rows compare.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
OUT=$2
mkdir -p "$OUT"
. "$ROOT/bench/service_run_folder.sh"

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# A 256-byte identity text area (UCS-2LE, space padded) for the stand-in reader.
id_card_area() {
    python3 - "$1" <<'EOF'
import sys
area = [' '] * 128
def put(at, text):
    for i, c in enumerate(text): area[at + i] = c
put(0, '张三'); put(15, '1'); put(16, '01'); put(18, '19900307'); put(26, '北京市东城区某街1号')
put(61, sys.argv[1]); put(79, '北京市公安局'); put(94, '20200101'); put(102, '20400101')
sys.stdout.buffer.write(''.join(area).encode('utf-16-le'))
EOF
}

SWIPE_TIME="2026-12-13 10:00:00"
swipe() {  # name card direction result [record]
    local name=$1 card=$2 direction=$3 result=$4 record=${5:-0}
    {
        echo "== $name: card $card direction $direction result $result"
        "$BUILD/tools/ctlsim" --port "$PORT" --wait 400 swipe --card "$card" --direction "$direction" \
            --result "$result" --record "$record" --door 2 --time "$SWIPE_TIME" 2>&1 | sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}/<time>/g' -e 's/127\.0\.0\.1:[0-9]+/127.0.0.1:<port>/g' || true
    } >> "$WORK/answers.txt"
}

start_service() {
    cd "$WORK"
    if [ "${VERBOSE:-1}" = 0 ]; then ./tolvane > console.txt 2>&1 & else ./tolvane -v > console.txt 2>&1 & fi
    SERVICE=$!
    cd - > /dev/null
    for _ in $(seq 100); do
        grep -q "$(gbk 服务启动完成)" "$WORK/log/$(printf '运行日志.txt')" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "decision_replay: the service did not start" >&2
    exit 1
}

stop_service() {
    kill -TERM "$SERVICE"
    wait "$SERVICE" || true
}

collect() {  # scenario
    local into=$OUT/$1
    mkdir -p "$into"
    cp "$WORK/answers.txt" "$into/answers.txt"
    sqlite3 "$WORK/data/records.db" \
        "SELECT swipe_time, name, card_no, info, result_text, open_kind, ctrl_result, direction, reader, door,
                list_memo15, list_memo9, extra_text, length(photo) FROM records ORDER BY card_no, id" \
        | iconv -f GBK -t UTF-8 | sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:<port>/g' > "$into/records.txt"
    # Time stamps, elapsed times and the process's own numbers vary per run.
    iconv -f GBK -t UTF-8 < "$WORK/log/运行日志.txt" \
        | sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9:.]{8,}/<time>/g' -e 's/\[[0-9:. -]+\]//g' \
              -e 's/[0-9]+ ?(ms|毫秒)/<n>ms/g' -e 's/(pid|PID|进程)[=: ]*[0-9]+/\1<n>/g' -e 's/127\.0\.0\.1:[0-9]+/127.0.0.1:<port>/g' -e "s/$PORT/<port>/g" -e 's/(threadId=|进程ID=)[0-9]+/\1<n>/g' \
        | grep -v -e '^DEBUG：线程' > "$into/log.txt"
    # Lines of the threads beside the decision interleave differently per run.
    grep -E 'DEBUG：|消息解析结果|同步消息|本地读证|信息 = |网络通信：发送数据' "$into/log.txt" > "$into/decision_log.txt" || true
    (cd "$WORK" && find . -mindepth 1 ! -path './log*' ! -path './data/records.db*' ! -path './stand_in_reader*' \
        ! -name console.txt ! -name answers.txt ! -name tolvane ! -name config.ini ! -name '*.so' \
        | sed -E 's/20[0-9]{6}([0-9]{6})?/<date>/g' | sort) > "$into/files.txt"
    for file in "$WORK"/已使用流水.txt; do [ -f "$file" ] && cp "$file" "$into/"; done
    return 0
}

new_work() {  # scenario sed-expressions...
    WORK=$(mktemp -d /tmp/decision_replay.XXXXXX)
    local scenario=$1
    shift
    prepare_run_folder "$ROOT" "$BUILD" "$WORK" "$@"
    : > "$WORK/answers.txt"
}

# Scenario "network": lists, time windows, counts, the repeat rule, manual-in
# auto-out, doors for passes.
new_work network \
    's/^server-verify=0/server-verify=3/' 's/^timezone-verify=0/timezone-verify=3/' \
    's/^server-open=0/server-open=1/' 's/^manualin-allowout=0/manualin-allowout=1/' \
    's/^limit-in-times=0/limit-in-times=2/' 's/^limit-out-totaltimes=0/limit-out-totaltimes=1/' \
    's/^not-allow-repeat-time=0/not-allow-repeat-time=2/' \
    's/^id-effect1=0/id-effect1=1/' 's/^id-expire1=86400/id-expire1=2/' \
    's/^id-effect2=0/id-effect2=1/' 's/^id-expire2=86400/id-expire2=2/' \
    's/^security-cards=/security-cards=330101199003071234/' \
    "s/^manual-in-auto-out=.*/manual-in-auto-out=SELECT '2' WHERE :card<char[256]> = '55550001'/"
printf '11110001\r\n11110002\r\n22220001\r\n55550001\r\n66660001\r\n110101199003071234\r\n330101199003071234\r\n' > "$WORK/白名单.txt"
printf '22220001\r\n' > "$WORK/黑名单.txt"
start_service
swipe white-1 11110001 1 4 11
sleep 2.2
swipe white-2 11110001 1 4 12
sleep 2.2
swipe white-over-limit 11110001 1 4 13
swipe repeat-first 11110002 1 4 14
swipe repeat-second 11110002 1 4 15
swipe black 22220001 1 4 16
swipe unknown 33330001 1 4 17
swipe unknown-opened 33330002 1 0 18
swipe unknown-direction 33330003 0 4 19
swipe id-out-of-window 110101199003071234 1 4 20
swipe security-card 330101199003071234 1 4 21
swipe exit-1 66660001 2 4 22
swipe exit-over-total 11110002 2 4 23
swipe manual-in-auto-out 55550001 2 4 24
swipe controller-opened 44440001 1 0 25
sleep 0.5
stop_service
collect network
rm -rf "$WORK"

# Scenario "desk": persons inside, and the desk reader's card after a network
# entry of the same number (a per-card entry limit of 1).
new_work desk \
    's/^server-verify=0/server-verify=3/' 's/^limit-in-times=0/limit-in-times=1/' \
    "s/^key-in=/key-in=$(gbk 端口1001)/" 's/^service-enabled=0/service-enabled=1/' 's/^;fix=/fix=-1/' \
    's/^manualin-allowout=0/manualin-allowout=1/'
printf '110101199003071234\r\n77770001\r\n' > "$WORK/白名单.txt"
: > "$WORK/黑名单.txt"
cp "$BUILD/tools/libsdtapi.so" "$WORK/libsdtapi.so"
cp "$BUILD/tools/libWltRS.so" "$WORK/libWltRS.so"
mkdir -p "$WORK/stand_in_reader"
printf 'ports=1001\nlift=1\n' > "$WORK/stand_in_reader/reader.ini"
start_service
swipe network-entry 110101199003071234 1 4 31
swipe network-entry-again 110101199003071234 1 4 32
swipe other-entry 77770001 1 4 33
sleep 0.5
id_card_area 110101199003071234 > "$WORK/stand_in_reader/card.tmp"
head -c 1024 /dev/zero | tr '\0' 'q' | sed 's/^/WLf/' | head -c 1024 > "$WORK/stand_in_reader/card.wlt"
mv "$WORK/stand_in_reader/card.tmp" "$WORK/stand_in_reader/card.txt"
for _ in $(seq 100); do [ -f "$WORK/stand_in_reader/card.txt" ] || break; sleep 0.1; done
sleep 1
stop_service
collect desk
rm -rf "$WORK"
echo "decision_replay: written to $OUT"

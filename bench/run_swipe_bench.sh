#!/bin/sh
# Swipe benchmark: a release tolvane on the embedded SQLite configuration,
# driven by ctlsim at rising rates until answers are lost or late; latency at
# 1,000 and 5,000 swipes/s; acknowledged against stored records; peak memory;
# and the same ctlsim against a minimal acknowledging echo for comparison.
#   bench/run_swipe_bench.sh [seconds-per-step]
#   JOURNAL=0 bench/run_swipe_bench.sh   (without the record journal: faster,
#                                         but a crash loses acknowledged records)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STEP_SECONDS=${1:-3}
BUILD=$ROOT/build-release
BUILD_DIR=$BUILD "$ROOT/scripts/setup.sh" Release >/dev/null

WORK=$(mktemp -d)
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ECHO_PORT=$((PORT + 1))
cp "$BUILD/service/tolvane" "$WORK/"
JOURNAL=${JOURNAL:-1}
sed -e "s/^port=50000/port=$PORT/" -e 's/^antiback-service-port=65534/antiback-service-port=0/' \
    -e "s/^journal=1/journal=$JOURNAL/" "$ROOT/config/config.ini" > "$WORK/config.ini"
echo "== record journal: $([ "$JOURNAL" = 0 ] && echo off || echo on)"
"$WORK/tolvane" >/dev/null 2>&1 &
SERVICE=$!
"$BUILD/bench/ack_echo" "$ECHO_PORT" &
ECHO=$!
trap 'kill $SERVICE $ECHO 2>/dev/null || true; rm -rf "$WORK"' EXIT
sleep 2

CTLSIM=$BUILD/tools/ctlsim
load() { # port rate -> summary line
    "$CTLSIM" --port "$1" --wait 1000 load --controllers 8 --rate "$2" --seconds "$STEP_SECONDS" \
        | grep '^summary' || true
}
field() { echo "$1" | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }

echo "== rising rate (${STEP_SECONDS}s per step, 8 controllers; late means p99 above 100 ms)"
BEST=0
SENT_TOTAL=0
ACKED_TOTAL=0
for RATE in 500 1000 2000 3000 5000 7500 10000 15000 20000; do
    LINE=$(load "$PORT" "$RATE")
    echo "rate $RATE/s: $LINE"
    SENT_TOTAL=$((SENT_TOTAL + $(field "$LINE" sent)))
    ACKED_TOTAL=$((ACKED_TOTAL + $(field "$LINE" acked)))
    LOST=$(field "$LINE" lost); WRONG=$(field "$LINE" wrong); P99=$(field "$LINE" p99_ms)
    if [ "$LOST" != 0 ] || [ "$WRONG" != 0 ] || [ "$(echo "$P99 > 100" | bc)" = 1 ]; then break; fi
    BEST=$RATE
done
echo "highest rate held with no loss: $BEST swipes/s"

echo "== fixed rates"
for RATE in 1000 5000; do
    OURS=$(load "$PORT" "$RATE")
    SENT_TOTAL=$((SENT_TOTAL + $(field "$OURS" sent)))
    ACKED_TOTAL=$((ACKED_TOTAL + $(field "$OURS" acked)))
    THEIRS=$(load "$ECHO_PORT" "$RATE")
    echo "tolvane $RATE/s: $OURS"
    echo "echo    $RATE/s: $THEIRS"
    for P in p50_ms p99_ms; do
        echo "  $P ratio tolvane/echo: $(echo "scale=1; $(field "$OURS" $P) / $(field "$THEIRS" $P)" | bc)"
    done
done

echo "== TCP (one connection per controller)"
for RATE in 1000 5000; do
    LINE=$("$CTLSIM" --tcp --port "$PORT" --wait 1000 load --controllers 8 --rate "$RATE" --seconds "$STEP_SECONDS" \
        --card-base 40000000 | grep '^summary' || true)
    SENT_TOTAL=$((SENT_TOTAL + $(field "$LINE" sent)))
    ACKED_TOTAL=$((ACKED_TOTAL + $(field "$LINE" acked)))
    echo "tolvane tcp $RATE/s: $LINE"
done

PEAK=$(grep VmHWM "/proc/$SERVICE/status" | awk '{print $2 " " $3}')
kill -TERM "$SERVICE"
wait "$SERVICE" || true
STORED=$(python3 -c "import sqlite3; print(sqlite3.connect('$WORK/data/records.db').execute('select count(*) from records').fetchone()[0])")
echo "== records: sent $SENT_TOTAL, acknowledged $ACKED_TOTAL, stored $STORED"
echo "== peak resident memory of tolvane: $PEAK"

#!/bin/sh
# Memory during a database outage: a release tolvane whose database cannot be
# opened, driven by ctlsim at 1,000 swipes/s for 60 seconds (both settable).
# Every swipe must still be acknowledged (the journal keeps it on disk); the
# resident memory before and after, the peak and the journal's size are shown.
#   bench/run_outage_memory.sh [seconds] [rate]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_OF_OUTAGE=${1:-60}
RATE=${2:-1000}
BUILD=$ROOT/build-release
BUILD_DIR=$BUILD "$ROOT/scripts/setup.sh" Release >/dev/null
WORK=$(mktemp -d)
. "$ROOT/bench/service_run_folder.sh"
prepare_run_folder "$ROOT" "$BUILD" "$WORK" "s#^dbstr=.*#dbstr=Driver=SQLite3;Database=$WORK/no/such/folder/records.db#"
"$WORK/tolvane" >/dev/null 2>&1 &
SERVICE=$!
trap 'kill $SERVICE 2>/dev/null || true; rm -rf "$WORK"' EXIT
sleep 3
rss() { grep "$1" "/proc/$SERVICE/status" | awk '{print $2}'; }
BEFORE=$(rss VmRSS)
"$BUILD/tools/ctlsim" --port "$PORT" --wait 2000 load --controllers 4 --rate "$RATE" \
    --seconds "$SECONDS_OF_OUTAGE" | grep '^summary'
AFTER=$(rss VmRSS)
PEAK=$(rss VmHWM)
echo "== resident memory: before $BEFORE kB, after $AFTER kB, peak $PEAK kB (growth $((AFTER - BEFORE)) kB)"
echo "== journal on disk: $(du -sh "$WORK/journal" | cut -f1)"

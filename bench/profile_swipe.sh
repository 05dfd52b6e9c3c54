#!/bin/sh
# Where a swipe's time goes: a release tolvane (with frame pointers) on the
# embedded SQLite configuration, driven by ctlsim with a new card per swipe,
# sampled by perf while the load runs. Prints the share of each thread and the
# top functions, and leaves perf.data and a folded-stack file for a flame graph.
#   bench/profile_swipe.sh [rate] [seconds] [output-folder]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RATE=${1:-7000}
SECONDS_=${2:-10}
OUT=${3:-$ROOT/build-profile/out}
BUILD=${BUILD:-$ROOT/build-profile}

command -v perf >/dev/null || apt-get install -y -q linux-perf >/dev/null
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" >/dev/null
cmake --build "$BUILD" --target tolvane ctlsim -j "$(nproc)" >/dev/null

WORK=$(mktemp -d)
mkdir -p "$OUT"
. "$ROOT/bench/service_run_folder.sh"
prepare_run_folder "$ROOT" "$BUILD" "$WORK"
"$WORK/tolvane" >/dev/null 2>&1 &
SERVICE=$!
trap 'kill $SERVICE 2>/dev/null || true; rm -rf "$WORK"' EXIT
sleep 2

# A warm-up fills the day's presence folder as a day at a busy gate would.
"$BUILD/tools/ctlsim" --port "$PORT" --wait 1000 load --controllers 8 --rate "$RATE" \
    --seconds "$SECONDS_" --card-base 30000000 | grep '^summary' | sed 's/^/warm-up: /'
perf record -F 499 --call-graph dwarf,16384 -p "$SERVICE" -o "$OUT/perf.data" -- sleep "$SECONDS_" 2>/dev/null &
PERF=$!
"$BUILD/tools/ctlsim" --port "$PORT" --wait 1000 load --controllers 8 --rate "$RATE" \
    --seconds "$SECONDS_" --card-base 40000000 | grep '^summary' | sed 's/^/profiled: /'
wait "$PERF" || true

echo "== top functions (self)"
perf report -i "$OUT/perf.data" --no-children --sort comm,sym --stdio -g none 2>/dev/null | grep -E '^ +[0-9]+\.[0-9]+%' | head -25
perf script -i "$OUT/perf.data" 2>/dev/null | awk '
    /^[^ \t]/ { stack = ""; comm = $1; next }
    /^[ \t]+[0-9a-f]+ / { fn = $2; sub(/\+0x[0-9a-f]+$/, "", fn); stack = (stack == "" ? fn : fn ";" stack); next }
    /^$/ { if (stack != "") folded[comm ";" stack]++; stack = "" }
    END { for (s in folded) print s, folded[s] }' > "$OUT/folded.txt"
echo "== share of samples by thread"
awk '
    { count = $NF; $NF = ""; total += count
      if ($0 ~ /^log-writer|runWriter/) t = "log writer"
      else if ($0 ~ /^presence|PresenceMarker/) t = "presence marker"
      else if ($0 ~ /^journal-sync|syncThread/) t = "journal sync"
      else if ($0 ~ /^db-worker|drainJournal|DatabasePool/) t = "database worker"
      else if ($0 ~ /^count-writer|storeMessageSequence|CountWriter/) t = "message-count writer"
      else if ($0 ~ /^msg-worker|MessagePool|WorkerPoolBase/) t = "message worker"
      else if ($0 ~ /run_reactor_event_loop|handle_events|handle_input/) t = "reactor"
      else t = "other"
      share[t] += count }
    END { for (k in share) printf "%6.1f%%  %s\n", 100 * share[k] / total, k }' "$OUT/folded.txt" | sort -rn
echo "== share of samples by what the stack is doing (first match in this order)"
awk '
    BEGIN {
        n = split("presence folders|markPresence|applyPresenceMark|PresenceMarker;" \
                  "message count write-back|storeMessageSequence|CountWriter;" \
                  "run log|logLine|logVerbose|runWriter|writeLine|logMessageClosingLine;" \
                  "database|drainJournal|sqlite3|SQLExec|SQLPrepare;" \
                  "record store and journal|RecordStore|RecordJournal|keepRecord|fdatasync;" \
                  "decision|SwipeDecision;" \
                  "parse|parseSwipe;" \
                  "acknowledgement and replies|sendSyncAck|sendToDevice|sendto;" \
                  "receive and framing|handle_input|ReceivePass|receivePass|FrameSplitter|recvfrom;" \
                  "waiting (event loop, queues)|poll|epoll|select|futex|pthread_cond", groups, ";")
        for (i = 1; i <= n; i++) { k = split(groups[i], parts, "|"); name[i] = parts[1]; pattern[i] = parts[2]; for (j = 3; j <= k; j++) pattern[i] = pattern[i] "|" parts[j] }
    }
    { count = $NF; $NF = ""; total += count; hit = 0
      for (i = 1; i <= n && !hit; i++) if ($0 ~ pattern[i]) { share[name[i]] += count; hit = 1 }
      if (!hit) share["other"] += count }
    END { for (g in share) printf "%6.1f%%  %s\n", 100 * share[g] / total, g }' "$OUT/folded.txt" | sort -rn
echo "== perf.data and folded.txt (for flamegraph.pl) in $OUT"

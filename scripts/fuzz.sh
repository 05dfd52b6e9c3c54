#!/bin/sh
# Builds a fuzz target with clang (ASan, UBSan, libFuzzer) and runs it for a
# few seconds.   Usage: scripts/fuzz.sh TARGET [SECONDS]
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARGET=$1
SECONDS_TO_RUN=${2:-5}
FUZZ_BUILD=${FUZZ_BUILD:-$ROOT/build/fuzz}

cmake -S "$ROOT" -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON >/dev/null
cmake --build "$FUZZ_BUILD" --target "fuzz_$TARGET" -j "$(nproc)" >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus"
cd "$WORK"
status=0
"$FUZZ_BUILD/tests/fuzz/fuzz_$TARGET" -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=4096 \
    -print_final_stats=1 corpus >"$WORK/output.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$WORK/output.txt"
    echo "fuzz_$TARGET failed ($status)"
    exit "$status"
fi
grep -E '^(Done|stat::)' "$WORK/output.txt" || true

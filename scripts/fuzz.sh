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
DICT=$ROOT/tests/fuzz/$TARGET.dict
# Absolute paths: a target may change its working directory.
set -- -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=4096 -artifact_prefix="$WORK/" -print_final_stats=1
if [ -f "$DICT" ]; then set -- "$@" -dict="$DICT"; fi
"$FUZZ_BUILD/tests/fuzz/fuzz_$TARGET" "$@" "$WORK/corpus" >"$WORK/output.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$WORK/output.txt"
    echo "fuzz_$TARGET failed ($status)"
    exit "$status"
fi
grep -E '^(Done|stat::)' "$WORK/output.txt" || true

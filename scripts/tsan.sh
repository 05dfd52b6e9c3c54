#!/bin/sh
# Builds a stress test with ThreadSanitizer and runs it; a reported race fails.
#   scripts/tsan.sh TARGET
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARGET=$1
TSAN_BUILD=${TSAN_BUILD:-$ROOT/build/tsan}
cmake -S "$ROOT" -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TSAN=ON >/dev/null
cmake --build "$TSAN_BUILD" --target "$TARGET" -j "$(nproc)" >/dev/null
# ASLR layouts that TSan cannot map make it abort at start; run without them.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" setarch "$(uname -m)" -R "$TSAN_BUILD/tests/stress/$TARGET"

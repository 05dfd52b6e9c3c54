#!/bin/sh
# The swipe path inside one thread, without I/O: framing, parse, decision and
# all three, in messages/s per core (items_per_second, CPU time). Builds only
# its target in release mode; arguments go to Google Benchmark.
#   bench/run_swipe_path_bench.sh [--benchmark_filter=Combined] [--benchmark_repetitions=5]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-release
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
    echo "run_swipe_path_bench: needs libbenchmark-dev (scripts/setup.sh installs it)" >&2
    exit 1
fi
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target swipe_path_bench -j2 >/dev/null
exec "$BUILD/bench/swipe_path_bench" "$@"

#!/bin/sh
# Release build of the record-store benchmark, then one run.
#   bench/run_store_bench.sh [records]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$ROOT/build-release "$ROOT/scripts/setup.sh" Release >/dev/null
"$ROOT/build-release/bench/store_bench" "${1:-20000}"

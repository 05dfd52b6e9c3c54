#!/bin/sh
# Installs what is missing, builds, and runs every test.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)

"$ROOT/scripts/setup.sh"
cd "$ROOT/build"
ctest --output-on-failure --no-tests=error -j "$(nproc)"

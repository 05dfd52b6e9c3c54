#!/bin/sh
# The web console's browser tests: headless Chromium (Debian's chromium)
# driven by playwright-core (tests/browser, pinned by its lockfile; setup
# installs both). Screenshots go to BUILD_DIR/browser-screenshots.
# Usage: scripts/browser_test.sh BUILD_DIR   (exits 77 when it cannot run)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
if [ ! -x /usr/bin/chromium ] || ! command -v node >/dev/null 2>&1 ||
    [ ! -d "$ROOT/tests/browser/node_modules/playwright-core" ]; then
    echo "browser_test: needs chromium, node and tests/browser/node_modules (scripts/setup.sh installs them)"
    exit 77
fi
exec node "$ROOT/tests/browser/console_test.mjs" "$BUILD" "$ROOT" "$BUILD/browser-screenshots"

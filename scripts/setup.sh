#!/bin/sh
# Installs every Debian package the project needs and builds it.
# Idempotent: packages already present are skipped, the build is incremental.
# Usage: scripts/setup.sh [build-type]   (default RelWithDebInfo)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TYPE=${1:-RelWithDebInfo}
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

PACKAGES="
g++ cmake make pkg-config
libace-dev
unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql libsqlite3-dev libpq-dev
libjsoncpp-dev libcurl4-openssl-dev libssl-dev libturbojpeg0-dev zlib1g-dev
libespeak-ng-dev espeak-ng-data libasound2-dev libsndfile1-dev
qt6-base-dev qt6-translations-l10n fonts-wqy-microhei xvfb xauth
googletest libgtest-dev libgmock-dev libbenchmark-dev
clang libclang-rt-14-dev bc python3
libsystemd-dev systemd dpkg-dev lintian sqlite3
locales
libmicrohttpd-dev libmosquitto-dev mosquitto mosquitto-clients openssl python3-prometheus-client
chromium
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# The browser tests' driver, pinned by tests/browser/package-lock.json.
if ! command -v npm >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
if [ ! -d "$ROOT/tests/browser/node_modules/playwright-core" ] ||
    [ "$ROOT/tests/browser/package-lock.json" -nt "$ROOT/tests/browser/node_modules" ]; then
    (cd "$ROOT/tests/browser" && npm ci --no-audit --no-fund --loglevel=error) ||
        echo "setup: npm ci failed; the browser tests are skipped"
fi

# promtool lints the metrics text in the tests. Only the tool is taken from
# Debian's prometheus package: installing it would also start a server.
PROMTOOL=/usr/local/bin/promtool
if [ ! -x "$PROMTOOL" ] && ! command -v promtool >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    fetch=$(mktemp -d)
    if (cd "$fetch" && apt-get download -q prometheus >/dev/null 2>&1) &&
        dpkg-deb -x "$fetch"/prometheus_*.deb "$fetch/root"; then
        $SUDO install -m 0755 "$fetch/root/usr/bin/promtool" "$PROMTOOL"
    else
        echo "setup: promtool not available; the metrics lint is skipped"
    fi
    rm -rf "$fetch"
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

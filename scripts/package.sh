#!/bin/sh
# Builds the Debian package: a release tree of the programs it installs,
# then CPack's DEB generator (packaging/CMakeLists.txt).
# Usage: scripts/package.sh
#   BUILD_DIR    the tree to build in (default build/release; an existing
#                tree keeps its build type)
#   PACKAGE_DIR  where the .deb goes (default: BUILD_DIR)
# Needs cmake, g++, dpkg-dev (dpkg-shlibdeps) and the libraries of
# scripts/setup.sh. Prints the path of the package.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
PACKAGE_DIR=${PACKAGE_DIR:-$BUILD_DIR}

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target tolvane tolview tolpix tolpipe ctlsim >&2
mkdir -p "$PACKAGE_DIR"
(cd "$BUILD_DIR" && cpack -G DEB -B "$PACKAGE_DIR") >&2
rm -rf "$PACKAGE_DIR/_CPack_Packages"
ls -t "$PACKAGE_DIR"/tolvane_*.deb | head -n 1

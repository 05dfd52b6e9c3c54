#!/bin/sh
# Builds the Debian packages tolvane and tolview, with their -dbgsym
# packages: a tree of the programs they install, then CPack's DEB generator
# (packaging/CMakeLists.txt).
# Usage: scripts/package.sh
#   BUILD_DIR    the tree to build in (default build/release, made as
#                RelWithDebInfo: the debug symbols go to the -dbgsym
#                packages; an existing tree keeps its build type)
#   PACKAGE_DIR  where the packages go (default: BUILD_DIR)
# Needs cmake, g++, dpkg-dev (dpkg-shlibdeps), binutils and the libraries
# of scripts/setup.sh. Prints the paths of the packages, one a line.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
PACKAGE_DIR=${PACKAGE_DIR:-$BUILD_DIR}

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target package_programs >&2
mkdir -p "$PACKAGE_DIR"
VERSION=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD_DIR/CPackConfig.cmake")
rm -f "$PACKAGE_DIR"/tolvane*_"$VERSION"_*.*deb "$PACKAGE_DIR"/tolview*_"$VERSION"_*.*deb
(cd "$BUILD_DIR" && cpack -G DEB -B "$PACKAGE_DIR") >&2
rm -rf "$PACKAGE_DIR/_CPack_Packages"

# CPack's -dbgsym packages list their files in md5sums under CPack's own
# folder and have no documents: rebuilt with the right sums and the
# documents of the package they belong to, as Debian's own have them.
for ddeb in "$PACKAGE_DIR"/*-dbgsym_"$VERSION"_*.ddeb; do
    [ -e "$ddeb" ] || continue
    tree=$(mktemp -d)
    dpkg-deb -R "$ddeb" "$tree"
    package=$(dpkg-deb -f "$ddeb" Package)
    mkdir -p "$tree/usr/share/doc"
    ln -s "${package%-dbgsym}" "$tree/usr/share/doc/$package"
    (cd "$tree" && find usr -type f -exec md5sum {} + | sort -k 2) >"$tree/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -Zxz -b "$tree" "$ddeb" >/dev/null
    rm -rf "$tree"
done
ls "$PACKAGE_DIR"/tolvane*_"$VERSION"_*.*deb "$PACKAGE_DIR"/tolview*_"$VERSION"_*.*deb

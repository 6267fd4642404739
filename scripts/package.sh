#!/usr/bin/env bash
# Builds the Debian package of tamblo: the program and its manual page, made
# by CPack into the build folder (build/tamblo_<version>_<arch>.deb).
# Usage: scripts/package.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
bash scripts/setup.sh --package "$BUILD_DIR" -DTAMBLO_MAN=ON
rm -f "$BUILD_DIR"/tamblo_*.deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB >/dev/null
ls "$BUILD_DIR"/tamblo_*.deb

#!/usr/bin/env bash
# Installs the Debian packages tamblo needs (idempotent), then configures and
# builds a build folder.
# Usage: scripts/setup.sh [--program | --package] [build-dir [cmake option...]]
#   --program  what building the tamblo program needs; builds that target only
#   --package  that and the manual page; builds the program and the page
#   neither    everything, tests, benchmarks and package check included; builds all
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=all
case "${1:-}" in
  --program | --package) MODE=${1#--}; shift ;;
esac
BUILD_DIR=${1:-build}
shift || true

# Building the program.
PACKAGES=(g++ cmake ninja-build nlohmann-json3-dev libboost1.81-dev libmd4c-dev libyaml-dev libxml2-dev pkg-config libvips-dev libxxhash-dev)
# The manual page and the .deb with its check.
# (CPack reads the program's libraries with dpkg-shlibdeps, which needs file.)
[ "$MODE" != program ] && PACKAGES+=(go-md2man dpkg-dev man-db file)
if [ "$MODE" = all ]; then
  PACKAGES+=(libgtest-dev libbenchmark-dev)
  # Extra packages that subsystems' tests need are listed one per line here.
  if [ -f scripts/packages.txt ]; then
    while read -r p; do [ -n "$p" ] && [ "${p#\#}" = "$p" ] && PACKAGES+=("$p"); done < scripts/packages.txt
  fi
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The build type is chosen when a folder is made: passed again with another
# value, it would change every compile command and rebuild everything.
BUILD_TYPE=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || BUILD_TYPE=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S . -B "$BUILD_DIR" -G Ninja "${BUILD_TYPE[@]}" "$@" >/dev/null
case $MODE in
  program) cmake --build "$BUILD_DIR" --target tamblo ;;
  package) cmake --build "$BUILD_DIR" --target tamblo man ;;
  all) cmake --build "$BUILD_DIR" ;;
esac

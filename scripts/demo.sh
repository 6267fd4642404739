#!/usr/bin/env bash
# Installs what building tamblo needs, builds the program alone (no tests, no
# benchmarks), and writes and builds the starter site in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
# A fresh build folder is configured without debug information and with the
# small units compiled in batches, which builds faster; one already configured
# keeps its settings.
BUILD_TYPE=()
[ -f build/CMakeCache.txt ] || BUILD_TYPE=(-DCMAKE_BUILD_TYPE=Release -DTAMBLO_UNITY=ON)
bash scripts/setup.sh --program build "${BUILD_TYPE[@]}"
mkdir -p demo
cd demo
if [ -e config.json ]; then
  # A second install would stop at the existing config.json anyway.
  echo "demo/ already holds a site: building it as it is (remove demo/ for a fresh starter site)."
else
  ../build/tamblo install
fi
../build/tamblo compile
echo
echo "The starter site is built in demo/dist/:"
(cd dist && find . -name '*.html' | sed 's|^\./|  |' | sort)
echo "To serve it and rebuild on every change:"
echo "  cd demo && ../build/tamblo watch"
echo "then open http://localhost:8080/"

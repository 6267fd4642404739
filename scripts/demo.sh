#!/usr/bin/env bash
# Installs what building tamblo needs, builds the program alone (no tests, no
# benchmarks), and writes and builds the starter site in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --program build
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

#!/usr/bin/env bash
# Sets everything up, builds tamblo, and writes and builds the starter site in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
mkdir -p demo
cd demo
../build/tamblo install
../build/tamblo compile
echo
echo "The starter site is built in demo/dist/. To serve it and rebuild on every change:"
echo "  cd demo && ../build/tamblo watch"
echo "then open http://localhost:8080/"

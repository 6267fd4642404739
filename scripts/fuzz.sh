#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a time budget.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
# Seeds come from fuzz/corpus/<name>/ (kept in the repo); new inputs found go to
# build-fuzz/corpus/<name>/, crashes to build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true

for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || MISSING="${MISSING:-} $p"
done
if [ -n "${MISSING:-}" ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $MISSING
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAMBLO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p build-fuzz/crashes
status=0
total=0
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  mkdir -p "build-fuzz/corpus/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  log="build-fuzz/$t.log"
  if ! "build-fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="build-fuzz/crashes/$t-" -print_final_stats=1 \
      "build-fuzz/corpus/$name" "${seeds[@]}" >"$log" 2>&1; then
    echo "FUZZ FAILURE in $t:"
    tail -n 60 "$log"
    status=1
  fi
  runs=$(grep -aE '^stat::number_of_executed_units:' "$log" | awk '{print $2}' | tail -n1)
  runs=${runs:-0}
  total=$((total + runs))
  echo "fuzz $t: $runs executions in ${SECONDS_PER_TARGET}s"
done
echo "fuzz total: $total executions"
exit $status

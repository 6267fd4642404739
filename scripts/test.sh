#!/usr/bin/env bash
# Sets everything up and runs the whole test suite through CTest: the normal
# build, the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, the
# concurrency tests under ThreadSanitizer, and a short fuzzing pass.
# Usage: scripts/test.sh [quick]   (quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-full}

passed=0
failed=0
# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  set +e
  ctest --test-dir "$dir" --output-on-failure -j2 "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line total fail
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  fail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  rm -f "$log"
  passed=$((passed + ${total:-0} - ${fail:-0}))
  failed=$((failed + ${fail:-0}))
  if [ "$rc" -ne 0 ] && [ "${fail:-0}" -eq 0 ]; then failed=$((failed + 1)); fi
  return 0
}

echo "== normal build"
bash scripts/setup.sh build
run_ctest build

if [ "$MODE" != quick ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMBLO_SANITIZE=address,undefined -DTAMBLO_BENCH=OFF >/dev/null
  cmake --build build-asan
  TAMBLO_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan

  echo "== ThreadSanitizer (concurrency tests)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLO_SANITIZE=thread -DTAMBLO_BENCH=OFF >/dev/null
  cmake --build build-tsan
  TAMBLO_SANITIZED=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp run_ctest build-tsan -R "${TSAN_TESTS:-Concurren|Thread|Worker|Cache|Watch|Server|Build}"

  echo "== fuzzing, short pass"
  if bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi

echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

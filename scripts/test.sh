#!/usr/bin/env bash
# Sets everything up and runs the whole test suite through CTest: the normal
# build, the Debian package and its check, the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency lane under
# ThreadSanitizer, and a short fuzzing pass.
# Usage: scripts/test.sh [quick]   (quick: the normal build only)
# Totals come from CTest's JUnit report of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-full}

passed=0
failed=0

# Runs ctest in a build folder and adds the counts of its JUnit report to the
# totals. This script installs every tool the tests need, so a test skipped for
# want of one ("... is not installed") counts as failed; other skips are listed.
run_ctest() {
  local dir=$1
  shift
  local junit="$PWD/$dir/ctest-junit.xml"
  rm -f "$junit"
  set +e
  ctest --test-dir "$dir" --output-on-failure -j2 --output-junit "$junit" "$@"
  local rc=$?
  set -e
  if [ ! -s "$junit" ]; then
    echo "no JUnit report from ctest in $dir"
    failed=$((failed + 1))
    return 0
  fi
  # One line per test: its status, then its name.
  local results
  results=$(awk '
    function flush() { if (name != "") print (tool ? "toolskip" : status), name }
    /<testcase / {
      flush()
      tool = 0
      match($0, / name="[^"]*"/); name = substr($0, RSTART + 7, RLENGTH - 8)
      match($0, / status="[^"]*"/); status = substr($0, RSTART + 9, RLENGTH - 10)
    }
    /is not installed/ { if (status == "notrun") tool = 1 }
    END { flush() }' "$junit")
  local run fail skip toolskip
  run=$(grep -c '^run ' <<<"$results" || true)
  fail=$(grep -c '^fail ' <<<"$results" || true)
  skip=$(grep -c '^notrun ' <<<"$results" || true)
  toolskip=$(grep -c '^toolskip ' <<<"$results" || true)
  grep '^notrun ' <<<"$results" | sed 's/^notrun /skipped: /' || true
  grep '^toolskip ' <<<"$results" | sed 's/^toolskip /skipped, a needed tool is missing: /' || true
  passed=$((passed + run))
  failed=$((failed + fail + toolskip))
  echo "$dir: $run passed, $fail failed, $skip skipped, $toolskip missing a tool"
  # ctest failed without a failed test (a crash in discovery, no tests found).
  if [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ] && [ "$toolskip" -eq 0 ]; then failed=$((failed + 1)); fi
  return 0
}

# Unpacks the .deb into a temporary root and runs what it holds: the program's
# version, install and compile in a temporary workspace, and the manual page,
# which must format without a warning. Usage: check_package build-dir
check_package() {
  local deb root ws out warnings
  deb=$(ls "$1"/tamblo_*.deb)
  root=$(mktemp -d)
  ws=$(mktemp -d)
  trap 'rm -rf "$root" "$ws"; trap - RETURN' RETURN
  dpkg-deb -x "$deb" "$root"
  echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
  echo "  links: $(objdump -p "$root/usr/bin/tamblo" | awk '/NEEDED/ {printf "%s ", $2}')"\
    "newest C library symbol: $(objdump -T "$root/usr/bin/tamblo" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n1)"
  out=$("$root/usr/bin/tamblo" version)
  [ "$out" = "Current Tamblo Version: $(dpkg-deb -f "$deb" Version)" ] || { echo "version printed: $out"; return 1; }
  (cd "$ws" && "$root/usr/bin/tamblo" install) || return 1
  out=$(cd "$ws" && "$root/usr/bin/tamblo" -v compile) || return 1
  if grep -E '^(ERROR|FATAL): ' <<<"$out"; then return 1; fi
  [ -s "$ws/dist/index.html" ] || { echo "the packaged tamblo built no dist/index.html"; return 1; }
  warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/tamblo.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man page warnings:"; echo "$warnings"; return 1; }
  lexgrog "$root/usr/share/man/man1/tamblo.1.gz" >/dev/null || { echo "man page has no NAME line"; return 1; }
}

echo "== normal build"
bash scripts/setup.sh build-test -DBUILD_TESTING=ON -DTAMBLO_BENCH=ON -DTAMBLO_MAN=ON -DTAMBLO_UNITY=OFF
run_ctest build-test

if [ "$MODE" != quick ]; then
  echo "== Debian package"
  if bash scripts/package.sh build-test && check_package build-test; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMBLO_SANITIZE=address,undefined \
    -DBUILD_TESTING=ON -DTAMBLO_BENCH=OFF -DTAMBLO_MAN=OFF >/dev/null
  cmake --build build-asan
  TAMBLO_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan

  echo "== ThreadSanitizer (concurrency lane)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLO_SANITIZE=thread \
    -DBUILD_TESTING=ON -DTAMBLO_BENCH=OFF -DTAMBLO_MAN=OFF >/dev/null
  cmake --build build-tsan --target tests_concurrency
  TAMBLO_SANITIZED=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp run_ctest build-tsan -L concurrency

  echo "== fuzzing, short pass"
  if bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi

echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Save-to-repaint with live reload: from saving a page of the starter site
# under `tamblo watch` to its new text on screen in headless Chromium, the
# watcher's 500 ms quiet period included. Runs the browser's live-reload test
# RUNS times in a Release build and reads the time each run records
# (save_to_repaint_ms). Goal: under 600 ms. Not a test: run it by hand.
#
#   bench/repaint_latency.sh                    # RUNS=5, builds build-release
#   BENCH_BUILD=build bench/repaint_latency.sh  # an existing build folder, as it is
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
[ -x /usr/bin/chromium ] || { echo "needs Debian's chromium" >&2; exit 2; }
if [ -n "${BENCH_BUILD:-}" ]; then
  BUILD=$BENCH_BUILD
else
  BUILD=$ROOT/build-release
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$BUILD" -j2 tamblo tamblo_tests_e2e_slow_concurrency >/dev/null
fi
# The browser test's executable: its file's lanes name it (tests/CMakeLists.txt).
TESTS=$BUILD/tests/tamblo_tests_e2e_slow_concurrency

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
times=()
for i in $(seq 1 "$RUNS"); do
  "$TESTS" --gtest_filter=Browser.LiveReload --gtest_output="xml:$OUT/run$i.xml" >"$OUT/run$i.log" 2>&1 ||
    { echo "run $i failed:" >&2; tail -20 "$OUT/run$i.log" >&2; exit 1; }
  ms=$(grep -o 'name="save_to_repaint_ms" value="[0-9]*"' "$OUT/run$i.xml" | grep -o '[0-9][0-9]*' || true)
  echo "run $i: ${ms:-?} ms"
  times+=("${ms:-999999}")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
worst=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
echo "save to repaint: median $median ms, worst $worst ms (goal < 600)"
[ "$median" -lt 600 ]

#!/usr/bin/env bash
# Save-to-repaint with live reload: from saving a page of the starter site
# under `tamblo watch` (the starter settings: live reload, incremental
# rebuilds, the page updated in place) to its new text on screen in headless
# Chromium. Runs the browser test Browser.PageEditUpdatesInPlace RUNS times in
# a Release build, once on the starter site and once with PAGES extra pages,
# and reads the times each run records: the whole, and its parts (save to the
# rebuild's event in the page: quiet period and rebuild; event to the new
# page fetched; fetched to morphed). Goal: under 200 ms median on both. Not a
# test: run it by hand.
#
#   bench/repaint_latency.sh                              # RUNS=5 PAGES=100000, builds build-release
#   BENCH_BUILD=build PAGES=10000 bench/repaint_latency.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
PAGES=${PAGES:-100000}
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
prop() { grep -o "name=\"$1\" value=\"-\?[0-9]*\"" "$2" | grep -o -- '-\?[0-9][0-9]*' || echo '?'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
status=0
for pages in 0 "$PAGES"; do
  echo "site: starter + $pages pages"
  printf '%-5s %8s %8s %8s %8s\n' run total event fetch morph
  : >"$OUT/totals"
  for i in $(seq 1 "$RUNS"); do
    xml=$OUT/p$pages-run$i.xml
    TAMBLO_REPAINT_PAGES=$pages "$TESTS" --gtest_filter=Browser.PageEditUpdatesInPlace \
      --gtest_output="xml:$xml" >"$OUT/run.log" 2>&1 ||
      { echo "run $i failed:" >&2; tail -20 "$OUT/run.log" >&2; exit 1; }
    total=$(prop save_to_repaint_ms "$xml")
    printf '%-5s %8s %8s %8s %8s\n' "$i" "$total" "$(prop save_to_event_ms "$xml")" \
      "$(prop event_to_fetched_ms "$xml")" "$(prop fetched_to_morphed_ms "$xml")"
    echo "${total/\?/999999}" >>"$OUT/totals"
  done
  m=$(median <"$OUT/totals")
  echo "median save to repaint: $m ms (goal < 200)"
  [ "$m" -lt 200 ] || status=1
done
exit $status

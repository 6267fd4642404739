#!/usr/bin/env bash
# Lists under incremental `watch`: from saving a new title into a listed page
# of a generated lists site (bench/tools/listgen.cpp: PAGES pages in 100
# folders, each folder's index listing its pages, a feed and a sitemap) to the
# development server answering the folder's index with the new title. The
# quiet period is part of every figure; one pass per quiet period of QUIETS
# (500, the default, and 100, the starter's). Prints each save, the medians
# and the resident memory of `watch`. Not a test: run it by hand.
#
#   bench/list_edit_latency.sh                    # PAGES=100000 RUNS=5 QUIETS="500 100"
#   PAGES=10000 RUNS=3 bench/list_edit_latency.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PAGES=${PAGES:-100000}
RUNS=${RUNS:-5}
QUIETS=${QUIETS:-"500 100"}
WORK=${BENCH_DIR:-/tmp/tamblo-list-edit-bench}
command -v curl >/dev/null || { echo "needs curl (Debian package: curl)" >&2; exit 1; }

bench_build listgen

PORT=$(free_port)
URL=http://127.0.0.1:$PORT
rm -rf "$WORK"
"$LISTGEN" "$WORK" "$PAGES" 100
cd "$WORK"
sed -i -E "s/\"parser\": *\{/\"parser\": {\"port_number\": \"$PORT\", /" config.json
start=$(now_ms)
"$TAMBLO" compile >/dev/null
echo "$PAGES pages; compile: $(($(now_ms) - start)) ms"
# A page of folder 7, listed on f007/index.html.
PAGE=f007/p$(printf '%06d' $((PAGES / 2 / 100 * 100 + 7))).html
printf '%-8s %-6s %10s\n' quiet_ms save served_ms
for QUIET in $QUIETS; do
  sed -i -E '/"watch":/d' config.json
  sed -i -E "s/^\{/{\n  \"watch\": {\"incremental\": true, \"quiet_ms\": $QUIET},/" config.json
  "$TAMBLO" watch >watch-out.txt 2>&1 &
  WATCH_PID=$!
  trap 'kill $WATCH_PID 2>/dev/null || true; wait $WATCH_PID 2>/dev/null || true' EXIT
  # Timed from after the build that watch starts with.
  until grep -q "Built the site in" watch-out.txt; do sleep 0.05; done
  times=()
  for r in $(seq "$RUNS"); do
    title="Edited $RANDOM-$(now_ms)"
    sed -E "s/title=\"[^\"]*\"/title=\"$title\"/" "pages/$PAGE" >"pages/$PAGE.new"
    start=$(now_ms)
    mv "pages/$PAGE.new" "pages/$PAGE"
    until served f007/ "$title"; do sleep 0.01; done
    times+=("$(($(now_ms) - start))")
    printf '%-8s %-6s %10s\n' "$QUIET" "$r" "${times[-1]}"
    sleep 1
  done
  printf '%-8s %-6s %10s\n' "$QUIET" median "$(printf '%s\n' "${times[@]}" | median)"
  echo "watch resident: $(awk '/VmRSS/ {print $2}' /proc/$WATCH_PID/status) kB now, $(awk '/VmHWM/ {print $2}' /proc/$WATCH_PID/status) kB peak"
  grep "^Rebuilt" watch-out.txt | tail -n "$RUNS" | sed 's/^/  /'
  kill "$WATCH_PID"; wait "$WATCH_PID" 2>/dev/null || true
done

#!/usr/bin/env bash
# Taxonomies under incremental `watch`: from saving a new tag into a post of a
# generated tagged site (bench/tools/taggen.cpp: PAGES posts in 100 folders,
# three tags each from a pool of 200) to the development server answering
# every page the edit changes with it: the post's own tag links, the new tag's
# page listing the post, and the index of the tags. The quiet period is part
# of every figure; one pass per quiet period of QUIETS (500, the default, and
# 100, the starter's). Prints each save, the medians and the resident memory
# of `watch`. Not a test: run it by hand.
#
#   bench/tag_edit_latency.sh                    # PAGES=100000 RUNS=5 QUIETS="500 100"
#   PAGES=10000 RUNS=3 bench/tag_edit_latency.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PAGES=${PAGES:-100000}
RUNS=${RUNS:-5}
QUIETS=${QUIETS:-"500 100"}
WORK=${BENCH_DIR:-/tmp/tamblo-tag-edit-bench}
command -v curl >/dev/null || { echo "needs curl (Debian package: curl)" >&2; exit 1; }

bench_build taggen

PORT=$(free_port)
URL=http://127.0.0.1:$PORT
rm -rf "$WORK"
"$TAGGEN" "$WORK" "$PAGES" 100 200
cd "$WORK"
sed -i -E "s/\"parser\": *\{/\"parser\": {\"port_number\": \"$PORT\", /" config.json
start=$(now_ms)
"$TAMBLO" compile >/dev/null
echo "$PAGES posts; compile: $(($(now_ms) - start)) ms"
PAGE=f007/p$(printf '%06d' $((PAGES / 2 / 100 * 100 + 7))).html
printf '%-8s %-6s %10s\n' quiet_ms save served_ms
for QUIET in $QUIETS; do
  sed -i -E '/"watch":/d' config.json
  sed -i -E "s/^\{/{\n  \"watch\": {\"incremental\": true, \"quiet_ms\": $QUIET},/" config.json
  "$TAMBLO" watch >watch-out.txt 2>&1 &
  WATCH_PID=$!
  trap 'kill $WATCH_PID 2>/dev/null || true; wait $WATCH_PID 2>/dev/null || true' EXIT
  until grep -q "Built the site in" watch-out.txt; do sleep 0.05; done
  times=()
  for r in $(seq "$RUNS"); do
    n=$RANDOM$r
    sed -E "s/tags=\"[^\"]*\"/tags=\"Fresh $n, Topic 1, Topic 2\"/" "pages/$PAGE" >"pages/$PAGE.new"
    start=$(now_ms)
    mv "pages/$PAGE.new" "pages/$PAGE"
    until served "$PAGE" "tags/fresh-$n.html" && served "tags/fresh-$n.html" "$PAGE" &&
      served tags/ "tags/fresh-$n.html"; do sleep 0.01; done
    times+=("$(($(now_ms) - start))")
    printf '%-8s %-6s %10s\n' "$QUIET" "$r" "${times[-1]}"
    sleep 1
  done
  printf '%-8s %-6s %10s\n' "$QUIET" median "$(printf '%s\n' "${times[@]}" | median)"
  echo "watch resident: $(awk '/VmRSS/ {print $2}' /proc/$WATCH_PID/status) kB now, $(awk '/VmHWM/ {print $2}' /proc/$WATCH_PID/status) kB peak"
  grep "^Rebuilt" watch-out.txt | tail -n "$RUNS" | sed 's/^/  /'
  kill "$WATCH_PID"; wait "$WATCH_PID" 2>/dev/null || true
done

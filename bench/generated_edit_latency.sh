#!/usr/bin/env bash
# A source at a generated path under incremental `watch`: on a generated
# tagged site (bench/tools/taggen.cpp: PAGES posts in 100 folders, three tags
# each from a pool of 200), an own page saved at a term page's path
# (pages/tags/topic-7.html) and removed again, each timed from the save to the
# development server answering the term page's path with the new content: the
# own page, then the term page again. With BEFORE=<another tamblo>, the same
# steps are timed with that program too, in the same run, and the ratios of
# the medians printed. Not a test: run it by hand.
#
#   bench/generated_edit_latency.sh                    # PAGES=10000 RUNS=5
#   BEFORE=/path/to/old/tamblo PAGES=20000 bench/generated_edit_latency.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PAGES=${PAGES:-10000}
RUNS=${RUNS:-5}
WORK=${BENCH_DIR:-/tmp/tamblo-generated-edit-bench}
command -v curl >/dev/null || { echo "needs curl (Debian package: curl)" >&2; exit 1; }

bench_build taggen

rm -rf "$WORK"
"$TAGGEN" "$WORK" "$PAGES" 100 200
cd "$WORK"
PORT=$(free_port)
URL=http://127.0.0.1:$PORT
sed -i -E "s/\"parser\": *\{/\"parser\": {\"port_number\": \"$PORT\", /" config.json
sed -i -E "s/^\{/{\n  \"watch\": {\"incremental\": true, \"quiet_ms\": 100},/" config.json

# run <program> <label>: prints each save and removal, and the two medians.
run() {
  local prog=$1 label=$2 adds=() removes=() r start
  "$prog" watch >watch-out.txt 2>&1 &
  WATCH_PID=$!
  trap 'kill $WATCH_PID 2>/dev/null || true; wait $WATCH_PID 2>/dev/null || true' EXIT
  until grep -q "Built the site in" watch-out.txt; do sleep 0.05; done
  for r in $(seq "$RUNS"); do
    mkdir -p pages/tags
    printf '[CONTENT]own page %s[/CONTENT]' "$r$RANDOM" >pages/tags/.own.new
    local mark
    mark=$(sed -E 's/.*own page ([0-9]+).*/\1/' pages/tags/.own.new)
    start=$(now_ms)
    mv pages/tags/.own.new pages/tags/topic-7.html
    until served tags/topic-7.html "own page $mark"; do sleep 0.01; done
    adds+=("$(($(now_ms) - start))")
    sleep 1
    start=$(now_ms)
    rm -rf pages/tags
    until served tags/topic-7.html "Topic 7" && ! served tags/topic-7.html "own page"; do sleep 0.01; done
    removes+=("$(($(now_ms) - start))")
    printf '%-8s %-4s %8s %8s\n' "$label" "$r" "${adds[-1]}" "${removes[-1]}"
    sleep 1
  done
  ADD=$(printf '%s\n' "${adds[@]}" | median)
  REMOVE=$(printf '%s\n' "${removes[@]}" | median)
  printf '%-8s %-4s %8s %8s\n' "$label" median "$ADD" "$REMOVE"
  grep "^Rebuilt" watch-out.txt | tail -n 2 | sed 's/^/  /'
  kill "$WATCH_PID"; wait "$WATCH_PID" 2>/dev/null || true
  trap - EXIT
}

echo "$PAGES posts"
printf '%-8s %-4s %8s %8s\n' program run add_ms remove_ms
run "$TAMBLO" after
AFTER_ADD=$ADD AFTER_REMOVE=$REMOVE
if [ -n "${BEFORE:-}" ]; then
  run "$BEFORE" before
  awk -v ba="$ADD" -v br="$REMOVE" -v aa="$AFTER_ADD" -v ar="$AFTER_REMOVE" \
    'BEGIN { printf "before/after: add %.1fx, remove %.1fx\n", ba / aa, br / ar }'
fi

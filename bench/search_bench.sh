#!/usr/bin/env bash
# Search index benchmark, in two parts.
#
# The index as the build writes it: generates sites of N pages
# (bench/tools/sitegen.cpp, about 4 KB of prose a page) and builds each with
# `tamblo compile` twice a run, interleaved, once with "search": false and
# once with "search": true in its "site" section (both with the section, so
# that both are built the same way otherwise), on a Release build. Prints the
# index's bytes per page, raw and gzipped, the medians of the two builds' wall
# time and their ratio, with ÷ without.
#
# The first search in headless Chromium: an index of N pages of Zipf-drawn
# prose (searchindex synth, about 400 words a page over a vocabulary of
# 20,000), loaded by bench/search/first_query.html with the search box's own
# index builder (src/install/embed/includes/search/search.js) and MiniSearch. Prints the index's
# bytes per page, raw and gzipped, the medians of the time to fetch and parse
# it, to build the browser's index, of the first query, of all three (what
# the reader waits for after the first keystroke, less the download), and of
# one later query.
#
# With BASELINE set to another tamblo program (an earlier build, say), each
# round builds with it too, interleaved with this one, and a second row gives
# its figures: the two rows' ratios come from one run.
#
#   bench/search_bench.sh                # RUNS=5 SIZES="1000 10000" WORKERS=2
#   RUNS=3 SIZES=1000 bench/search_bench.sh
#   BASELINE=/tmp/old-tamblo bench/search_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 10000"}
WORKERS=${WORKERS:-2}
WORK=${BENCH_DIR:-/tmp/tamblo-search-bench}
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
BASELINE=${BASELINE:-}

bench_build sitegen runstat searchindex
mkdir -p "$WORK"

gz_bytes() { gzip -c "$1" | wc -c; }

# with_search <folder> <true|false>: sets "search" in the site's "site" section.
with_search() {
  python3 - "$1/config.json" "$2" <<'PY'
import json, sys
path, on = sys.argv[1], sys.argv[2] == "true"
config = json.load(open(path))
config.setdefault("site", {})["search"] = on
json.dump(config, open(path, "w"), indent=2)
PY
}

echo "the build with its search index, against the same build without"
printf "%-8s %-9s %10s %10s %9s %9s %8s\n" pages program B/page gzB/page off_s on_s on/off
for n in $SIZES; do
  dir=$WORK/site-$n
  generated_site "$SITEGEN" "$dir" "$n"
  sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $WORKERS/" "$dir/config.json"
  rm -rf "$dir-off" "$dir-on"
  cp -r "$dir" "$dir-off"
  cp -r "$dir" "$dir-on"
  with_search "$dir-off" false
  with_search "$dir-on" true
  res=$(mktemp -d)
  programs=("this:$TAMBLO")
  [ -n "$BASELINE" ] && programs+=("baseline:$BASELINE")
  for p in "${programs[@]}"; do
    (cd "$dir-off" && "${p#*:}" compile >/dev/null)
    (cd "$dir-on" && "${p#*:}" compile >/dev/null)
  done
  for r in $(seq "$RUNS"); do
    for p in "${programs[@]}"; do
      (cd "$dir-off" && measure "$res/off-${p%%:*}" "${p#*:}" compile)
      (cd "$dir-on" && measure "$res/on-${p%%:*}" "${p#*:}" compile)
    done
  done
  for p in "${programs[@]}"; do
    name=${p%%:*}
    (cd "$dir-on" && "${p#*:}" compile >/dev/null)
    index=$dir-on/dist/search.json
    pages=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["pages"]))' "$index")
    bytes=$(wc -c <"$index")
    gz=$(gz_bytes "$index")
    off=$(cut -d' ' -f1 "$res/off-$name" | median)
    on=$(cut -d' ' -f1 "$res/on-$name" | median)
    awk -v n="$pages" -v p="$name" -v by="$bytes" -v gz="$gz" -v off="$off" -v on="$on" 'BEGIN {
      printf "%-8s %-9s %10.0f %10.0f %9.3f %9.3f %8.3f\n", n, p, by / n, gz / n, off, on, on / off }'
  done
  rm -rf "$res" "$dir-off" "$dir-on"
done

if [ ! -x "$CHROMIUM" ]; then
  echo "no Chromium at $CHROMIUM: the first search is not measured"
  exit 0
fi
echo
echo "first search in headless Chromium (ms)"
printf "%-8s %10s %10s %9s %9s %9s %9s %9s\n" pages B/page gzB/page load build first_q first next_q
for n in $SIZES; do
  dir=$WORK/browser-$n
  mkdir -p "$dir"
  cp "$ROOT/bench/search/first_query.html" "$ROOT/src/install/embed/includes/search/search.js" \
     "$ROOT/third_party/minisearch/minisearch.umd.js" "$dir/"
  "$SEARCHINDEX" synth "$n" "$dir/search.json" >/dev/null
  gz=$(gz_bytes "$dir/search.json")
  res=$(mktemp -d)
  for r in $(seq "$RUNS"); do
    "$CHROMIUM" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
      --allow-file-access-from-files --user-data-dir="$res/profile" --dump-dom "file://$dir/first_query.html" \
      2>/dev/null | grep -o 'data-result="[^"]*"' | tr -d '"' | cut -d= -f2 >>"$res/runs"
  done
  [ -s "$res/runs" ] || { echo "Chromium gave no result for $n pages" >&2; exit 1; }
  read -r bytes pages _ < "$res/runs"
  cols=""
  for c in 3 4 5 6 7; do cols+=" $(cut -d' ' -f$c "$res/runs" | median)"; done
  read -r load build first total next <<<"$cols"
  awk -v n="$pages" -v by="$bytes" -v gz="$gz" -v l="$load" -v b="$build" -v f="$first" -v t="$total" -v q="$next" 'BEGIN {
    printf "%-8s %10.0f %10.0f %9.1f %9.1f %9.2f %9.1f %9.3f\n", n, by / n, gz / n, l, b, f, t, q }'
  rm -rf "$res"
done

#!/usr/bin/env bash
# Front matter at size, on a Release build: one Markdown page whose YAML block
# holds 10,000 to 80,000 keys, and one whose block is a single line holding a
# list of 80,000 items. Prints the medians of RUNS builds of each with the
# time per thousand keys or items: linear reading keeps that column flat.
#
#   bench/front_matter_bench.sh                  # RUNS=3 KEYS="10000 20000 40000 80000" ITEMS=80000
#   RUNS=1 KEYS="10000 20000" bench/front_matter_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-3}
KEYS=${KEYS:-"10000 20000 40000 80000"}
ITEMS=${ITEMS:-80000}
WORK=${BENCH_DIR:-/tmp/tamblo-front-matter-bench}

bench_build runstat

# site <folder> keys|list <n>: a site of the one page pages/post.md.
site() {
  local dir=$1 shape=$2 n=$3
  rm -rf "$dir"
  mkdir -p "$dir/pages" "$dir/templates"
  printf '{"site": {"markdown": true, "front_matter": true}}\n' >"$dir/config.json"
  printf '[TITLE][CONTENT]' >"$dir/templates/base.tmpl"
  if [ "$shape" = keys ]; then
    awk -v n="$n" 'BEGIN { print "---"; print "title: Many"; for (i = 0; i < n; i++) printf "key%d: value %d\n", i, i; print "---"; print "body" }'
  else
    awk -v n="$n" 'BEGIN { print "---"; print "title: Long"; printf "tags: ["; for (i = 0; i < n; i++) printf "%st%d", (i ? ", " : ""), i; print "]"; print "---"; print "body" }'
  fi >"$dir/pages/post.md"
}

printf "%-6s %8s %10s %8s %10s\n" shape n bytes wall_s ms_per_1k
row() {
  local shape=$1 n=$2 dir=$WORK/$1-$2 res
  site "$dir" "$shape" "$n"
  res=$(mktemp)
  for _ in $(seq "$RUNS"); do (cd "$dir" && measure "$res" "$TAMBLO" compile); done
  grep -q '^Many\|^Long' "$dir/dist/post.html" || { echo "the page was not built from its front matter" >&2; exit 1; }
  awk -v s="$shape" -v n="$n" -v b="$(stat -c %s "$dir/pages/post.md")" -v w="$(cut -d' ' -f1 "$res" | median)" \
    'BEGIN { printf "%-6s %8d %10d %8.3f %10.3f\n", s, n, b, w, w * 1000000 / n }'
  rm -f "$res"
}
for n in $KEYS; do row keys "$n"; done
row list "$ITEMS"

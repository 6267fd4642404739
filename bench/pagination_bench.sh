#!/usr/bin/env bash
# Pagination benchmark. Generates N dated posts in F folders (bench/tools/
# listgen.cpp; by default one folder, whose index lists its posts newest
# first, with a feed and a sitemap), gives the index's list call
# per_page="10", and runs `tamblo compile` with "pagination" on (the index
# split into N/10 parts, each the whole page again with ten cards) and off
# (the same site: the attribute is ignored and the index lists every post on
# one page), several times each, interleaved, on a Release build. Prints the
# medians of wall, user and system time and of peak RSS, the parts written,
# and the ratio of the wall time with pagination to the one without.
#
#   bench/pagination_bench.sh                 # RUNS=5 SIZES=10000 WORKERS=2 PER_PAGE=10
#   RUNS=3 SIZES="1000 10000" bench/pagination_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-10000}
WORKERS=${WORKERS:-2}
FOLDERS=${FOLDERS:-1}
PER_PAGE=${PER_PAGE:-10}
WORK=${BENCH_DIR:-/tmp/tamblo-pagination-bench}

bench_build listgen runstat

# site on|off: pagination on or off, lists, the sitemap and the feed on both.
site() {
  local extra=""
  [ "$1" = on ] && extra=', "pagination": true'
  sed -i -E "s/\"site\": \\{[^}]*\\}/\"site\": {\"lists\": true, \"sitemap\": true, \"feed_folder\": \"f000\\/\"$extra}/" \
    config.json
}

printf "%-8s %-10s %8s %8s %8s %8s %8s %8s\n" posts pagination wall_s user_s sys_s rss_MB parts x_off
for n in $SIZES; do
  dir=$WORK/site-$n-$FOLDERS
  generated_site "$LISTGEN" "$dir" "$n" "$FOLDERS"
  cd "$dir"
  sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $WORKERS/" config.json
  sed -i -E "s/order=\"desc\"( per_page=\"[0-9]+\")?\\/\\]/order=\"desc\" per_page=\"$PER_PAGE\"\\/]/" pages/f*/index.html
  res=$(mktemp -d)
  site on; "$TAMBLO" compile >/dev/null; site off; "$TAMBLO" compile >/dev/null
  for r in $(seq "$RUNS"); do
    site off; measure "$res/off" "$TAMBLO" compile
    site on; measure "$res/on" "$TAMBLO" compile
    parts=$(find dist -path '*/page/*.html' | wc -l)
  done
  offwall=$(cut -d' ' -f1 "$res/off" | median)
  for v in off on; do
    read -r wall user sys rss < <(medians "$res/$v")
    p=0
    [ "$v" = on ] && p=$parts
    awk -v n="$n" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$offwall" -v p="$p" 'BEGIN {
      printf "%-8s %-10s %8.3f %8.3f %8.3f %8.1f %8d %8.2f\n", n, name, w, u, s, r / 1024, p, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

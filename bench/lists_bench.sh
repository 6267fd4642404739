#!/usr/bin/env bash
# Lists benchmark. Generates sites of N pages in 100 folders (bench/tools/
# listgen.cpp: each folder's index lists its pages newest first, plus a feed
# and a sitemap) and runs `tamblo compile` with the "site" section on and with
# it off (lists, sitemap and feed off: the index pages' list calls render as
# missing widgets), several times each, interleaved, on a Release build.
# Prints the medians of wall, user and system time and of peak RSS, and the
# ratio of the wall time with lists to the one without.
#
#   bench/lists_bench.sh                  # RUNS=5 SIZES="10000 100000" WORKERS=2
#   RUNS=3 SIZES=10000 bench/lists_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-"10000 100000"}
WORKERS=${WORKERS:-2}
FOLDERS=${FOLDERS:-100}
WORK=${BENCH_DIR:-/tmp/tamblo-lists-bench}

bench_build listgen runstat

# site on|off: the "site" section's switches.
site() {
  if [ "$1" = on ]; then
    sed -i -E 's/"site": \{[^}]*\}/"site": {"lists": true, "sitemap": true, "feed_folder": "f000\/"}/' config.json
  else
    sed -i -E 's/"site": \{[^}]*\}/"site": {}/' config.json
  fi
}

printf "%-8s %-10s %8s %8s %8s %8s %8s\n" pages site wall_s user_s sys_s rss_MB x_off
for n in $SIZES; do
  dir=$WORK/site-$n
  generated_site "$LISTGEN" "$dir" "$n" "$FOLDERS"
  cd "$dir"
  sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $WORKERS/" config.json
  res=$(mktemp -d)
  site on; "$TAMBLO" compile >/dev/null; site off; "$TAMBLO" compile >/dev/null
  for r in $(seq "$RUNS"); do
    site off; measure "$res/off" "$TAMBLO" compile
    site on; measure "$res/on" "$TAMBLO" compile
  done
  offwall=$(cut -d' ' -f1 "$res/off" | median)
  for v in off on; do
    read -r wall user sys rss < <(medians "$res/$v")
    awk -v n="$n" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$offwall" 'BEGIN {
      printf "%-8s %-10s %8.3f %8.3f %8.3f %8.1f %8.2f\n", n, name, w, u, s, r / 1024, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

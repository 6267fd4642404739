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

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
SIZES=${SIZES:-"10000 100000"}
WORKERS=${WORKERS:-2}
FOLDERS=${FOLDERS:-100}
WORK=${BENCH_DIR:-/tmp/tamblo-lists-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-release}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLO_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 tamblo listgen runstat >/dev/null
TAMBLO=$BUILD/tamblo
LISTGEN=$(find "$BUILD/bench" -maxdepth 2 -type f -name listgen | head -1)
RUNSTAT=$(find "$BUILD/bench" -maxdepth 2 -type f -name runstat | head -1)

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
measure() {
  local out=$1; shift
  "$RUNSTAT" "$@" >>"$out" || { echo "failed: $*" >&2; exit 1; }
}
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
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    "$LISTGEN" "$dir" "$n" "$FOLDERS"
    touch "$dir/.complete"
  fi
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
    wall=$(cut -d' ' -f1 "$res/$v" | median)
    user=$(cut -d' ' -f2 "$res/$v" | median)
    sys=$(cut -d' ' -f3 "$res/$v" | median)
    rss=$(cut -d' ' -f4 "$res/$v" | median)
    awk -v n="$n" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$offwall" 'BEGIN {
      printf "%-8s %-10s %8.3f %8.3f %8.3f %8.1f %8.2f\n", n, name, w, u, s, r / 1024, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

#!/usr/bin/env bash
# Whole-site build benchmark. Generates sites of 1,000, 10,000 and 100,000
# pages, then runs the floor program (remove the output folder, copy every page
# file whole) on one thread and on two, and `tamblo compile` with one and with
# two workers, several times each, interleaved, on a Release build. Prints the
# medians of wall, user and system time and of peak RSS, the wall time per page
# and the ratio of the wall time to the one-thread floor's.
#
#   bench/build_bench.sh                 # RUNS=5 SIZES="1000 10000 100000"
#   RUNS=3 SIZES="1000 10000" BENCH_DIR=/tmp/b bench/build_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 10000 100000"}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}

bench_build sitegen floor runstat

set_workers() { sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $1/" config.json; }

printf "%-8s %-10s %8s %8s %8s %8s %9s %8s\n" pages run wall_s user_s sys_s rss_MB us/page x_floor
for n in $SIZES; do
  site=$WORK/site-$n
  generated_site "$SITEGEN" "$site" "$n"
  cd "$site"
  res=$(mktemp -d)
  # One warm-up of each, then the measured runs, interleaved.
  "$FLOOR" >/dev/null; "$FLOOR" pages/ dist/ 2 >/dev/null; set_workers 1; "$TAMBLO" compile >/dev/null
  for r in $(seq "$RUNS"); do
    measure "$res/floor" "$FLOOR"
    measure "$res/floor2" "$FLOOR" pages/ dist/ 2
    set_workers 1; measure "$res/w1" "$TAMBLO" compile
    set_workers 2; measure "$res/w2" "$TAMBLO" compile
  done
  set_workers 1
  fwall=$(cut -d' ' -f1 "$res/floor" | median)
  for v in floor floor2 w1 w2; do
    read -r wall user sys rss < <(medians "$res/$v")
    case $v in floor) name=floor ;; floor2) name="floor x2" ;; w1) name="1 worker" ;; w2) name="2 workers" ;; esac
    awk -v n="$n" -v name="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$fwall" 'BEGIN {
      printf "%-8s %-10s %8.3f %8.3f %8.3f %8.1f %9.1f %8.2f\n", n, name, w, u, s, r / 1024, w * 1e6 / n, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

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

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 10000 100000"}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-release}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLO_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 tamblo sitegen floor runstat >/dev/null
TAMBLO=$BUILD/tamblo
SITEGEN=$(find "$BUILD/bench" -maxdepth 2 -type f -name sitegen | head -1)
FLOOR=$(find "$BUILD/bench" -maxdepth 2 -type f -name floor | head -1)
RUNSTAT=$(find "$BUILD/bench" -maxdepth 2 -type f -name runstat | head -1)

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# measure <outfile> <cmd...>: appends "wall user system rss_kb" of one run.
measure() {
  local out=$1; shift
  "$RUNSTAT" "$@" >>"$out" || { echo "failed: $*" >&2; exit 1; }
}

set_workers() { sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $1/" config.json; }

printf "%-8s %-10s %8s %8s %8s %8s %9s %8s\n" pages run wall_s user_s sys_s rss_MB us/page x_floor
for n in $SIZES; do
  site=$WORK/site-$n
  if [ ! -f "$site/.complete" ]; then
    rm -rf "$site"
    "$SITEGEN" "$site" "$n"
    touch "$site/.complete"
  fi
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
    wall=$(cut -d' ' -f1 "$res/$v" | median)
    user=$(cut -d' ' -f2 "$res/$v" | median)
    sys=$(cut -d' ' -f3 "$res/$v" | median)
    rss=$(cut -d' ' -f4 "$res/$v" | median)
    case $v in floor) name=floor ;; floor2) name="floor x2" ;; w1) name="1 worker" ;; w2) name="2 workers" ;; esac
    awk -v n="$n" -v name="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$fwall" 'BEGIN {
      printf "%-8s %-10s %8.3f %8.3f %8.3f %8.1f %9.1f %8.2f\n", n, name, w, u, s, r / 1024, w * 1e6 / n, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

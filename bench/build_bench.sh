#!/usr/bin/env bash
# Whole-site build benchmark. Generates sites of 1,000, 10,000 and 100,000
# pages, then runs the floor program (remove the output folder, copy every page
# file whole) and `tamblo compile` with one and with two workers, several times
# each, interleaved, on a Release build. Prints the medians of wall time, CPU
# time (user + system) and peak RSS, the wall time per page and the ratio of the
# wall time to the floor's from the same run.
#
#   bench/build_bench.sh                 # RUNS=5 SIZES="1000 10000 100000"
#   RUNS=3 SIZES="1000 10000" BENCH_DIR=/tmp/b bench/build_bench.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 10000 100000"}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-release}
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "needs GNU time at /usr/bin/time (Debian package: time)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLO_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 tamblo sitegen floor >/dev/null
TAMBLO=$BUILD/tamblo
SITEGEN=$(find "$BUILD/bench" -maxdepth 2 -type f -name sitegen | head -1)
FLOOR=$(find "$BUILD/bench" -maxdepth 2 -type f -name floor | head -1)

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# measure <outfile> <cmd...>: appends "wall cpu rss_kb" of one run.
measure() {
  local out=$1; shift
  local t; t=$(mktemp)
  "$TIME" -f "%e %U %S %M" -o "$t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$t" >&2; exit 1; }
  awk '{printf "%s %.3f %s\n", $1, $2 + $3, $4}' "$t" >>"$out"
  rm -f "$t"
}

set_workers() { sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $1/" config.json; }

printf "%-8s %-10s %9s %9s %9s %10s %8s\n" pages run wall_s cpu_s rss_MB us/page x_floor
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
  "$FLOOR" >/dev/null; set_workers 1; "$TAMBLO" compile >/dev/null
  for r in $(seq "$RUNS"); do
    measure "$res/floor" "$FLOOR"
    set_workers 1; measure "$res/w1" "$TAMBLO" compile
    set_workers 2; measure "$res/w2" "$TAMBLO" compile
  done
  set_workers 1
  fwall=$(cut -d' ' -f1 "$res/floor" | median)
  for v in floor w1 w2; do
    wall=$(cut -d' ' -f1 "$res/$v" | median)
    cpu=$(cut -d' ' -f2 "$res/$v" | median)
    rss=$(cut -d' ' -f3 "$res/$v" | median)
    case $v in floor) name=floor ;; w1) name="1 worker" ;; w2) name="2 workers" ;; esac
    awk -v n="$n" -v name="$name" -v w="$wall" -v c="$cpu" -v r="$rss" -v f="$fwall" 'BEGIN {
      printf "%-8s %-10s %9.3f %9.3f %9.1f %10.1f %8.2f\n", n, name, w, c, r / 1024, w * 1e6 / n, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

#!/usr/bin/env bash
# Whole-site build benchmark. Generates sites of 4 KB pages in 20 folders
# (1,000, 10,000 and 100,000 pages by default) and a blog of 10,000 posts in
# one folder, then runs, pinned to cores 0-5 with taskset, the floor program
# (remove the output folder, copy every page file whole; on N threads each
# thread copies one contiguous share of the page list) and `tamblo compile`,
# each with 1, 2, 4 and 6 threads or workers, several times, interleaved
# round by round, on a Release build. Prints the medians of wall, user and
# system time and of peak RSS, the wall time per page, the ratio of tamblo's
# wall time to the floor's on as many threads, and 6 workers against 4. With
# BASE set to another tamblo binary, it runs beside in the same rounds (a
# before and after).
#
#   bench/build_bench.sh                 # RUNS=5 SIZES="1000 10000 100000" BLOG=10000 THREADS="1 2 4 6"
#   RUNS=3 SIZES="10000" BLOG=0 BENCH_DIR=/tmp/b bench/build_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 10000 100000"}
BLOG=${BLOG:-10000}
THREADS=${THREADS:-"1 2 4 6"}
CORES=${CORES:-0-5}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}
BASE=${BASE:-}

bench_build sitegen floor runstat

set_workers() { sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $1/" config.json; }
pinned() { taskset -c "$CORES" "$@"; }

# run_site <label> <folder> <pages>: the interleaved rounds on one site.
run_site() {
  local label=$1 site=$2 n=$3 res t r v
  cd "$site"
  res=$(mktemp -d)
  # One warm-up of each, then the measured runs, interleaved.
  for t in $THREADS; do
    pinned "$FLOOR" pages/ dist/ "$t" >/dev/null
    set_workers "$t"; pinned "$TAMBLO" compile >/dev/null
  done
  for r in $(seq "$RUNS"); do
    for t in $THREADS; do
      measure "$res/floor$t" taskset -c "$CORES" "$FLOOR" pages/ dist/ "$t"
      set_workers "$t"; measure "$res/w$t" taskset -c "$CORES" "$TAMBLO" compile
      if [ -n "$BASE" ]; then measure "$res/b$t" taskset -c "$CORES" "$BASE" compile; fi
    done
  done
  set_workers 1
  for t in $THREADS; do
    local fwall
    fwall=$(cut -d' ' -f1 "$res/floor$t" | median)
    for v in floor w b; do
      [ -f "$res/$v$t" ] || continue
      read -r wall user sys rss < <(medians "$res/$v$t")
      case $v in floor) name="floor x$t" ;; w) name="$t workers" ;; b) name="base $t w" ;; esac
      awk -v l="$label" -v n="$n" -v name="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$fwall" 'BEGIN {
        printf "%-8s %-8s %-10s %8.3f %8.3f %8.3f %8.1f %9.1f %8.2f\n", l, n, name, w, u, s, r / 1024, w * 1e6 / n, (f > 0 ? w / f : 0) }'
    done
  done
  if [ -f "$res/w4" ] && [ -f "$res/w6" ]; then
    awk -v l="$label" -v n="$n" -v a="$(cut -d' ' -f1 "$res/w6" | median)" -v b="$(cut -d' ' -f1 "$res/w4" | median)" 'BEGIN {
      printf "%-8s %-8s %-10s %8s %8s %8s %8s %9s %8.2f\n", l, n, "6w / 4w", "", "", "", "", "", (b > 0 ? a / b : 0) }'
  fi
  rm -rf "$res"
  cd - >/dev/null
}

echo "load: $(uptime)"
printf "%-8s %-8s %-10s %8s %8s %8s %8s %9s %8s\n" site pages run wall_s user_s sys_s rss_MB us/page x_floor
for n in $SIZES; do
  generated_site "$SITEGEN" "$WORK/site-$n" "$n"
  run_site folders "$WORK/site-$n" "$n"
done
if [ "$BLOG" -gt 0 ]; then
  generated_site "$SITEGEN" "$WORK/blog-$BLOG" "$BLOG" one-folder
  run_site blog "$WORK/blog-$BLOG" "$BLOG"
fi
echo "load: $(uptime)"

#!/usr/bin/env bash
# How fast N threads can create the pages of one site, by the way they share
# the work and create the files (see bench/tools/floor.cpp): contiguous shares
# opened by path (stretch), runs of 64 from one counter (runs), files made
# relative to held folder descriptors (dirfd), and unnamed files linked under
# their names (tmpfile). Run on the 20-folder site and on a one-folder blog,
# pinned to cores 0-5, interleaved round by round; prints the median wall time
# of each and its ratio to stretch on as many threads.
#
#   bench/folder_schedules.sh            # RUNS=7 PAGES=10000 THREADS="1 6"
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-7}
PAGES=${PAGES:-10000}
THREADS=${THREADS:-"1 6"}
CORES=${CORES:-0-5}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}
SCHEDULES="stretch runs dirfd tmpfile"

bench_build sitegen floor runstat

echo "load: $(uptime)"
printf "%-8s %-8s %-8s %8s %10s\n" site threads schedule wall_s x_stretch
for label in folders blog; do
  if [ $label = folders ]; then
    site=$WORK/site-$PAGES; generated_site "$SITEGEN" "$site" "$PAGES"
  else
    site=$WORK/blog-$PAGES; generated_site "$SITEGEN" "$site" "$PAGES" one-folder
  fi
  cd "$site"
  res=$(mktemp -d)
  for r in $(seq "$RUNS"); do
    for t in $THREADS; do
      for s in $SCHEDULES; do measure "$res/$t-$s" taskset -c "$CORES" "$FLOOR" pages/ dist/ "$t" "$s"; done
    done
  done
  for t in $THREADS; do
    base=$(cut -d' ' -f1 "$res/$t-stretch" | median)
    for s in $SCHEDULES; do
      w=$(cut -d' ' -f1 "$res/$t-$s" | median)
      awk -v l=$label -v t="$t" -v s="$s" -v w="$w" -v b="$base" 'BEGIN { printf "%-8s %-8s %-8s %8.3f %10.2f\n", l, t, s, w, (b > 0 ? w / b : 0) }'
    done
  done
  rm -rf "$res"
  cd - >/dev/null
done
echo "load: $(uptime)"

#!/usr/bin/env bash
# Layouts and front matter benchmark, on a Release build, in one run:
#  1. PAGES Markdown posts with front matter, their template chosen by their
#     folder and built on a base layout (post.tmpl <- base.tmpl), against the
#     same posts with header tags naming one whole template
#     (bench/tools/layoutgen.cpp): medians of RUNS interleaved builds, one
#     worker, and the ratio of the two;
#  2. peak RSS of both forms at BIG posts.
# The two forms write the same pages (checked on the first build).
#
#   bench/layouts_bench.sh                    # RUNS=5 PAGES=10000 BIG=100000
#   RUNS=3 BIG=0 bench/layouts_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
PAGES=${PAGES:-10000}
BIG=${BIG:-100000}
WORK=${BENCH_DIR:-/tmp/tamblo-layouts-bench}

bench_build layoutgen runstat
mkdir -p "$WORK"
gen() { generated_site "$LAYOUTGEN" "$@"; }  # gen <folder> <pages> header|front-matter

head=$WORK/header-$PAGES fm=$WORK/fm-$PAGES
gen "$head" "$PAGES" header
gen "$fm" "$PAGES" front-matter
(cd "$head" && "$TAMBLO" compile >/dev/null) && (cd "$fm" && "$TAMBLO" compile >/dev/null)
if ! diff -r -q "$head/dist" "$fm/dist" >/dev/null; then
  echo "the two forms do not build the same pages:" >&2
  diff -r "$head/dist" "$fm/dist" | head -20 >&2
  exit 1
fi
res=$(mktemp -d)
for r in $(seq "$RUNS"); do
  (cd "$head" && measure "$res/header" "$TAMBLO" compile)
  (cd "$fm" && measure "$res/fm" "$TAMBLO" compile)
done
echo "$PAGES Markdown posts, one worker, median of $RUNS"
printf "%-46s %8s %8s %8s\n" site wall_s rss_MB x_header
hwall=$(cut -d' ' -f1 "$res/header" | median)
for v in header fm; do
  wall=$(cut -d' ' -f1 "$res/$v" | median)
  rss=$(cut -d' ' -f4 "$res/$v" | median)
  case $v in
    header) name="header tags, one template" ;;
    fm) name="front matter, folder template, two layouts" ;;
  esac
  awk -v name="$name" -v w="$wall" -v r="$rss" -v h="$hwall" 'BEGIN {
    printf "%-46s %8.3f %8.1f %8.3f\n", name, w, r / 1024, w / h }'
done
rm -rf "$res"

if [ "$BIG" -gt 0 ]; then
  echo
  for v in header front-matter; do
    big=$WORK/$v-big-$BIG
    gen "$big" "$BIG" "$v"
    read -r wall _ _ rss < <(cd "$big" && "$RUNSTAT" "$TAMBLO" compile)
    awk -v n="$BIG" -v v="$v" -v w="$wall" -v r="$rss" 'BEGIN {
      printf "%d posts, %s: wall %.3f s, peak RSS %.1f MB\n", n, v, w, r / 1024 }'
  done
fi

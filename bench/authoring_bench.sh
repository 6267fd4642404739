#!/usr/bin/env bash
# Authoring benchmark, on a Release build, in one run:
#  1. nested widget calls: a page of N calls nested in each other, each level's
#     widget adding its own markup around the content, for N = 40,000, 160,000
#     and 1,000,000: wall time and peak RSS of `tamblo compile`;
#  2. a generated site of PAGES pages all in HTML with the site settings off,
#     against the same site with every other page in Markdown of the same size
#     and both settings on: medians of RUNS interleaved builds, one worker;
#  3. peak RSS of the Markdown site at BIG pages.
# The Markdown library's throughput on one core is the BM_RenderMarkdown line
# of tamblo_bench (bench/micro/markdown_bench.cpp).
#
#   bench/authoring_bench.sh                  # RUNS=5 PAGES=10000 BIG=100000
#   RUNS=3 NESTED="40000 160000" BIG=0 bench/authoring_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
PAGES=${PAGES:-10000}
BIG=${BIG:-100000}
NESTED=${NESTED:-"40000 160000 1000000"}
WORK=${BENCH_DIR:-/tmp/tamblo-authoring-bench}

bench_build sitegen runstat
mkdir -p "$WORK"

echo "nested widget calls (one page)"
printf "%-9s %9s %8s %8s\n" calls page_MB wall_s rss_MB
for n in $NESTED; do
  site=$WORK/nested-$n
  rm -rf "$site"
  mkdir -p "$site/pages" "$site/templates" "$site/widgets"
  printf '[CONTENT]' >"$site/templates/base.tmpl"
  printf '<b>[CONTENT]</b>' >"$site/widgets/w.tmpl"
  awk -v n="$n" 'BEGIN { printf "[CONTENT]"; for (i = 0; i < n; i++) printf "[W]"; printf "x";
                         for (i = 0; i < n; i++) printf "[/W]"; printf "[/CONTENT]" }' >"$site/pages/deep.html"
  cd "$site"
  read -r wall _ _ rss < <("$RUNSTAT" "$TAMBLO" compile)
  awk -v n="$n" -v s="$(stat -c %s pages/deep.html)" -v w="$wall" -v r="$rss" 'BEGIN {
    printf "%-9d %9.1f %8.3f %8.1f\n", n, s / 1048576, w, r / 1024 }'
  cd - >/dev/null
  rm -rf "$site"
done

gen() { generated_site "$SITEGEN" "$@"; }  # gen <folder> <pages> [markdown]

html=$WORK/html-$PAGES md=$WORK/md-$PAGES
gen "$html" "$PAGES"
gen "$md" "$PAGES" markdown
res=$(mktemp -d)
(cd "$html" && "$TAMBLO" compile >/dev/null) && (cd "$md" && "$TAMBLO" compile >/dev/null)
for r in $(seq "$RUNS"); do
  (cd "$html" && "$RUNSTAT" "$TAMBLO" compile >>"$res/html")
  (cd "$md" && "$RUNSTAT" "$TAMBLO" compile >>"$res/md")
done
echo
echo "$PAGES pages, one worker, median of $RUNS"
printf "%-28s %8s %8s %8s\n" site wall_s rss_MB x_html
hwall=$(cut -d' ' -f1 "$res/html" | median)
for v in html md; do
  wall=$(cut -d' ' -f1 "$res/$v" | median)
  rss=$(cut -d' ' -f4 "$res/$v" | median)
  case $v in html) name="all HTML, settings off" ;; md) name="half Markdown, settings on" ;; esac
  awk -v name="$name" -v w="$wall" -v r="$rss" -v h="$hwall" 'BEGIN {
    printf "%-28s %8.3f %8.1f %8.2f\n", name, w, r / 1024, w / h }'
done
rm -rf "$res"

if [ "$BIG" -gt 0 ]; then
  big=$WORK/md-$BIG
  gen "$big" "$BIG" markdown
  read -r wall _ _ rss < <(cd "$big" && "$RUNSTAT" "$TAMBLO" compile)
  echo
  awk -v n="$BIG" -v w="$wall" -v r="$rss" 'BEGIN { printf "%d pages, half Markdown: wall %.3f s, peak RSS %.1f MB\n", n, w, r / 1024 }'
fi

#!/usr/bin/env bash
# Authoring benchmark, on a Release build, in one run:
#  1. nested widget calls: a page of N calls nested in each other, each level's
#     widget adding its own markup around the content, for N = 40,000, 160,000
#     and 1,000,000: wall time and peak RSS of `tamblo compile`;
#  2. a generated site of PAGES pages all in HTML with the site settings off,
#     against the same site with every other page in Markdown of the same size
#     and both settings on: medians of RUNS interleaved builds, one worker;
#  3. peak RSS of the Markdown site at BIG pages;
#  4. the blog of bench/tags_bench.sh (POSTS posts in 100 folders, three tags
#     each, a sitemap), its posts in Markdown, built with each post showing a
#     docs menu by weight that marks the post's own entry (self="true",
#     [IF name="current"]), its table of contents ([TOC/]), its neighbours by
#     date ([PREV_PAGE]/[NEXT_PAGE]) and its summary ("features"), against the
#     same blog without them ("plain"): medians of RUNS interleaved builds,
#     WORKERS workers, and the ratio; then peak RSS of "features" at
#     POSTS_BIG posts.
# The Markdown library's throughput on one core is the BM_RenderMarkdown line
# of tamblo_bench (bench/micro/markdown_bench.cpp).
#
#   bench/authoring_bench.sh                  # RUNS=5 PAGES=10000 BIG=100000
#   RUNS=3 NESTED="40000 160000" BIG=0 bench/authoring_bench.sh
#   NESTED= PAGES=0 BIG=0 bench/authoring_bench.sh   # the features part alone
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
PAGES=${PAGES:-10000}
BIG=${BIG:-100000}
NESTED=${NESTED-"40000 160000 1000000"}
POSTS=${POSTS:-10000}
POSTS_BIG=${POSTS_BIG:-100000}
WORKERS=${WORKERS:-2}
WORK=${BENCH_DIR:-/tmp/tamblo-authoring-bench}

bench_build sitegen taggen runstat
mkdir -p "$WORK"

[ -n "$NESTED" ] && echo "nested widget calls (one page)" && printf "%-9s %9s %8s %8s\n" calls page_MB wall_s rss_MB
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

if [ "$PAGES" -gt 0 ]; then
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
fi

if [ "$BIG" -gt 0 ]; then
  big=$WORK/md-$BIG
  gen "$big" "$BIG" markdown
  read -r wall _ _ rss < <(cd "$big" && "$RUNSTAT" "$TAMBLO" compile)
  echo
  awk -v n="$BIG" -v w="$wall" -v r="$rss" 'BEGIN { printf "%d pages, half Markdown: wall %.3f s, peak RSS %.1f MB\n", n, w, r / 1024 }'
fi

# blog <folder> <posts>: the Markdown blog, its templates for both builds
# (kept outside templates/, whose files are read for the facts they name).
blog() {
  generated_site "$TAGGEN" "$1" "$2" 100 200 markdown
  sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $WORKERS/" "$1/config.json"
  sed -i -E 's/"site": \{[^}]*\}\}?/"site": {"markdown": true, "front_matter": true, "lists": true, "dates": true, "sitemap": true, "taxonomies": {"tags": "tag"}}/' "$1/config.json"
  printf '<li><a href="[URL][PAGE_URL]"[IF name="current"] aria-current="page"[/IF]>[TITLE]</a></li>\n' >"$1/widgets/doc_link.tmpl"
  printf '<a href="[URL][PAGE_URL]">[TITLE]</a>\n' >"$1/widgets/post_nav.tmpl"
  local head='<!DOCTYPE html>\n<html><head><title>[TITLE]</title></head>\n<body><h1>[TITLE]</h1>\n'
  local tail='<main>[CONTENT]</main>\n<nav>[TAG_LINKS widget="chip"/]</nav></body></html>\n'
  printf "$head$tail" >"$1/plain.tmpl"
  printf "$head"'<nav class="menu"><ol>[PAGE_LIST folder="docs/" widget="doc_link" sort="weight" self="true"/]</ol></nav>\n''<aside>[SUMMARY]</aside>\n[TOC/]\n'"$tail"'<nav>[PREV_PAGE widget="post_nav" sort="date"/] [NEXT_PAGE widget="post_nav" sort="date"/]</nav>\n' >"$1/features.tmpl"
}
# use <folder> plain|features: the template every page gets.
use() { cp "$1/$2.tmpl" "$1/templates/base.tmpl"; }

if [ "$POSTS" -gt 0 ]; then
  site=$WORK/blog-$POSTS
  blog "$site" "$POSTS"
  res=$(mktemp -d)
  for v in plain features; do use "$site" $v; (cd "$site" && "$TAMBLO" compile >/dev/null); done
  for r in $(seq "$RUNS"); do
    for v in plain features; do use "$site" $v; (cd "$site" && measure "$res/$v" "$TAMBLO" compile); done
  done
  echo
  echo "$POSTS Markdown posts, $WORKERS workers, median of $RUNS"
  printf "%-10s %8s %8s %8s %8s %8s\n" build wall_s user_s sys_s rss_MB x_plain
  pwall=$(cut -d' ' -f1 "$res/plain" | median)
  for v in plain features; do
    read -r wall user sys rss < <(medians "$res/$v")
    awk -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$pwall" 'BEGIN {
      printf "%-10s %8.3f %8.3f %8.3f %8.1f %8.2f\n", name, w, u, s, r / 1024, w / f }'
  done
  rm -rf "$res"
fi

if [ "$POSTS_BIG" -gt 0 ]; then
  big=$WORK/blog-$POSTS_BIG
  blog "$big" "$POSTS_BIG"
  use "$big" features
  read -r wall _ _ rss < <(cd "$big" && "$RUNSTAT" "$TAMBLO" compile)
  echo
  awk -v n="$POSTS_BIG" -v w="$wall" -v r="$rss" 'BEGIN { printf "%d Markdown posts with the features: wall %.3f s, peak RSS %.1f MB\n", n, w, r / 1024 }'
fi

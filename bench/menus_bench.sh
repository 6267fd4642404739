#!/usr/bin/env bash
# Menus and neighbours benchmark, on a Release build, in one run: a blog of
# POSTS posts and a docs folder of 5 pages, each page's template holding a
# docs menu; "plain" lists the menu without the calling page, "menus" lists it
# with the calling page marked current (self="true", [IF name="current"]),
# tests the title with [IF] and links each post's neighbours by date
# ([PREV_PAGE]/[NEXT_PAGE]). Prints the medians of RUNS interleaved builds
# and the ratio of the wall time with menus to the one without.
#
#   bench/menus_bench.sh                  # RUNS=5 POSTS=10000
#   RUNS=3 POSTS=2000 bench/menus_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
POSTS=${POSTS:-10000}
WORK=${BENCH_DIR:-/tmp/tamblo-menus-bench}

bench_build runstat

# site <folder> <template>: the blog, the docs and the template.
site() {
  rm -rf "$1"
  mkdir -p "$1"/pages/blog "$1"/pages/docs "$1"/templates "$1"/widgets
  echo '{"site": {"lists": true, "dates": true}}' >"$1"/config.json
  printf '<a href="/[PAGE_URL]">[TITLE]</a>' >"$1"/widgets/nav.tmpl
  printf '<li[IF name="current"] class="here"[/IF]>[TITLE]</li>' >"$1"/widgets/item.tmpl
  printf '%s\n' "$2" >"$1"/templates/base.tmpl
  local i
  for i in 1 2 3 4 5; do echo "[HEAD title=\"D$i\"/][CONTENT]d[/CONTENT]" >"$1/pages/docs/d$i.html"; done
  awk -v n="$POSTS" -v dir="$1/pages/blog" 'BEGIN { for (i = 1; i <= n; i++) {
    f = sprintf("%s/p%06d.html", dir, i)
    printf "[HEAD title=\"Post %d\" date=\"2024-01-%02d\"/][CONTENT]<p>Text of post %d.</p>[/CONTENT]\n", i, i % 28 + 1, i > f
    close(f) } }'
}

site "$WORK/plain" '<main><ul>[PAGE_LIST folder="docs/" widget="item"/]</ul>[TITLE]|[CONTENT]</main>'
site "$WORK/menus" '<main><ul>[PAGE_LIST folder="docs/" widget="item" self="true"/]</ul>[IF name="title"][TITLE][ELSE/]untitled[/IF]|[PREV_PAGE widget="nav" sort="date"/][NEXT_PAGE widget="nav" sort="date"/][CONTENT]</main>'

res=$(mktemp -d)
for v in plain menus; do (cd "$WORK/$v" && "$TAMBLO" compile >/dev/null); done
for r in $(seq "$RUNS"); do
  for v in plain menus; do (cd "$WORK/$v" && measure "$res/$v" "$TAMBLO" compile); done
done
plainwall=$(cut -d' ' -f1 "$res/plain" | median)
printf "%-8s %-8s %8s %8s %8s %8s %8s\n" posts site wall_s user_s sys_s rss_MB x_plain
for v in plain menus; do
  read -r wall user sys rss < <(medians "$res/$v")
  awk -v n="$POSTS" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$plainwall" 'BEGIN {
    printf "%-8s %-8s %8.3f %8.3f %8.3f %8.1f %8.2f\n", n, name, w, u, s, r / 1024, (f > 0 ? w / f : 0) }'
done
rm -rf "$res"

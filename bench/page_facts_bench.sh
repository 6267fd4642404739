#!/usr/bin/env bash
# Page facts benchmark. Generates a Markdown blog of N posts (about 300 words
# each, front matter with a title, a date and a weight, three headings) in 100
# folders, each folder's index listing its posts by weight, and runs `tamblo
# compile` with cards that show only the title (plain) and cards that show
# each post's summary and reading time too (facts), several times each,
# interleaved, on a Release build. With facts the index reads every post
# whole instead of up to the end of its front matter.
# Prints the medians of wall, user and system time and of peak RSS, and the
# ratio of each wall time to plain's.
#
#   bench/page_facts_bench.sh            # RUNS=5 SIZES=10000 WORKERS=2
#   TAMBLO_BIN=/path/to/tamblo bench/page_facts_bench.sh   # another binary
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-10000}
WORKERS=${WORKERS:-2}
WORK=${BENCH_DIR:-/tmp/tamblo-facts-bench}

bench_build runstat
TAMBLO=${TAMBLO_BIN:-$TAMBLO}

make_site() {
  local dir=$1 n=$2 para
  rm -rf "$dir"; mkdir -p "$dir/templates" "$dir/widgets" "$dir/pages"
  printf '{"parser": {"num_workers": %s}, "site": {"markdown": true, "front_matter": true, "lists": true}}\n' \
    "$WORKERS" >"$dir/config.json"
  printf '<html><body>[CONTENT]</body></html>\n' >"$dir/templates/base.tmpl"
  para=$(for w in $(seq 100); do printf 'word%s ' "$w"; done)
  awk -v n="$n" -v dir="$dir" -v para="$para" 'BEGIN {
    for (f = 0; f < 100; f++) {
      folder = sprintf("%s/pages/f%02d", dir, f)
      system("mkdir -p " folder)
      printf "[CONTENT][PAGE_LIST folder=\"f%02d/\" widget=\"card\" sort=\"weight\"/][/CONTENT]\n", f > (folder "/index.html")
      close(folder "/index.html")
    }
    for (i = 0; i < n; i++) {
      file = sprintf("%s/pages/f%02d/p%06d.md", dir, i % 100, i)
      printf "---\ntitle: Post %d\ndate: 2024-01-01\nweight: %d\n---\n%s\n\n## One\n\n%s\n\n## Two\n\n%s\n\n### Three\n\nEnd.\n",
        i, (i * 7) % 13, para, para, para > file
      close(file)
    }
  }'
}

cards() {
  if [ "$1" = facts ]; then
    printf '<li>[TITLE] [SUMMARY] [READING_TIME] min</li>\n' >widgets/card.tmpl
  else
    printf '<li>[TITLE]</li>\n' >widgets/card.tmpl
  fi
}

printf "%-8s %-8s %8s %8s %8s %8s %8s\n" pages cards wall_s user_s sys_s rss_MB x_plain
for n in $SIZES; do
  dir=$WORK/site-$n
  make_site "$dir" "$n"
  cd "$dir"
  res=$(mktemp -d)
  cards plain; "$TAMBLO" compile >/dev/null
  for r in $(seq "$RUNS"); do
    cards plain; measure "$res/plain" "$TAMBLO" compile
    cards facts; measure "$res/facts" "$TAMBLO" compile
  done
  base=$(cut -d' ' -f1 "$res/plain" | median)
  for v in plain facts; do
    read -r wall user sys rss < <(medians "$res/$v")
    awk -v n="$n" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$base" 'BEGIN {
      printf "%-8s %-8s %8.3f %8.3f %8.3f %8.1f %8.2f\n", n, name, w, u, s, r / 1024, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

#!/usr/bin/env bash
# Sorted lists benchmark. Generates a site of N posts in one folder, each
# listing the newest 5 posts of the folder by date
# ([PAGE_LIST folder="posts/" widget="card" sort="date" order="desc" limit="5"/]),
# and the same site with the lists unsorted (limit only), then runs `tamblo
# compile` on both, several times each, interleaved, on a Release build.
# Prints the medians of wall, user and system time and of peak RSS, and the
# ratio of the sorted site's wall time to the unsorted one's.
#
#   bench/sorted_list_bench.sh               # RUNS=3 SIZES="10000 20000" WORKERS=2
#   TAMBLO_BIN=/path/to/other/tamblo bench/sorted_list_bench.sh   # times another binary
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-3}
SIZES=${SIZES:-"10000 20000"}
WORKERS=${WORKERS:-2}
WORK=${BENCH_DIR:-/tmp/tamblo-sorted-list-bench}

bench_build runstat
TAMBLO=${TAMBLO_BIN:-$TAMBLO}

# listsite <folder> <posts> <sorted|plain>: the site; post i is dated i days
# after 2000-01-01 in a scrambled order, so that the sort has work to do.
listsite() {
  local dir=$1 n=$2 kind=$3
  mkdir -p "$dir/pages/posts" "$dir/templates" "$dir/widgets" "$dir/includes"
  printf '<html><body>[CONTENT]</body></html>\n' >"$dir/templates/base.tmpl"
  printf '<a href="[PAGE_URL]">[TITLE]</a>\n' >"$dir/widgets/card.tmpl"
  printf '{"parser": {"num_workers": %d}, "site": {"lists": true}}\n' "$WORKERS" >"$dir/config.json"
  local call='[PAGE_LIST folder="posts/" widget="card" limit="5"'
  [ "$kind" = sorted ] && call+=' sort="date" order="desc"'
  call+='/]'
  awk -v n="$n" -v dir="$dir" -v call="$call" 'BEGIN {
    for (i = 0; i < n; i++) {
      d = (i * 7919) % n
      y = 2000 + int(d / 336); m = 1 + int((d % 336) / 28); day = 1 + d % 28
      f = sprintf("%s/pages/posts/p%06d.html", dir, i)
      printf "[HEAD title=\"Post %d\" date=\"%04d-%02d-%02d\"/]\n[CONTENT]<p>Post %d</p>\n%s\n[/CONTENT]\n", i, y, m, day, i, call > f
      close(f)
    }
  }'
}

printf "%-8s %-8s %8s %8s %8s %8s %8s\n" posts lists wall_s user_s sys_s rss_MB x_plain
for n in $SIZES; do
  res=$(mktemp -d)
  for kind in sorted plain; do
    generated_site listsite "$WORK/$kind-$n" "$n" "$kind"
  done
  for r in $(seq "$RUNS"); do
    for kind in plain sorted; do
      (cd "$WORK/$kind-$n" && measure "$res/$kind" "$TAMBLO" compile)
    done
  done
  plainwall=$(cut -d' ' -f1 "$res/plain" | median)
  for kind in plain sorted; do
    read -r wall user sys rss < <(medians "$res/$kind")
    awk -v n="$n" -v name="$kind" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$plainwall" 'BEGIN {
      printf "%-8s %-8s %8.3f %8.3f %8.3f %8.1f %8.2f\n", n, name, w, u, s, r / 1024, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
done

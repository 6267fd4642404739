#!/usr/bin/env bash
# Taxonomies benchmark. Generates sites of N posts in 100 folders, each post
# with three tags from a pool of 200 (bench/tools/taggen.cpp: the posts show
# their tags, each folder's index lists its ten newest posts, a sitemap), and
# runs `tamblo compile` with the taxonomies on (a page per tag listing its
# posts newest first, an index of the tags) and off (the same site, lists and
# sitemap still on), and on with each tag's page split ten posts to a part
# (paged), several times each, interleaved, on a Release build.
# Prints the medians of wall, user and system time and of peak RSS, and the
# ratio of the wall time with tags to the one without.
#
#   bench/tags_bench.sh                  # RUNS=5 SIZES="10000 100000" WORKERS=2
#   RUNS=3 SIZES=10000 bench/tags_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZES=${SIZES:-"10000 100000"}
WORKERS=${WORKERS:-2}
FOLDERS=${FOLDERS:-100}
TAGS=${TAGS:-200}
WORK=${BENCH_DIR:-/tmp/tamblo-tags-bench}

bench_build taggen runstat

# tags on|paged|off: the "site" section's taxonomies; paged splits each tag's
# page ten posts to a part (pagination, per_page on the tag template).
tags() {
  case "$1" in
    on) sed -i -E 's/"site": \{[^}]*\}\}?/"site": {"lists": true, "sitemap": true, "taxonomies": {"tags": "tag"}}/' config.json ;;
    paged) sed -i -E 's/"site": \{[^}]*\}\}?/"site": {"lists": true, "sitemap": true, "pagination": true, "taxonomies": {"tags": "tag"}}/' config.json ;;
    *) sed -i -E 's/"site": \{[^}]*\}\}?/"site": {"lists": true, "sitemap": true}/' config.json ;;
  esac
  if [ "$1" = paged ]; then
    sed -i -E 's/\[TERM_PAGES widget="card"( per_page="10")?\/\]/[TERM_PAGES widget="card" per_page="10"\/]/' templates/tag.tmpl
  else
    sed -i -E 's/ per_page="10"//' templates/tag.tmpl
  fi
}

printf "%-8s %-10s %8s %8s %8s %8s %8s\n" pages tags wall_s user_s sys_s rss_MB x_off
for n in $SIZES; do
  dir=$WORK/site-$n
  generated_site "$TAGGEN" "$dir" "$n" "$FOLDERS" "$TAGS"
  cd "$dir"
  sed -i -E "s/\"num_workers\": *[0-9-]+/\"num_workers\": $WORKERS/" config.json
  res=$(mktemp -d)
  tags on; "$TAMBLO" compile >/dev/null; tags off; "$TAMBLO" compile >/dev/null
  for r in $(seq "$RUNS"); do
    tags off; measure "$res/off" "$TAMBLO" compile
    tags on; measure "$res/on" "$TAMBLO" compile
    tags paged; measure "$res/paged" "$TAMBLO" compile
  done
  offwall=$(cut -d' ' -f1 "$res/off" | median)
  for v in off on paged; do
    read -r wall user sys rss < <(medians "$res/$v")
    awk -v n="$n" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$offwall" 'BEGIN {
      printf "%-8s %-10s %8.3f %8.3f %8.3f %8.1f %8.2f\n", n, name, w, u, s, r / 1024, (f > 0 ? w / f : 0) }'
  done
  rm -rf "$res"
  cd - >/dev/null
done

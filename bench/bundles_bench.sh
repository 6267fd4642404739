#!/usr/bin/env bash
# Cost of the files beside their page ("site": {"bundles": true}). Generates a
# site of 10,000 pages and runs `tamblo compile`, interleaved, several times
# each, on a Release build:
#   off       the site as generated, without the key;
#   on        the same with the key (no file beside a page: the walk must not
#             get slower);
#   bundles   with the key, and a 2 KB file beside every page;
#   includes  without it, the same files below includes/ instead.
# Prints the medians of wall, user and system time and peak RSS, and the wall
# time against "off" (and, for bundles, against includes).
#
#   bench/bundles_bench.sh               # RUNS=5 SIZE=10000
#   RUNS=9 bench/bundles_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZE=${SIZE:-10000}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}

bench_build sitegen runstat

# key on|off: the config without or with "site": {"bundles": true}.
key() {
  sed -i -E '/"site":/d' config.json
  if [ "$1" = on ]; then sed -i -E 's/^  "globals": (.*)$/  "site": {"bundles": true},\n  "globals": \1/' config.json; fi
}

base=$WORK/bundles-$SIZE
generated_site "$SITEGEN" "$base" "$SIZE"
# The same site with a file beside every page, and with those files as includes.
for v in plain files includes; do rm -rf "$WORK/bundles-$v"; cp -r "$base" "$WORK/bundles-$v"; done
(cd "$WORK/bundles-files/pages" && find . -name '*.html' | while read -r f; do
  head -c 2000 /dev/urandom >"${f%.html}.png"
done)
(cd "$WORK/bundles-files/pages" && find . -name '*.png' | while read -r f; do
  mkdir -p "$WORK/bundles-includes/includes/$(dirname "$f")"
  cp "$f" "$WORK/bundles-includes/includes/$f"
done)
(cd "$WORK/bundles-files" && key on)

res=$(mktemp -d)
run() {  # run <name> <folder> on|off
  (cd "$2" && key "$3" && "$RUNSTAT" "$TAMBLO" compile >>"$res/$1") || { echo "failed: $1" >&2; exit 1; }
}
for v in off on bundles includes; do : >"$res/$v"; done
for r in $(seq 0 "$RUNS"); do
  run off "$WORK/bundles-plain" off
  run on "$WORK/bundles-plain" on
  run bundles "$WORK/bundles-files" on
  run includes "$WORK/bundles-includes" off
  # The first round warms the caches and is not counted.
  if [ "$r" = 0 ]; then for v in off on bundles includes; do : >"$res/$v"; done; fi
done
[ "$(find "$WORK/bundles-files/dist" -name '*.png' | wc -l)" = "$SIZE" ] || { echo "bundle files missing" >&2; exit 1; }

off=$(cut -d' ' -f1 "$res/off" | median)
inc=$(cut -d' ' -f1 "$res/includes" | median)
printf "%-8s %-9s %8s %8s %8s %8s %8s %8s\n" pages run wall_s user_s sys_s rss_MiB x_off x_incl
for v in off on bundles includes; do
  read -r wall user sys rss < <(medians "$res/$v")
  awk -v n="$SIZE" -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v o="$off" -v i="$inc" \
    'BEGIN { printf "%-8s %-9s %8.3f %8.3f %8.3f %8.1f %8.3f %8.3f\n", n, name, w, u, s, r / 1024, w / o, w / i }'
done
rm -rf "$res" "$WORK/bundles-plain" "$WORK/bundles-files" "$WORK/bundles-includes"

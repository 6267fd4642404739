#!/usr/bin/env bash
# Source reads benchmark. Counts the file-opening and closing system calls of
# one `tamblo compile` (one worker) of a generated site of 10,000 pages, with
# `strace -c -f`, beside those of the one-thread floor (bench/tools/floor.cpp,
# which opens each page and each output once), and times the copy of a sparse
# bundle file of 10 GB (nothing on disk) with its size on disk after. With
# OLD=<another tamblo binary>, the same counts for it too, for a before and
# after.
#
#   bench/source_reads_bench.sh
#   PAGES=10000 OLD=/tmp/old/tamblo bench/source_reads_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PAGES=${PAGES:-10000}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}
OLD=${OLD:-}

command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
bench_build sitegen floor

site=$WORK/site-$PAGES
generated_site "$SITEGEN" "$site" "$PAGES"
cd "$site"
sed -i -E 's/"num_workers": *[0-9-]+/"num_workers": 1/' config.json

# counts <cmd...>: "openat openat2 close" calls of one run of cmd.
counts() {
  local out
  out=$(mktemp)
  strace -c -f -o "$out" "$@" >/dev/null 2>&1
  for call in openat openat2 close; do
    awk -v c="$call" '$NF == c { print $4; found = 1 } END { if (!found) print 0 }' "$out"
  done | paste -sd' '
  rm -f "$out"
}

printf "%-22s %9s %9s %9s\n" "$PAGES pages" openat openat2 close
"$FLOOR" >/dev/null
printf "%-22s %9s %9s %9s\n" floor $(counts "$FLOOR")
"$TAMBLO" compile >/dev/null
printf "%-22s %9s %9s %9s\n" "tamblo, 1 worker" $(counts "$TAMBLO" compile)
if [ -n "$OLD" ]; then
  "$OLD" compile >/dev/null
  printf "%-22s %9s %9s %9s\n" "OLD, 1 worker" $(counts "$OLD" compile)
fi

# A sparse bundle file: 10 GB of holes with 4 bytes at its end.
sparse=$(mktemp -d)
(cd "$sparse" && "$TAMBLO" install >/dev/null 2>&1)
truncate -s 10G "$sparse/pages/blog/disk.img"
printf 'data' | dd of="$sparse/pages/blog/disk.img" bs=1 seek=$((10 * 1024 * 1024 * 1024 - 4)) conv=notrunc status=none
start=$(now_ms)
(cd "$sparse" && "$TAMBLO" compile >/dev/null 2>&1) || true
took=$(($(now_ms) - start))
printf "sparse 10 GB bundle: compile %d ms, copy %s on disk (source %s)\n" "$took" \
  "$(du -h "$sparse/dist/blog/disk.img" | cut -f1)" "$(du -h "$sparse/pages/blog/disk.img" | cut -f1)"
rm -rf "$sparse"

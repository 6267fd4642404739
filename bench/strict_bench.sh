#!/usr/bin/env bash
# Cost of the strict build (diagnostics and the local link check). Generates a
# site of 10,000 pages, each linking to five others, and runs `tamblo compile`
# with "strict" off and on, interleaved, several times each, on a Release
# build; then one strict build of 100,000 pages for its peak RSS. Prints the
# medians of wall, user and system time and peak RSS, and the strict build's
# wall time against the plain one's.
#
#   bench/strict_bench.sh               # RUNS=5 SIZE=10000 BIG=100000
#   RUNS=3 BIG=0 bench/strict_bench.sh  # no 100,000-page run
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-5}
SIZE=${SIZE:-10000}
BIG=${BIG:-100000}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}

bench_build sitegen runstat

# A site of $1 pages with links, made once.
site() {
  local dir=$WORK/links-$1
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    "$SITEGEN" "$dir" "$1" links
    touch "$dir/.complete"
  fi
  echo "$dir"
}

# strict on|off: the config without or with "site": {"strict": true}.
strict() {
  sed -i -E '/"site":/d' config.json
  if [ "$1" = on ]; then sed -i -E 's/^  "globals": (.*)$/  "site": {"strict": true},\n  "globals": \1/' config.json; fi
}

measure() { local out=$1; shift; "$RUNSTAT" "$@" >>"$out" || true; }

# x_off: wall time against the plain build's; cpu_x_off: user and system
# time against the plain build's (the link check may run on a hardware
# thread the page workers leave idle, which the wall time does not show).
printf "%-8s %-11s %8s %8s %8s %8s %8s %9s\n" pages strict wall_s user_s sys_s rss_MiB x_off cpu_x_off
cd "$(site "$SIZE")"
res=$(mktemp -d)
strict off; "$TAMBLO" compile >/dev/null 2>&1
strict on; "$TAMBLO" compile >/dev/null 2>&1
for r in $(seq "$RUNS"); do
  strict off; measure "$res/off" "$TAMBLO" compile
  strict on; measure "$res/on" "$TAMBLO" compile
done
off=$(cut -d' ' -f1 "$res/off" | median)
offcpu=$(awk '{print $2 + $3}' "$res/off" | median)
for v in off on; do
  awk -v n="$SIZE" -v name="$v" -v o="$off" -v oc="$offcpu" -v c="$(awk '{print $2 + $3}' "$res/$v" | median)" \
    -v w="$(cut -d' ' -f1 "$res/$v" | median)" -v u="$(cut -d' ' -f2 "$res/$v" | median)" \
    -v s="$(cut -d' ' -f3 "$res/$v" | median)" -v r="$(cut -d' ' -f4 "$res/$v" | median)" \
    'BEGIN { printf "%-8s %-11s %8.3f %8.3f %8.3f %8.1f %8.3f %9.3f\n", n, name, w, u, s, r / 1024, w / o, c / oc }'
done
strict off
rm -rf "$res"
if [ "$BIG" -gt 0 ]; then
  cd "$(site "$BIG")"
  strict on
  read -r w u s r < <("$RUNSTAT" "$TAMBLO" compile || true)
  printf "%-8s %-11s %8.3f %8.3f %8.3f %8.1f\n" "$BIG" on "$w" "$u" "$s" "$(awk -v r="$r" 'BEGIN {print r / 1024}')"
  strict off
fi

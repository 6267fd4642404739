#!/usr/bin/env bash
# Start-up of `tamblo watch` with the "watch" section (the starter's settings):
# from the command to the first page served, on a generated site. Two cases:
# no dist/ at all (the site is built at start and requests wait for it), and a
# restart over an existing dist/ (the old site is served while the new one is
# built). Also the moment the address is printed. Prints each run and the
# medians.
#
#   bench/startup_latency.sh                      # PAGES=10000 RUNS=5
#   PAGES=1000 RUNS=3 BENCH_DIR=/tmp/s bench/startup_latency.sh
#   TAMBLO=build/tamblo SITEGEN=build/bench/sitegen bench/startup_latency.sh   # binaries already built
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PAGES=${PAGES:-10000}
RUNS=${RUNS:-5}
WORK=${BENCH_DIR:-/tmp/tamblo-startup-bench}
command -v curl >/dev/null || { echo "needs curl (Debian package: curl)" >&2; exit 1; }

[[ -n ${TAMBLO:-} && -n ${SITEGEN:-} ]] || bench_build sitegen
TAMBLO=$(realpath "$TAMBLO")
SITEGEN=$(realpath "$SITEGEN")

PORT=${PORT:-$(free_port)}
URL=http://127.0.0.1:$PORT
new_site "$WORK" "$PAGES" one-template
cd "$WORK"
sed -i -E "s/\"parser\": *\{/\"parser\": {\"port_number\": \"$PORT\", /; s/\"watch\": *\{[^}]*\}, *//" config.json
sed -i -E 's/^\{/{"watch": {"live_reload": true, "incremental": true, "host": "127.0.0.1", "quiet_ms": 100},/' config.json
PAGE=section00/page000000.html

# one_start <label>: starts watch, prints the milliseconds to the address line
# and to the first 200 answer for PAGE, then stops it.
one_start() {
  local start out=$WORK/.out addr=- first=-
  start=$(now_ms)
  "$TAMBLO" watch >"$out" 2>&1 &
  local pid=$!
  for _ in $(seq 30000); do
    [[ $addr == - ]] && grep -q '^Serving' "$out" && addr=$(($(now_ms) - start))
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 "$URL/$PAGE" 2>/dev/null || true)
    if [[ $code == 200 ]]; then first=$(($(now_ms) - start)); break; fi
    sleep 0.01
  done
  [[ $addr == - ]] && grep -q '^Serving' "$out" && addr=$(($(now_ms) - start))
  # Let the first build end before the next start.
  for _ in $(seq 6000); do grep -q 'Built the site' "$out" && break; sleep 0.02; done
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$addr $first"
}

declare -A A=() F=()
printf "%s pages\n%-8s %-14s %12s %14s\n" "$PAGES" run case address_ms first_page_ms
for r in $(seq "$RUNS"); do
  for c in no-dist restart; do
    [[ $c == no-dist ]] && rm -rf dist .dist.staging*
    read -r a f < <(one_start "$c")
    A[$c]+="$a "; F[$c]+="$f "
    printf "%-8s %-14s %12s %14s\n" "$r" "$c" "$a" "$f"
  done
done
for c in no-dist restart; do
  printf "%-8s %-14s %12s %14s\n" median "$c" "$(tr ' ' '\n' <<<"${A[$c]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${F[$c]}" | grep . | median)"
done
start=$(now_ms); "$TAMBLO" compile; echo "for scale: tamblo compile of the same site: $(($(now_ms) - start)) ms"

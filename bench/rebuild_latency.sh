#!/usr/bin/env bash
# Rebuild latency of `tamblo watch`: from saving one page of a generated site
# (10,000 pages by default) to the development server answering with the new
# page. Each run saves the last page in build order (so the whole site is
# rebuilt before it is served) and then the first one (served as soon as the
# rebuild has emptied the output folder and compiled it), and polls the server
# every 20 ms until the page carries the run's marker. The 500 ms quiet period
# of the watcher is part of both figures. Prints each run and the medians.
#
#   bench/rebuild_latency.sh                    # PAGES=10000 RUNS=5
#   PAGES=1000 RUNS=3 BENCH_DIR=/tmp/r bench/rebuild_latency.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PAGES=${PAGES:-10000}
RUNS=${RUNS:-5}
WORK=${BENCH_DIR:-/tmp/tamblo-rebuild-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-release}
command -v curl >/dev/null || { echo "needs curl (Debian package: curl)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLO_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 tamblo sitegen >/dev/null
TAMBLO=$BUILD/tamblo
SITEGEN=$(find "$BUILD/bench" -maxdepth 2 -type f -name sitegen | head -1)

# A port that is free now: bind to port 0 and read what the kernel chose.
PORT=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}

rm -rf "$WORK"
mkdir -p "$WORK"
"$SITEGEN" "$WORK" "$PAGES"
cd "$WORK"
sed -i -E "s/\"parser\": *\{/\"parser\": {\"port_number\": \"$PORT\", /" config.json
"$TAMBLO" compile

LAST=$(printf 'section%02d/page%06d.html' $(((PAGES - 1) % 20)) $((PAGES - 1)))
FIRST=section00/page000000.html
URL=http://127.0.0.1:$PORT

"$TAMBLO" watch >/dev/null 2>&1 &
WATCH_PID=$!
trap 'kill $WATCH_PID 2>/dev/null; wait $WATCH_PID 2>/dev/null || true' EXIT

# served <page> <text>: the server answers page with text in it. (The body is
# read whole first: grep -q ending early would fail curl under pipefail.)
served() {
  local body
  body=$(curl -s --max-time 2 "$URL/$1" 2>/dev/null) || return 1
  [[ $body == *"$2"* ]]
}
for _ in $(seq 500); do served "$FIRST" "<html" && break; sleep 0.02; done
served "$FIRST" "<html" || { echo "tamblo watch does not answer on $URL" >&2; exit 1; }

now_ms() { date +%s%3N; }

# save_and_wait <page>: saves page with a new marker and prints the
# milliseconds until the server answers with it.
save_and_wait() {
  local page=$1 marker start
  marker="marker-$RANDOM-$(now_ms)"
  start=$(now_ms)
  printf '[HEAD title="Edited"/]\n[CONTENT]<p>%s</p>[/CONTENT]\n' "$marker" >"pages/$page.tmp"
  mv "pages/$page.tmp" "pages/$page"
  for _ in $(seq 3000); do
    served "$page" "$marker" && { echo $(($(now_ms) - start)); return; }
    sleep 0.02
  done
  echo "timeout waiting for $page" >&2
  exit 1
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

LASTS=$(mktemp)
FIRSTS=$(mktemp)
printf "%-5s %16s %17s\n" run last_page_ms first_page_ms
for r in $(seq "$RUNS"); do
  l=$(save_and_wait "$LAST")
  sleep 1
  f=$(save_and_wait "$FIRST")
  # Let that rebuild finish (the last page is back) before the next run.
  for _ in $(seq 3000); do served "$LAST" "<html" && break; sleep 0.02; done
  sleep 1
  echo "$l" >>"$LASTS"
  echo "$f" >>"$FIRSTS"
  printf "%-5s %16s %17s\n" "$r" "$l" "$f"
done
printf "%-5s %16s %17s\n" median "$(median <"$LASTS")" "$(median <"$FIRSTS")"
echo "pages: $PAGES, quiet period 500 ms included"
rm -f "$LASTS" "$FIRSTS"

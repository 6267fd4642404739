#!/usr/bin/env bash
# Memory of `tamblo watch` serving a generated site of PAGES pages in 20
# folders: the build at start, then ASKS different pages asked for over HTTP
# (each held by the server's file cache). Prints the peak and the current
# resident memory of the process.
#
#   bench/watch_memory.sh               # PAGES=100000 ASKS=2000
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PAGES=${PAGES:-100000}
ASKS=${ASKS:-2000}
WORK=${BENCH_DIR:-/tmp/tamblo-bench}

bench_build sitegen runstat
site=$WORK/watch-$PAGES
generated_site "$SITEGEN" "$site" "$PAGES"
cd "$site"
port=$(free_port)
python3 - "$port" <<'PY'
import json, sys
c = json.load(open("config.json"))
c["watch"] = {"host": "127.0.0.1"}
c["parser"]["port_number"] = sys.argv[1]
json.dump(c, open("config.json", "w"), indent=2)
PY
rm -rf dist logs
"$TAMBLO" watch > watch.out 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 600); do grep -q "Built the site in" watch.out && break; sleep 0.2; done
grep "Built the site in" watch.out
URL=http://127.0.0.1:$port
for i in $(seq 0 $((ASKS - 1))); do
  printf -v page "section%02d/page%06d.html" $((i % 20)) "$i"
  printf 'url = "%s"\noutput = "/dev/null"\n' "$URL/$page"
done > asks.txt
ok=$(curl -s -K asks.txt -w "%{http_code}\n" | grep -c "^200$" || true)
echo "$ok of $ASKS pages answered 200"
echo "load: $(uptime)"
awk '/^VmHWM|^VmRSS/ {printf "%s %.1f MB\n", $1, $2 / 1024}' "/proc/$pid/status"

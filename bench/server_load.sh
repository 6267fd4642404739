#!/usr/bin/env bash
# Load benchmark of the development server (`tamblo watch`) beside nginx on the
# same folder: a starter-sized page and a 1 MB file, each under 64 keep-alive
# connections for 10 s with wrk, both servers pinned to the same cores (CORES)
# and wrk to others (WRK_CORES), in ROUNDS interleaved rounds. Prints
# requests/s, errors and timeouts, and latency percentiles of every run, then
# the median requests/s of each and the ratio to nginx's; the goal is at
# least nginx's requests/s on both files with no errors. With BASE set to
# another tamblo binary, it is run the same way beside them (a before and
# after). Then 10,000 idle connections are held open while another client
# keeps asking for the page: its worst answer (goal under 50 ms), the
# server's thread count before and after (goal unchanged) and its resident
# memory (goal under 100 MB). Not a test: run it by hand.
#
# Usage: bench/server_load.sh [path/to/tamblo]   (default build/tamblo)
# Environment: DURATION (10s), CONNECTIONS (64), THREADS (2), IDLE (10000),
# ROUNDS (3), CORES (0-5), WRK_CORES (6-7), BASE (unset).
set -euo pipefail
cd "$(dirname "$0")/.."
TAMBLO=$(realpath "${1:-build/tamblo}")
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}
IDLE=${IDLE:-10000}
ROUNDS=${ROUNDS:-3}
CORES=${CORES:-0-5}
WRK_CORES=${WRK_CORES:-6-7}
BASE=${BASE:-}
[ -n "$BASE" ] && BASE=$(realpath "$BASE")
# How many cores CORES names, for nginx's workers.
NCORES=$(python3 -c 'import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += int(b or a) - int(a) + 1
print(n)' "$CORES")

[ -x "$TAMBLO" ] || { echo "no tamblo binary at $TAMBLO (build first)" >&2; exit 2; }

# wrk and nginx are for this script only, installed when missing.
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  # Keep the package from starting a system nginx on port 80.
  guard=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    guard=1
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  [ -n "$guard" ] && $SUDO rm -f /usr/sbin/policy-rc.d
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# A port nobody answers on (the servers bind it right after).
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
}

wait_port() {
  local pid=$1 port=$2 i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

WORK=$(mktemp -d)
chmod 755 "$WORK"
TAMBLO_PID=""
NGINX_PID=""
BASE_PID=""
cleanup() {
  set +e
  [ -n "$TAMBLO_PID" ] && kill "$TAMBLO_PID" 2>/dev/null
  [ -n "$BASE_PID" ] && kill "$BASE_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The site: a starter-like page of about 3 KB and a 1 MB file.
SITE=$WORK/site
mkdir -p "$SITE/dist" "$SITE/pages" "$SITE/templates" "$SITE/widgets" "$SITE/includes"
{
  cat <<'HTML'
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Welcome to your new site</title>
  <meta name="description" content="A static site built from pages, templates and widgets">
  <meta name="keywords" content="static, site, generator">
  <link rel="stylesheet" href="/assets/css/style.css">
</head>
<body>
  <header class="site-header">
    <nav class="sidebar">
      <ul>
        <li><a href="/">Home</a></li>
        <li><a href="/custom.html">A custom page</a></li>
        <li><a href="/blog/">Blog</a></li>
      </ul>
    </nav>
  </header>
  <main class="content">
HTML
  for i in 1 2 3 4 5 6 7 8; do
    cat <<HTML
    <section id="part-$i">
      <h2>Section $i</h2>
      <p>Pages are written with bracket shortcodes; widgets are small reusable
      pieces and templates give the layout of the whole page. Save a page and
      the site is rebuilt half a second later.</p>
    </section>
HTML
  done
  cat <<'HTML'
    <button class="button" type="button">Get started</button>
  </main>
  <footer><p>Made with tamblo.</p></footer>
</body>
</html>
HTML
} > "$SITE/dist/index.html"
head -c 1048576 /dev/urandom > "$SITE/dist/big.bin"
chmod -R a+rX "$SITE"

TAMBLO_PORT=$(free_port)
NGINX_PORT=$(free_port)
while [ "$NGINX_PORT" = "$TAMBLO_PORT" ]; do NGINX_PORT=$(free_port); done
printf '{"parser": {"port_number": "%s"}}\n' "$TAMBLO_PORT" > "$SITE/config.json"

(cd "$SITE" && exec taskset -c "$CORES" "$TAMBLO" watch) > "$WORK/tamblo.out" 2>&1 &
TAMBLO_PID=$!
if ! wait_port "$TAMBLO_PID" "$TAMBLO_PORT"; then
  echo "tamblo watch did not start serving on port $TAMBLO_PORT:" >&2
  cat "$WORK/tamblo.out" "$SITE/logs/"* 2>/dev/null >&2 || true
  exit 1
fi
SERVERS="tamblo nginx"
if [ -n "$BASE" ]; then
  # The other binary serves a copy of the site, on a port of its own.
  BASE_PORT=$(free_port)
  while [ "$BASE_PORT" = "$TAMBLO_PORT" ]; do BASE_PORT=$(free_port); done
  cp -r "$SITE" "$WORK/base-site"
  printf '{"parser": {"port_number": "%s"}}\n' "$BASE_PORT" > "$WORK/base-site/config.json"
  (cd "$WORK/base-site" && exec taskset -c "$CORES" "$BASE" watch) > "$WORK/base.out" 2>&1 &
  BASE_PID=$!
  wait_port "$BASE_PID" "$BASE_PORT" || { echo "$BASE watch did not start serving" >&2; exit 1; }
  SERVERS="tamblo base nginx"
fi

mkdir -p "$WORK/nginx"
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes $NCORES;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $SITE/dist;
    index index.html;
  }
}
CONF
taskset -c "$CORES" "$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' 2> "$WORK/nginx/start.log" &
NGINX_PID=$!
if ! wait_port "$NGINX_PID" "$NGINX_PORT"; then
  echo "nginx did not start:" >&2
  cat "$WORK/nginx/start.log" "$WORK/nginx/error.log" 2>/dev/null >&2 || true
  exit 1
fi

# One wrk run; prints "req/s errors timeouts non2xx p50 p99".
measure() {
  local url=$1 out
  out=$(taskset -c "$WRK_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$url")
  echo "$out" > "$WORK/wrk-$(date +%s%N).txt"
  local rps errors timeouts non2xx p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8}' <<<"$out")
  timeouts=$(awk '/Socket errors:/ {print $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  p50=$(awk '/^ +50%/ {print $2}' <<<"$out")
  p99=$(awk '/^ +99%/ {print $2}' <<<"$out")
  echo "${rps:-0} ${errors:-0} ${timeouts:-0} ${non2xx:-0} ${p50:-?} ${p99:-?}"
}

echo "load: $(uptime)"
printf '%-8s %-14s %5s %12s %8s %9s %8s %9s %9s\n' server file round "req/s" errors timeouts non-2xx p50 p99
declare -A RPS
status=0
for round in $(seq "$ROUNDS"); do
  for file in "index.html:/" "1MB:/big.bin"; do
    label=${file%%:*}
    path=${file#*:}
    for srv in $SERVERS; do
      case $srv in tamblo) port=$TAMBLO_PORT ;; base) port=$BASE_PORT ;; nginx) port=$NGINX_PORT ;; esac
      read -r rps errors timeouts non2xx p50 p99 <<<"$(measure "http://127.0.0.1:$port$path")"
      RPS[$srv-$label]="${RPS[$srv-$label]:-} $rps"
      printf '%-8s %-14s %5s %12s %8s %9s %8s %9s %9s\n' "$srv" "$label" "$round" "$rps" "$errors" "$timeouts" "$non2xx" "$p50" "$p99"
      if [ "$srv" = tamblo ] && [ "$errors" != 0 -o "$timeouts" != 0 -o "$non2xx" != 0 ]; then status=1; fi
    done
  done
done
echo "load: $(uptime)"

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# The ratio of each round (the servers ran one after the other in it), and
# their median: steadier than the ratio of medians on a loaded machine.
for label in index.html 1MB; do
  read -ra theirs <<<"${RPS[nginx-$label]}"
  for srv in $SERVERS; do
    [ "$srv" = nginx ] && continue
    read -ra mine <<<"${RPS[$srv-$label]}"
    ratios=""
    for i in "${!mine[@]}"; do
      ratios+=" $(awk -v a="${mine[$i]}" -v b="${theirs[$i]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
    done
    ratio=$(median <<<"$ratios")
    echo "$srv/nginx requests/s on $label: median $ratio of rounds$ratios (goal >= 1.00)"
    [ "$srv" = tamblo ] && { awk -v r="$ratio" 'BEGIN { exit !(r >= 1.0) }' || status=1; }
  done
done

# Idle connections: both ends live in separate processes, each with its own
# descriptor limit (the server raises its own).
threads() { awk '/^Threads:/ {print $2}' "/proc/$TAMBLO_PID/status"; }
before_threads=$(threads)
ulimit -n "$(ulimit -Hn)"
read -r held worst p50 after_threads rss <<<"$(python3 - "$TAMBLO_PORT" "$IDLE" "$TAMBLO_PID" <<'PY'
import socket, sys, time
port, idle, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def status(field):
    for line in open("/proc/%s/status" % pid):
        if line.startswith(field + ":"):
            return line.split()[1]
crowd = []
for _ in range(idle):
    s = socket.socket()
    s.connect(("127.0.0.1", port))
    crowd.append(s)
time.sleep(1)
times = []
for _ in range(200):
    began = time.monotonic()
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    while c.recv(65536):
        pass
    c.close()
    times.append((time.monotonic() - began) * 1000)
    time.sleep(0.02)
held = 0
for s in crowd:
    s.setblocking(False)
    try:
        held += 0 if s.recv(1) == b"" else 1
    except BlockingIOError:
        held += 1
times.sort()
print(held, "%.1f" % times[-1], "%.1f" % times[len(times) // 2], status("Threads"),
      "%.1f" % (int(status("VmRSS")) / 1024))
PY
)"
echo "idle connections held open: $held of $IDLE; meanwhile worst answer ${worst} ms (median ${p50} ms, goal worst < 50)"
echo "server threads: $before_threads before, $after_threads with the crowd (goal unchanged); resident memory ${rss} MB (goal < 100)"
awk -v w="$worst" 'BEGIN { exit !(w < 50) }' || status=1
[ "$before_threads" = "$after_threads" ] || status=1
awk -v r="$rss" 'BEGIN { exit !(r < 100) }' || status=1
kill -0 "$TAMBLO_PID" 2>/dev/null || { echo "tamblo watch died during the run" >&2; status=1; }
[ $status -eq 0 ] && echo "goals met" || echo "goals missed"
exit $status

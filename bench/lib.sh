# The preamble and helpers shared by the benchmark scripts of bench/, sourced
# by each right after `set -euo pipefail`. Sets ROOT (the repository) and
# BUILD (the Release build folder: $BENCH_BUILD, or build-release).

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-release}

# bench_build <tool...>: configures $BUILD as a Release build with the
# benchmarks and builds tamblo and the named tools of bench/tools. Sets TAMBLO
# to the program and, for each tool, the variable of its name in capitals
# (sitegen: SITEGEN) to its path.
bench_build() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLO_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j2 tamblo "$@" >/dev/null
  TAMBLO=$BUILD/tamblo
  local tool
  for tool in "$@"; do
    printf -v "${tool^^}" '%s' "$(find "$BUILD/bench" -maxdepth 2 -type f -name "$tool" | head -1)"
  done
}

now_ms() { date +%s%3N; }

# median: the median of the numbers read, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# medians <file>: "wall user system rss_kb", each the median of its column in
# the runstat lines of file.
medians() {
  local col
  for col in 1 2 3 4; do cut -d' ' -f"$col" "$1" | median; done | paste -sd' '
}

# measure <file> <cmd...>: appends "wall user system rss_kb" of one run of cmd
# (bench/tools/runstat.cpp) to file; a failed run stops the benchmark.
measure() {
  local out=$1; shift
  "$RUNSTAT" "$@" >>"$out" || { echo "failed: $*" >&2; exit 1; }
}

# generated_site <generator> <folder> <arg...>: runs the generator with the
# folder and the args once; a later run keeps the site (a whole one is marked
# by <folder>/.complete).
generated_site() {
  local gen=$1 dir=$2
  shift
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    "$gen" "$@"
    touch "$dir/.complete"
  fi
}

# new_site <folder> <arg...>: generates a site afresh into folder with
# sitegen and the args (what the folder held goes).
new_site() { rm -rf "$1"; mkdir -p "$1"; "$SITEGEN" "$@"; }

# free_port: a TCP port of 127.0.0.1 that nothing listens on now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# served <page> <text>: the server at $URL answers page with text in it. (The
# body is read whole first: grep -q ending early would fail curl under
# pipefail.)
served() {
  local body
  body=$(curl -s --max-time 5 "$URL/$1" 2>/dev/null) || return 1
  [[ $body == *"$2"* ]]
}

#!/usr/bin/env bash
# Rebuild latency of `tamblo watch`: from saving a source file of a generated
# site to the development server answering with the result, in full and in
# incremental mode ("watch": {"incremental": true} in config.json). Four saves
# per run: the first page and the last page in build order, a widget called by
# 1% of the pages, and the template every page uses. The 500 ms quiet period is
# part of every figure. Meanwhile a client asks for existing pages all the
# time and counts every answer that is not 200; the resident memory of `watch`
# is read at the end of each mode. Prints each run and the medians.
#
#   bench/rebuild_latency.sh                              # SIZES="10000 100000" MODES="full incremental" RUNS=3
#   SIZES=1000 MODES=incremental RUNS=3 BENCH_DIR=/tmp/r bench/rebuild_latency.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SIZES=${SIZES:-${PAGES:-"10000 100000"}}
MODES=${MODES:-"full incremental"}
RUNS=${RUNS:-3}
WORK=${BENCH_DIR:-/tmp/tamblo-rebuild-bench}
command -v curl >/dev/null || { echo "needs curl (Debian package: curl)" >&2; exit 1; }

bench_build sitegen

page_of() { printf 'section%02d/page%06d.html' $(($1 % 20)) "$1"; }

# wait_for <page> <text> <start>: prints the milliseconds from start until the
# server answers page with text.
wait_for() {
  for _ in $(seq 12000); do
    served "$1" "$2" && { echo $(($(now_ms) - $3)); return; }
    sleep 0.02
  done
  echo "timeout waiting for $1" >&2
  exit 1
}

# The saves: each writes a new marker into a source file beside it and renames
# it into place, as editors do, then waits for the page that shows it.
save_page() {
  local page=$1 marker="marker-$RANDOM-$(now_ms)" start
  start=$(now_ms)
  printf '[HEAD title="Edited"/]\n[CONTENT]<p>%s</p>[/CONTENT]\n' "$marker" >"pages/$page.new"
  mv "pages/$page.new" "pages/$page"
  wait_for "$page" "$marker" "$start"
}
save_source() {  # save_source <file> <page that shows it>
  local file=$1 page=$2 marker="marker-$RANDOM-$(now_ms)" start
  start=$(now_ms)
  { cat "$file.orig"; printf '<!-- %s -->' "$marker"; } >"$file.new"
  mv "$file.new" "$file"
  wait_for "$page" "$marker" "$start"
}

# poll_pages <file>: asks for existing pages until killed; one line per answer
# that is not 200.
poll_pages() {
  local pages=("$@")
  local out=${pages[0]}
  pages=("${pages[@]:1}")
  while :; do
    for p in "${pages[@]}"; do
      code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$URL/$p" || echo 000)
      [[ $code == 200 ]] || echo "$code $p" >>"$out"
    done
  done
}

SUMMARY=$(mktemp)
for PAGES in $SIZES; do
  PORT=${PORT:-$(free_port)}
  URL=http://127.0.0.1:$PORT
  new_site "$WORK" "$PAGES" one-template
  cd "$WORK"
  cp templates/base.tmpl templates/base.tmpl.orig
  cp widgets/badge.tmpl widgets/badge.tmpl.orig
  FIRST=$(page_of 0)
  LAST=$(page_of $((PAGES - 1)))
  RARE=$(page_of $(((PAGES - 1) / 100 * 100)))  # the last page that calls the badge
  start=$(now_ms)
  "$TAMBLO" compile
  COMPILE_MS=$(($(now_ms) - start))
  for MODE in $MODES; do
    incremental=false
    [[ $MODE == incremental ]] && incremental=true
    sed -i -E "s/\"parser\": *\{/\"parser\": {\"port_number\": \"$PORT\", /; s/\"watch\": *\{[^}]*\}, *//" config.json
    sed -i -E "s/^\{/{\"watch\": {\"incremental\": $incremental},/" config.json
    "$TAMBLO" watch >/dev/null 2>&1 &
    WATCH_PID=$!
    trap 'kill $WATCH_PID $POLL_PID 2>/dev/null; wait $WATCH_PID 2>/dev/null || true' EXIT
    POLL_PID=
    for _ in $(seq 500); do served "$FIRST" "<html" && break; sleep 0.02; done
    served "$FIRST" "<html" || { echo "tamblo watch does not answer on $URL" >&2; exit 1; }
    BAD=$(mktemp)
    poll_pages "$BAD" "$LAST" "$(page_of $((PAGES / 2)))" "$(page_of 1)" &
    POLL_PID=$!
    declare -A T=()
    printf "\n%s pages, %s mode\n%-5s %10s %10s %10s %12s\n" "$PAGES" "$MODE" run first_ms last_ms widget_ms template_ms
    for r in $(seq "$RUNS"); do
      # The first save in full mode and the first of all in incremental mode
      # (which records the pages) are full rebuilds: let one pass first.
      if [[ $r == 1 ]]; then save_page "$(page_of 2)" >/dev/null; sleep 1; fi
      f=$(save_page "$FIRST"); sleep 1
      l=$(save_page "$LAST"); sleep 1
      w=$(save_source widgets/badge.tmpl "$RARE"); sleep 1
      t=$(save_source templates/base.tmpl "$LAST"); sleep 1
      # The template's rebuild may still write other pages: let it end.
      for _ in $(seq 600); do served "$FIRST" "$(tail -c 40 templates/base.tmpl)" && break; sleep 0.05; done
      sleep 1
      T[f]+="$f "; T[l]+="$l "; T[w]+="$w "; T[t]+="$t "
      printf "%-5s %10s %10s %10s %12s\n" "$r" "$f" "$l" "$w" "$t"
    done
    mf=$(tr ' ' '\n' <<<"${T[f]}" | grep . | median); ml=$(tr ' ' '\n' <<<"${T[l]}" | grep . | median)
    mw=$(tr ' ' '\n' <<<"${T[w]}" | grep . | median); mt=$(tr ' ' '\n' <<<"${T[t]}" | grep . | median)
    printf "%-5s %10s %10s %10s %12s\n" median "$mf" "$ml" "$mw" "$mt"
    kill "$POLL_PID" 2>/dev/null; wait "$POLL_PID" 2>/dev/null || true
    rss=$(awk '/VmRSS/ {print $2}' /proc/$WATCH_PID/status)
    hwm=$(awk '/VmHWM/ {print $2}' /proc/$WATCH_PID/status)
    kill "$WATCH_PID"; wait "$WATCH_PID" 2>/dev/null || true
    non200=$(wc -l <"$BAD")
    echo "non-200 answers for existing pages: $non200; watch resident: ${rss} kB now, ${hwm} kB peak; compile: ${COMPILE_MS} ms"
    echo "$PAGES $MODE first=$mf last=$ml widget=$mw template=$mt non200=$non200 rss_kB=$rss peak_kB=$hwm compile_ms=$COMPILE_MS" >>"$SUMMARY"
    rm -f "$BAD"
    unset T
  done
  cd /
done
echo
echo "summary (medians in ms, 500 ms quiet period included):"
cat "$SUMMARY"
rm -f "$SUMMARY"

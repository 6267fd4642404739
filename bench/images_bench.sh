#!/usr/bin/env bash
# Pictures benchmark. Generates COUNT photo-like JPEGs of 3000x2000 with the
# picture library (bench/tools/imagebench.cpp gen), then makes each one's
# copies at three widths in JPEG and in WebP three ways, interleaved, each on
# the same cores (taskset -c CORES) with WORKERS at once and one thread per
# picture:
#   tamblo   tamblo's images::Cache over an empty cache folder (imagebench run)
#   vips     vipsthumbnail doing the same copies: one run per width and format,
#            over WORKERS shares of the pictures in parallel
#   cached   tamblo's again over the cache the last tamblo run left
#   site     the tamblo binary's compile of a site of COUNT pages, each showing
#            one of the pictures with [IMAGE] at the widths ("images" on,
#            num_workers WORKERS), over an empty .tamblo-cache/
#   rebuild  that compile again, nothing changed
# Prints the medians of wall, user and system time and of peak RSS (for vips,
# the largest single vipsthumbnail process), tamblo / vips, cached / tamblo,
# site / vips and rebuild / site.
#
#   bench/images_bench.sh                 # RUNS=3 COUNT=200 CORES=0-3 WORKERS=4
#   RUNS=1 COUNT=40 bench/images_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RUNS=${RUNS:-3}
COUNT=${COUNT:-200}
CORES=${CORES:-0-3}
WORKERS=${WORKERS:-4}
WIDTHS=${WIDTHS:-480,960,1600}
QUALITY=80
WORK=${BENCH_DIR:-/tmp/tamblo-images-bench}
command -v vipsthumbnail >/dev/null || { echo "needs vipsthumbnail (Debian libvips-tools)" >&2; exit 1; }

bench_build imagebench runstat

photos=$WORK/photos-$COUNT
if [ ! -f "$photos/.complete" ]; then
  rm -rf "$photos"
  "$IMAGEBENCH" gen "$photos" "$COUNT" 3000 2000
  touch "$photos/.complete"
fi
mapfile -t files < <(ls "$photos"/*.jpg)

# vips_share <out> <picture...>: what one worker of vipsthumbnail does.
cat >"$WORK/vips_share.sh" <<SH
#!/usr/bin/env bash
set -e
out=\$1; shift
for w in ${WIDTHS//,/ }; do
  vipsthumbnail "\$@" --size "\${w}x" -o "\$out/%s-\$w.jpg[Q=$QUALITY]"
  vipsthumbnail "\$@" --size "\${w}x" -o "\$out/%s-\$w.webp[Q=$QUALITY]"
done
SH
chmod +x "$WORK/vips_share.sh"
per=$(( (${#files[@]} + WORKERS - 1) / WORKERS ))

# The site: each page beside its picture (a hard link: a build reads no
# symbolic link below pages/).
site=$WORK/site-$COUNT
if [ ! -f "$site/.complete" ]; then
  rm -rf "$site"
  mkdir -p "$site/pages" "$site/templates"
  printf '{"parser": {"num_workers": %d}, "site": {"images": true}}\n' "$WORKERS" >"$site/config.json"
  echo '<main>[CONTENT]</main>' >"$site/templates/base.tmpl"
  for f in "${files[@]}"; do
    b=$(basename "$f" .jpg)
    ln "$f" "$site/pages/$b.jpg" 2>/dev/null || cp "$f" "$site/pages/$b.jpg"
    printf '[CONTENT][IMAGE src="%s.jpg" alt="Photo %s" widths="%s"/][/CONTENT]\n' "$b" "$b" "$WIDTHS" >"$site/pages/$b.html"
  done
  touch "$site/.complete"
fi

export VIPS_CONCURRENCY=1
res=$(mktemp -d)
cache=$WORK/cache
out=$WORK/vips-out
for r in $(seq "$RUNS"); do
  rm -rf "$cache"
  measure "$res/tamblo" taskset -c "$CORES" "$IMAGEBENCH" run "$cache" "$WORKERS" "$WIDTHS" "${files[@]}"
  rm -rf "$out"; mkdir -p "$out"
  measure "$res/vips" taskset -c "$CORES" xargs -P "$WORKERS" -n "$per" "$WORK/vips_share.sh" "$out" \
    < <(printf '%s\n' "${files[@]}")
  measure "$res/cached" taskset -c "$CORES" "$IMAGEBENCH" run "$cache" "$WORKERS" "$WIDTHS" "${files[@]}"
  rm -rf "$site/.tamblo-cache" "$site/dist"
  (cd "$site" && measure "$res/site" taskset -c "$CORES" "$TAMBLO" compile)
  (cd "$site" && measure "$res/rebuild" taskset -c "$CORES" "$TAMBLO" compile)
done
site_copies=$(find "$site/dist" -name '*-*.jpg' -o -name '*-*.webp' | wc -l)
[ "$site_copies" = "$(find "$out" -type f | wc -l)" ] || echo "warning: the site has $site_copies copies" >&2
# The copies are the same in number.
made=$(find "$cache" -type f ! -name manifest | wc -l)
theirs=$(find "$out" -type f | wc -l)
[ "$made" = "$theirs" ] || echo "warning: tamblo made $made copies, vipsthumbnail $theirs" >&2

tw=$(cut -d' ' -f1 "$res/tamblo" | median)
sw=$(cut -d' ' -f1 "$res/site" | median)
vw=$(cut -d' ' -f1 "$res/vips" | median)
printf "%-8s %8s %8s %8s %8s %10s\n" run wall_s user_s sys_s rss_MB ratio
for v in tamblo vips cached site rebuild; do
  read -r wall user sys rss < <(medians "$res/$v")
  case $v in
    tamblo) base=$vw; what="/vips" ;;
    vips) base=$vw; what="" ;;
    cached) base=$tw; what="/tamblo" ;;
    site) base=$vw; what="/vips" ;;
    rebuild) base=$sw; what="/site" ;;
  esac
  awk -v name="$v" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v b="$base" -v what="$what" 'BEGIN {
    printf "%-8s %8.3f %8.3f %8.3f %8.1f %10s\n", name, w, u, s, r / 1024, (what == "" ? "" : sprintf("%.3f%s", w / b, what)) }'
done
rm -rf "$res"

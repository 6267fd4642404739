#!/usr/bin/env bash
# Remakes the two starter font files from Debian's fonts-inter-variable package:
# the Latin part of Inter's roman and italic variable fonts, with the weight
# axis (100-900) kept whole. Needs fonts-inter-variable and python3-fonttools;
# run it only when the fonts are to change, the results are committed.
set -euo pipefail
cd "$(dirname "$0")/../.."
SRC=/usr/share/fonts/truetype/inter-vf
OUT=src/install/embed/includes/css
LATIN="U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+2000-206F,U+2074,U+20AC,U+2122,U+2190-2193,U+2212,U+2215,U+FEFF,U+FFFD"
FEATURES="kern,liga,calt,ccmp,locl,mark,mkmk"
subset() {
  python3 -m fontTools.subset "$SRC/$1" --unicodes="$LATIN" --layout-features="$FEATURES" \
    --no-hinting --drop-tables+=DSIG --output-file="$OUT/$2"
}
subset Inter-roman.var.ttf inter-latin.ttf
subset Inter-italic.var.ttf inter-latin-italic.ttf
ls -l "$OUT"/*.ttf

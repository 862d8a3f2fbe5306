#!/usr/bin/env bash
# Renders the sample layer with the default and with strong settings, as the shadow alone
# and drawn over its shadow, into out/ (or $OUT_DIR).
# Usage: demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: demo.sh BUILD_DIR}
bin="$build/shadowfx"
out=${OUT_DIR:-out}
if [[ ! -x "$bin" ]]; then
  echo "demo: $bin not found; build first (make build)" >&2
  exit 1
fi
mkdir -p "$out"

strong=(--angle 135 --distance 24 --blur 30 --intensity 80 --color 202060)

"$bin" sample "$out/sample.png"
"$bin" render "$out/sample.png" -o "$out/shadow-default.png"
"$bin" render "$out/sample.png" --composite -o "$out/composite-default.png"
"$bin" render "$out/sample.png" "${strong[@]}" -o "$out/shadow-strong.png"
"$bin" render "$out/sample.png" "${strong[@]}" --composite -o "$out/composite-strong.png"
"$bin" render "$out/sample.png" "${strong[@]}" --composite --background f4f1ea \
  -o "$out/composite-strong-flat.png"
"$bin" render "$out/sample.png" "${strong[@]}" --composite --downsample 2 --quality draft \
  -o "$out/preview-strong.png"

echo
"$bin" info
echo
echo "demo: the files are in $(cd "$out" && pwd)"

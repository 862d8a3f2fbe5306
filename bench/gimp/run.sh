#!/usr/bin/env bash
# The GIMP plug-in's costs, measured in GIMP itself (batch mode, one GIMP per measure, in a
# folder of its own): the fixed cost of a call (CALLS calls on a 61x47 layer against as many
# loads without a call), where a call's time goes (the plug-in's own timing lines), and an
# 8000x8000 layer against GIMP's legacy drop shadow.
# Usage: bench/gimp/run.sh BUILD_DIR [CALLS]
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [CALLS]}" && pwd)
calls=${2:-20}
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config/GIMP/2.10/gradients" "$work/home/.cache" "$work/home/.local/share" "$work/tmp"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  XDG_DATA_HOME=$work/home/.local/share TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/tmp
unset GIMP2_DIRECTORY DISPLAY
"$source/scripts/install-gimp.sh" "$build" >/dev/null
cd "$work"
"$build/shadowfx" sample small.png --size 61x47 >/dev/null
"$build/shadowfx" sample big.png --size 8000x8000 >/dev/null

# Seconds a GIMP in batch mode takes over the given commands.
gimp_seconds() {
  local args=() start end
  for c in "$@"; do args+=(-b "$c"); done
  start=$(date +%s.%N)
  G_MESSAGES_DEBUG=shadowfx-gimp gimp-console-2.10 -i -d -f -n "${args[@]}" -b '(gimp-quit 0)' \
    >>"$work/gimp.log" 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
load() { echo "(let* ((img (car (gimp-file-load 1 \"$1\" \"$1\"))) (src (car (gimp-image-get-active-layer img)))) $2 (gimp-image-delete img))"; }
ours="(plug-in-shadowfx 1 img src (list 0 0 0) 120 5 5 0 1)"
legacy="(script-fu-drop-shadow img src 4 4 5 (list 0 0 0) 100 TRUE)"

gimp_seconds "$(load small.png "$ours")" >/dev/null  # registers the plug-in, warms caches
with=() without=()
for _ in $(seq "$calls"); do with+=("$(load small.png "$ours")"); without+=("$(load small.png "")"); done
: >"$work/gimp.log"
t_with=$(gimp_seconds "${with[@]}")
t_without=$(gimp_seconds "${without[@]}")
printf 'fixed cost of a call: %.0f ms (%d calls on a 61x47 layer: %.2f s, %d loads alone: %.2f s)\n' \
  "$(echo "($t_with - $t_without) * 1000 / $calls" | bc -l)" "$calls" "$t_with" "$calls" "$t_without"
echo "inside the plug-in, median ms since it was loaded:"
for phase in run gegl module read rendered written added; do
  grep -o "timing $phase [0-9.]*" "$work/gimp.log" | awk '{print $3}' | sort -n |
    awk -v p="$phase" '{v[NR]=$1} END {if (NR) printf "  %-8s %7.1f\n", p, v[int((NR+1)/2)]}'
done

: >"$work/gimp.log"
t_load=$(gimp_seconds "$(load big.png "")")
t_ours=$(gimp_seconds "$(load big.png "$ours")")
t_legacy=$(gimp_seconds "$(load big.png "$legacy")")
printf '8000x8000: this plug-in %.2f s, GIMP'"'"'s legacy drop shadow %.2f s (beyond loading the image, %.2f s)\n' \
  "$(echo "$t_ours - $t_load" | bc -l)" "$(echo "$t_legacy - $t_load" | bc -l)" "$t_load"
for phase in gegl module read rendered written added; do
  grep -o "timing $phase [0-9.]*" "$work/gimp.log" | awk -v p="$phase" '{printf "  %-8s %7.1f ms\n", p, $3}'
done

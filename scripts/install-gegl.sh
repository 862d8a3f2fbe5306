#!/usr/bin/env bash
# Installs the GEGL operation shadowfx:drop-shadow with the module file beside it into the
# user's GEGL folder, where GIMP 2.10, GIMP 3 and the gegl command load it:
# $XDG_DATA_HOME/gegl-0.4/plug-ins/shadowfx/ (XDG_DATA_HOME defaults to ~/.local/share).
# With --uninstall it removes what the install put there, and nothing else.
# Usage: install-gegl.sh BUILD_DIR | install-gegl.sh --uninstall
set -euo pipefail

data=${XDG_DATA_HOME:-}
[[ -n $data ]] || data=$HOME/.local/share
# GLib, and so GEGL, reads an absolute XDG_DATA_HOME only.
[[ $data == /* ]] || { echo "install-gegl: XDG_DATA_HOME must be an absolute path, not '$data'" >&2; exit 2; }
dir=$data/gegl-0.4/plug-ins/shadowfx
files=(shadowfx-gegl.so LMX_Drop_Shadow.module)

if [[ ${1:-} == --uninstall ]]; then
  removed=()
  for f in "${files[@]}"; do
    if [[ -f $dir/$f || -L $dir/$f ]]; then
      rm -f "$dir/$f"
      removed+=("$f")
    fi
  done
  # The folder is ours; anything else found in it stays, and the folder with it.
  [[ -d $dir ]] && rmdir "$dir" 2>/dev/null || true
  if [[ ${#removed[@]} -eq 0 ]]; then
    echo "uninstall-gegl: nothing of shadowfx:drop-shadow in $dir"
  else
    echo "removed ${removed[*]} from $dir$([[ -d $dir ]] && echo " (the folder holds other files and stays)")"
  fi
  exit 0
fi

build=${1:?usage: install-gegl.sh BUILD_DIR | install-gegl.sh --uninstall}
operation=$build/gegl/shadowfx-gegl.so
module=$build/LMX_Drop_Shadow.so
for f in "$operation" "$module"; do
  [[ -f $f ]] || { echo "install-gegl: $f not built (make gegl)" >&2; exit 1; }
done
install -d "$dir"
install -m 755 "$operation" "$dir/shadowfx-gegl.so"
# Under a name GEGL does not take for an operation of its own (it loads every *.so).
install -m 644 "$module" "$dir/LMX_Drop_Shadow.module"
echo "installed shadowfx:drop-shadow into $dir: shadowfx-gegl.so and, beside it, the module as LMX_Drop_Shadow.module"
echo "restart GIMP; make uninstall-gegl removes both"

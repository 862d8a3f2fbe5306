#!/usr/bin/env bash
# Installs the GIMP plug-in and the module file into the user's GIMP 2.10 plug-ins folder,
# as plug-ins/shadowfx-gimp/shadowfx-gimp with LMX_Drop_Shadow.so and the help pages beside it.
# Usage: install-gimp.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: install-gimp.sh BUILD_DIR}
plugin=$build/gimp/shadowfx-gimp
module=$build/LMX_Drop_Shadow.so
for f in "$plugin" "$module"; do
  [[ -f $f ]] || { echo "install-gimp: $f not built (make gimp)" >&2; exit 1; }
done
# GIMP's own folder: GIMP2_DIRECTORY when set (relative to HOME unless absolute, as GIMP
# reads it), else under the XDG configuration folder.
if [[ -n ${GIMP2_DIRECTORY:-} ]]; then
  gimpdir=$GIMP2_DIRECTORY
  [[ $gimpdir == /* ]] || gimpdir=$HOME/$gimpdir
else
  gimpdir=${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10
fi
dest=$gimpdir/plug-ins/shadowfx-gimp
install -d "$dest"
install -m 755 "$plugin" "$dest/shadowfx-gimp"
# Not executable: GIMP runs only the program named after its folder.
install -m 644 "$module" "$dest/LMX_Drop_Shadow.so"
# The help the dialog's Help button and F1 open, one folder per language.
src=$(cd "$(dirname "$0")/.." && pwd)/gimp/help
for page in "$src"/*/*; do
  install -D -m 644 "$page" "$dest/help/${page#"$src"/}"
done
echo "installed into $dest"

#!/usr/bin/env bash
# Installs the GIMP plug-in and the module file into the user's GIMP 2.10 plug-ins folder,
# as plug-ins/shadowfx-gimp/shadowfx-gimp with LMX_Drop_Shadow.so and the help pages beside it.
# What it writes is recorded in that folder (installed.txt); --uninstall takes exactly that
# away again.
# Usage: install-gimp.sh BUILD_DIR
#        install-gimp.sh --uninstall
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/install-record.sh"
# GIMP's own folder: GIMP2_DIRECTORY when set (relative to HOME unless absolute, as GIMP
# reads it), else under the XDG configuration folder.
if [[ -n ${GIMP2_DIRECTORY:-} ]]; then
  gimpdir=$GIMP2_DIRECTORY
  [[ $gimpdir == /* ]] || gimpdir=$HOME/$gimpdir
else
  gimpdir=${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10
fi
dest=$gimpdir/plug-ins/shadowfx-gimp
list=$dest/installed.txt

if [[ ${1:-} == --uninstall ]]; then
  if ! uninstall_recorded "$list" "$dest"; then
    echo "uninstall-gimp: no install of the plug-in recorded in $list" >&2
    exit 1
  fi
  echo "removed the plug-in from $dest"
  exit 0
fi

build=${1:?usage: install-gimp.sh BUILD_DIR}
plugin=$build/gimp/shadowfx-gimp
module=$build/LMX_Drop_Shadow.so
for f in "$plugin" "$module"; do
  [[ -f $f ]] || { echo "install-gimp: $f not built (make gimp)" >&2; exit 1; }
done
record_open "$list"
put 755 "$plugin" "$dest/shadowfx-gimp"
# Not executable: GIMP runs only the program named after its folder.
put 644 "$module" "$dest/LMX_Drop_Shadow.so"
# The help the dialog's Help button and F1 open, one folder per language.
src=$here/../gimp/help
for page in "$src"/*/*; do
  put 644 "$page" "$dest/help/${page#"$src"/}"
done
record_close
echo "installed into $dest (make uninstall-gimp takes it away)"

#!/usr/bin/env bash
# Installs the OpenFX bundle where hosts look for plug-ins: as root /usr/OFX/Plugins/, else
# the user's ~/.local/share/OFX/Plugins/ (point OFX_PLUGIN_PATH at it). Every file and folder
# it makes is listed in the manifest beside the bundle, which uninstall reads to remove
# exactly those and nothing else.
# Usage: install-ofx.sh install|uninstall BUILD_DIR [--dir FOLDER]
set -euo pipefail

what=${1:?usage: install-ofx.sh install|uninstall BUILD_DIR [--dir FOLDER]}
build=${2:?usage: install-ofx.sh install|uninstall BUILD_DIR [--dir FOLDER]}
shift 2
if [[ $(id -u) -eq 0 ]]; then
  dir=/usr/OFX/Plugins
else
  dir=${XDG_DATA_HOME:-$HOME/.local/share}/OFX/Plugins
fi
while [[ $# -gt 0 ]]; do
  case $1 in
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    *) echo "install-ofx: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
# The manifest holds absolute paths, so that an uninstall from any folder finds them.
[[ $dir == /* ]] || dir=$PWD/$dir
bundle=shadowfx.ofx.bundle
manifest=$dir/.shadowfx.ofx.bundle.installed

case $what in
  install)
    [[ -f $build/ofx/$bundle/Contents/Linux-x86-64/shadowfx.ofx ]] ||
      { echo "install-ofx: $build/ofx/$bundle not built (make ofx)" >&2; exit 1; }
    [[ -e $dir/$bundle && ! -f $manifest ]] &&
      { echo "install-ofx: $dir/$bundle is there already and not ours; remove it first" >&2; exit 1; }
    made=()
    # The folders above the bundle that do not exist yet, outermost first.
    d=$dir
    while [[ ! -d $d ]]; do made=("$d" "${made[@]}"); d=$(dirname "$d"); done
    mkdir -p "$dir"
    old=()
    [[ -f $manifest ]] && mapfile -t old < "$manifest"
    {
      printf '%s\n' "${old[@]}" "${made[@]}"
      # The folder's name taken as it is, whatever characters it holds.
      (cd "$build/ofx" && find "$bundle" -depth) | while IFS= read -r p; do printf '%s/%s\n' "$dir" "$p"; done
    } | awk 'NF && !seen[$0]++' > "$manifest.new"
    rm -rf "${dir:?}/$bundle"
    cp -R "$build/ofx/$bundle" "$dir/$bundle"
    mv "$manifest.new" "$manifest"
    echo "installed $dir/$bundle"
    if [[ $dir != /usr/OFX/Plugins ]]; then
      echo "hosts find it with: export OFX_PLUGIN_PATH=\"$dir\${OFX_PLUGIN_PATH:+:\$OFX_PLUGIN_PATH}\""
    fi
    ;;
  uninstall)
    [[ -f $manifest ]] || { echo "install-ofx: nothing of ours in $dir" >&2; exit 0; }
    mapfile -t paths < "$manifest"
    rm -f "$manifest"
    # Files, then folders innermost first; a folder something else has put files in stays.
    for p in "${paths[@]}"; do [[ -f $p || -L $p ]] && rm -f "$p"; done
    while IFS= read -r p; do
      [[ -d $p ]] && rmdir "$p" 2>/dev/null || true
    done < <(printf '%s\n' "${paths[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
    echo "removed $dir/$bundle"
    ;;
  *) echo "install-ofx: '$what' is neither install nor uninstall" >&2; exit 2 ;;
esac

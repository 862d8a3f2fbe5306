#!/usr/bin/env bash
# Installs the frei0r filter with the module file beside it in a folder of their own
# (~/.local/lib/shadowfx/frei0r/), linked from where ffmpeg and MLT look for filters
# (~/.frei0r-1/lib/shadowfx.so), Kdenlive's effect file where Kdenlive reads the user's own
# (~/.local/share/kdenlive/effects/), and, system-wide, what only a system folder holds:
# Shotcut's filter folder (/usr/share/shotcut/qml/filters/shadowfx/) and the line in MLT's
# list of parameters that follow a scaled preview (/usr/share/mlt-7/frei0r/resolution_scale.yml).
# The system-wide part runs through sudo when not root, and is skipped, with a note, when
# neither is possible.
# Usage: install-frei0r.sh BUILD_DIR [--user-dir DIR] [--system-dir DIR]
#   --user-dir DIR    install the user's part under DIR in place of HOME
#   --system-dir DIR  install the system-wide part under DIR in place of /
set -euo pipefail

build=${1:?usage: install-frei0r.sh BUILD_DIR [--user-dir DIR] [--system-dir DIR]}
shift
home=$HOME
data=${XDG_DATA_HOME:-$HOME/.local/share}
system=/
while [[ $# -gt 0 ]]; do
  case $1 in
    --user-dir) home=${2:?--user-dir needs a folder}; data=$home/.local/share; shift 2 ;;
    --system-dir) system=${2:?--system-dir needs a folder}; shift 2 ;;
    *) echo "install-frei0r: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
source_dir=$(cd "$(dirname "$0")/.." && pwd)
filter=$build/frei0r/shadowfx.so
module=$build/LMX_Drop_Shadow.so
for f in "$filter" "$module"; do
  [[ -f $f ]] || { echo "install-frei0r: $f not built (make frei0r)" >&2; exit 1; }
done

# MLT and GStreamer load every shared object in a frei0r folder to ask whether it is a
# filter, the module among them: one cut short took them down as they started. The folder
# holds a link to the filter alone, which finds the module in the folder the link points into.
lib=$home/.frei0r-1/lib
files=$home/.local/lib/shadowfx/frei0r
install -d "$lib" "$files" "$data/kdenlive/effects"
install -m 755 "$filter" "$files/shadowfx.so"
install -m 644 "$module" "$files/LMX_Drop_Shadow.so"
ln -sfn "$files/shadowfx.so" "$lib/shadowfx.so"
# An earlier install put the module into the frei0r folder itself.
rm -f "$lib/LMX_Drop_Shadow.so"
install -m 644 "$source_dir/frei0r/kdenlive/frei0r_shadowfx.xml" "$data/kdenlive/effects/frei0r_shadowfx.xml"
echo "installed the filter into $files, linked from $lib, and Kdenlive's effect into $data/kdenlive/effects"

# The system-wide part, as one script for whoever may write there.
shotcut=${system%/}/usr/share/shotcut/qml/filters/shadowfx
scale=${system%/}/usr/share/mlt-7/frei0r/resolution_scale.yml
system_part() {
  install -d "$shotcut"
  install -m 644 "$source_dir/frei0r/shotcut/shadowfx/meta.qml" "$source_dir/frei0r/shotcut/shadowfx/ui.qml" "$shotcut/"
  # MLT multiplies the listed parameters by the preview's scale; once is enough.
  if [[ -f $scale ]] && ! grep -q '^shadowfx:' "$scale"; then
    printf '%s\n' '# shadowfx: Distance and Blur, in pixels, follow a scaled preview' 'shadowfx:' '  2: 1.0' '  3: 1.0' >> "$scale"
  fi
}
if [[ $system != / || $(id -u) -eq 0 ]]; then
  system_part
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  # The paths travel as the environment, never as part of the command.
  sudo env shotcut="$shotcut" scale="$scale" source_dir="$source_dir" bash -c "$(declare -f system_part); system_part"
else
  echo "install-frei0r: Shotcut's filter and MLT's scale entry not installed: they need root or sudo" >&2
  exit 0
fi
echo "installed Shotcut's filter into $shotcut$([[ -f $scale ]] && echo " and the scale entry into $scale")"

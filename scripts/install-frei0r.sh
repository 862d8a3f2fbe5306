#!/usr/bin/env bash
# Installs the frei0r filter for the user: the filter with the module file beside it in a
# folder of their own (~/.local/lib/shadowfx/frei0r/), linked from where ffmpeg, MLT and
# GStreamer look (~/.frei0r-1/lib/shadowfx.so), and Kdenlive's effect file where Kdenlive
# reads the user's own ($XDG_DATA_HOME/kdenlive/effects/). Only that, as root too.
#
# With --system, also what only system folders hold, through sudo when not root: Shotcut's
# filter folder (/usr/share/shotcut/qml/filters/shadowfx/, when Shotcut is there), and
# Distance and Blur in MLT's list of parameters that follow a scaled preview. That list,
# /usr/share/mlt-7/frei0r/resolution_scale.yml, is libmlt-data's file, and MLT reads no
# other: dpkg-divert sets it aside as resolution_scale.yml.distrib (where dpkg then puts
# the package's updates) and a copy with the filter's entry takes its place; installing
# again takes an update in.
#
# Each part records what it wrote (the user's in $XDG_DATA_HOME/shadowfx/, the system's in
# /var/lib/shadowfx/); --uninstall takes exactly that away again, the diversion included.
#
# Usage: install-frei0r.sh BUILD_DIR [--system] [--user-dir DIR] [--root DIR]
#        install-frei0r.sh --uninstall [--user-dir DIR] [--root DIR]
#   --user-dir DIR  the user's part under DIR in place of HOME
#   --root DIR      the system-wide part under DIR in place of /
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/install-record.sh"
usage="usage: install-frei0r.sh BUILD_DIR [--system] [--user-dir DIR] [--root DIR]
       install-frei0r.sh --uninstall [--user-dir DIR] [--root DIR]"

mode=install
build=
case ${1:-} in
  --uninstall) mode=uninstall; shift ;;
  # The system part alone (install or uninstall), as run through sudo.
  --system-part) mode=system-${2:?--system-part needs install or uninstall}; shift 2 ;;
  "" | -*) echo "$usage" >&2; exit 2 ;;
  *) build=$1; shift ;;
esac
home=$HOME
data=${XDG_DATA_HOME:-$HOME/.local/share}
system=/
want_system=no
while [[ $# -gt 0 ]]; do
  case $1 in
    --system) want_system=yes; shift ;;
    --user-dir) home=${2:?--user-dir needs a folder}; data=$home/.local/share; shift 2 ;;
    --root) system=${2:?--root needs a folder}; shift 2 ;;
    *) echo "install-frei0r: unknown argument '$1'" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
lib=$home/.frei0r-1/lib
files=$home/.local/lib/shadowfx/frei0r
effects=$data/kdenlive/effects
user_list=$data/shadowfx/frei0r-installed.txt

# The system part's paths as installed; they lie under $root.
root=${system%/}
shotcut_filters=/usr/share/shotcut/qml/filters
shotcut=$shotcut_filters/shadowfx
scale=/usr/share/mlt-7/frei0r/resolution_scale.yml
system_list=/var/lib/shadowfx/frei0r-installed.txt
entry=('# shadowfx: Distance and Blur, in pixels, follow a scaled preview' 'shadowfx:' '  2: 1.0' '  3: 1.0')

have_dpkg() { command -v dpkg-divert >/dev/null && [[ -d $root/var/lib/dpkg ]]; }
divert() { dpkg-divert --root "$system" --local --rename "$@" >/dev/null; }
# Whether the list is set aside as the install sets it aside.
diverted() { have_dpkg && [[ $(dpkg-divert --root "$system" --truename "$scale") == "$scale.distrib" ]]; }

# The entry that an install before the list was set aside appended to the package's own file.
strip_appended() {
  local file=$root$scale lines=() kept=() i
  [[ -f $file ]] && grep -qxF "${entry[0]}" "$file" || return 0
  mapfile -t lines <"$file"
  for ((i = 0; i < ${#lines[@]}; i++)); do
    if [[ ${lines[i]} == "${entry[0]}" && ${lines[i + 1]:-} == "${entry[1]}" && ${lines[i + 2]:-} == "${entry[2]}" &&
      ${lines[i + 3]:-} == "${entry[3]}" ]]; then
      i=$((i + 3))
      continue
    fi
    kept+=("${lines[i]}")
  done
  printf '%s\n' "${kept[@]}" >"$file.new"
  chmod --reference="$file" "$file.new"
  mv "$file.new" "$file"
}

system_install() {
  record_root=$root
  record_open "$system_list"
  if [[ -d $root$shotcut_filters ]]; then
    put 644 "$here/../frei0r/shotcut/shadowfx/meta.qml" "$shotcut/meta.qml"
    put 644 "$here/../frei0r/shotcut/shadowfx/ui.qml" "$shotcut/ui.qml"
    echo "installed Shotcut's filter into $root$shotcut"
  else
    echo "install-frei0r: no Shotcut in $root$shotcut_filters; its filter not installed"
  fi
  if ! have_dpkg; then
    echo "install-frei0r: MLT's list left as it is: without dpkg-divert it cannot be set aside" >&2
  elif [[ ! -f $root$scale ]] && ! diverted; then
    echo "install-frei0r: no MLT list at $root$scale; the scale entry not installed"
  elif ! diverted && [[ -n $(dpkg-divert --root "$system" --listpackage "$scale") ]]; then
    echo "install-frei0r: $root$scale is diverted elsewhere; the scale entry not installed" >&2
  else
    if ! diverted; then
      strip_appended
      divert --divert "$scale.distrib" --add "$scale"
      record "diversion $scale"
    fi
    # The package's list as dpkg keeps it now, with the filter's entry.
    { cat "$root$scale.distrib"; printf '%s\n' "${entry[@]}"; } >"$root$scale.new"
    chmod 644 "$root$scale.new"
    mv "$root$scale.new" "$root$scale"
    record "file $scale"
    echo "installed the scale entry into $root$scale (the package's list set aside as $scale.distrib)"
  fi
  record_close
}

# A diversion recorded is taken back once the filter's copy is gone, which puts the
# package's list back in place.
undo_recorded() {
  if [[ $1 == "diversion $scale" ]] && diverted; then divert --remove "$scale"; fi
}

system_uninstall() {
  record_root=$root
  if uninstall_recorded "$system_list" "$shotcut" "$(dirname "$scale")" "$(dirname "$system_list")"; then
    echo "removed the system-wide part (Shotcut's filter, MLT's scale entry)"
  fi
  diverted || strip_appended
}

# The system part here when it may write there, else through sudo (paths as arguments, never
# inside a command); 3 when neither can.
as_system() {
  if [[ $system != / || $(id -u) -eq 0 ]]; then
    "system_$1"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo "$here/install-frei0r.sh" --system-part "$1" --root "$system"
  else
    return 3
  fi
}

case $mode in
  system-install) system_install; exit 0 ;;
  system-uninstall) system_uninstall; exit 0 ;;
  uninstall)
    status=1
    if uninstall_recorded "$user_list" "$lib" "$files" "$effects" "$(dirname "$user_list")"; then
      echo "removed the filter from $files and $lib, and Kdenlive's effect from $effects"
      status=0
    fi
    if [[ -f $root$system_list ]] || { [[ -f $root$scale ]] && grep -qxF "${entry[0]}" "$root$scale"; }; then
      status=0
      as_system uninstall || status=$?
      if [[ $status -eq 3 ]]; then
        echo "uninstall-frei0r: Shotcut's filter and MLT's scale entry stay: removing them needs root or sudo" >&2
      fi
    fi
    [[ $status -ne 1 ]] || echo "uninstall-frei0r: no install of the filter recorded in $user_list" >&2
    exit $status
    ;;
esac

filter=$build/frei0r/shadowfx.so
module=$build/LMX_Drop_Shadow.so
for f in "$filter" "$module"; do
  [[ -f $f ]] || { echo "install-frei0r: $f not built (make frei0r)" >&2; exit 1; }
done
# MLT and GStreamer load every shared object in a frei0r folder to ask whether it is a
# filter, the module among them: one cut short took them down as they started. The folder
# holds a link to the filter alone, which finds the module in the folder the link points into.
record_open "$user_list"
put 755 "$filter" "$files/shadowfx.so"
put 644 "$module" "$files/LMX_Drop_Shadow.so"
make_folder "$lib"
ln -sfn "$files/shadowfx.so" "$lib/shadowfx.so"
record "file $lib/shadowfx.so"
# An earlier install put the module into the frei0r folder itself.
rm -f "$lib/LMX_Drop_Shadow.so"
put 644 "$here/../frei0r/kdenlive/frei0r_shadowfx.xml" "$effects/frei0r_shadowfx.xml"
record_close
echo "installed the filter into $files, linked from $lib, and Kdenlive's effect into $effects"

if [[ $want_system != yes ]]; then
  echo "install-frei0r: Shotcut's filter and MLT's scale entry are system-wide, and not installed: make install-frei0r SYSTEM=1 adds them"
  exit 0
fi
status=0
as_system install || status=$?
if [[ $status -eq 3 ]]; then
  echo "install-frei0r: Shotcut's filter and MLT's scale entry not installed: they need root or sudo" >&2
fi
exit $status

#!/usr/bin/env bash
# Installs the shadowfx program under PREFIX: the program in bin/, the module and the
# preview's server in lib/shadowfx/, the manual page and the bash completion; below DESTDIR
# when that is set (a staged install). What it writes is recorded in
# lib/shadowfx/installed.txt, and --uninstall takes exactly that away again.
# Usage: install-program.sh BUILD_DIR PREFIX
#        install-program.sh --uninstall PREFIX
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
record_root=${DESTDIR:-}
source "$here/install-record.sh"
absolute() { if [[ $1 == /* ]]; then echo "$1"; else echo "$PWD/$1"; fi; }

if [[ ${1:-} == --uninstall ]]; then
  prefix=$(absolute "${2:?usage: install-program.sh --uninstall PREFIX}")
  list=$prefix/lib/shadowfx/installed.txt
  if ! uninstall_recorded "$list" "$prefix"; then
    echo "uninstall: no install of shadowfx recorded in $record_root$list" >&2
    exit 1
  fi
  echo "removed what the install put under $record_root$prefix"
  exit 0
fi

build=${1:?usage: install-program.sh BUILD_DIR PREFIX}
prefix=$(absolute "${2:?usage: install-program.sh BUILD_DIR PREFIX}")
# CMake's install into a folder of its own first, then each file put in place and recorded.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
record_open "$prefix/lib/shadowfx/installed.txt"
while IFS= read -r -d '' file; do
  put "$(stat -c %a "$file")" "$file" "${file#"$stage"}"
done < <(find "$stage" -type f -print0 | sort -z)
record_close
echo "installed under $record_root$prefix (make uninstall PREFIX=$prefix${DESTDIR:+ DESTDIR=$DESTDIR} takes it away)"

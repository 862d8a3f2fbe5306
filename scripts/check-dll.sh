#!/usr/bin/env bash
# check-dll.sh DLL [EXPORTS]: fails unless DLL is an x86-64 Windows DLL that exports the
# functions named in EXPORTS (default: FilterMain PluginDataEntryFunction, the module's) and
# nothing else, by name, and imports from KERNEL32.dll and the C runtime (msvcrt.dll or
# api-ms-win-crt-*.dll) only. A host finds the entry points by these exact names, and a
# user's machine has no other DLL we could rely on.
# Exits 77 (skipped) when DLL does not exist.
set -euo pipefail

dll=${1:?usage: check-dll.sh DLL [EXPORTS]}
want=$(tr ' ' '\n' <<<"${2:-FilterMain PluginDataEntryFunction}" | sort)
if [[ ! -f "$dll" ]]; then
  echo "check-dll: $dll not built; skipped"
  exit 77
fi
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "check-dll: $objdump not found" >&2; exit 1; }

dump=$("$objdump" -p "$dll")
fail=0

grep -q 'file format pei-x86-64' <<<"$dump" || { echo "check-dll: $dll is not a PE32+ x86-64 file" >&2; fail=1; }
sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -Eq '^[[:space:]]+DLL$' ||
  { echo "check-dll: $dll is not marked as a DLL" >&2; fail=1; }

# The names of the [Ordinal/Name Pointer] table, one per line.
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*$/ {on=0} on {print $NF}' <<<"$dump" | sort)
# Exported by ordinal only would not show in the name table; count the address table too.
count=$(awk '/^Export Address Table -- Ordinal Base/ {on=1; next} on && /^[[:space:]]*$/ {on=0} on {n++} END {print n+0}' <<<"$dump")
if [[ "$exports" != "$want" || "$count" != $(wc -l <<<"$want") ]]; then
  echo "check-dll: exports must be" $want "alone; found $count:" >&2
  echo "${exports:-(none)}" | sed 's/^/  /' >&2
  fail=1
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
[[ -n "$imports" ]] || { echo "check-dll: no import table found" >&2; fail=1; }
while read -r name; do
  [[ -z "$name" ]] && continue
  lower=${name,,}
  case "$lower" in
    kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *) echo "check-dll: imports $name; only KERNEL32.dll and the C runtime are allowed" >&2; fail=1 ;;
  esac
done <<<"$imports"

if [[ $fail -ne 0 ]]; then exit 1; fi
echo "check-dll: $dll exports" $exports "and imports" $imports

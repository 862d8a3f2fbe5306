#!/usr/bin/env bash
# windows_zip_test.sh ZIP FOLDER: the frei0r filter's Windows zip holds one folder, laid out as
# a user copies it over a host's folder, with the very files of FOLDER (the package the
# Windows tests run the filter from); its README reads on Windows (CR LF line ends).
set -euo pipefail
zip=$1 folder=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
want="shadowfx-frei0r-windows/README.txt
shadowfx-frei0r-windows/kdenlive/effects/frei0r_shadowfx.xml
shadowfx-frei0r-windows/lib/frei0r-1/shadowfx.dll
shadowfx-frei0r-windows/lib/shadowfx/LMX_Drop_Shadow.dll
shadowfx-frei0r-windows/share/shotcut/qml/filters/shadowfx/meta.qml
shadowfx-frei0r-windows/share/shotcut/qml/filters/shadowfx/ui.qml"
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
if [[ "$files" != "$want" ]]; then
  echo "windows_zip_test: the zip holds" >&2
  echo "$files" >&2
  echo "and should hold" >&2
  echo "$want" >&2
  exit 1
fi
unzip -q "$zip" -d "$tmp"
diff -r "$folder" "$tmp/shadowfx-frei0r-windows" || { echo "windows_zip_test: the zip is not the package folder" >&2; exit 1; }
readme=$tmp/shadowfx-frei0r-windows/README.txt
lines=$(wc -l <"$readme")
crlf=$(grep -c $'\r$' "$readme" || true)
[[ $lines -gt 0 && $crlf -eq $lines ]] || { echo "windows_zip_test: $crlf of the README's $lines lines end in CR LF" >&2; exit 1; }
echo "windows_zip_test: ok"

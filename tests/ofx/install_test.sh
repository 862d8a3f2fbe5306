#!/usr/bin/env bash
# make install-ofx's script into a folder of the test's own: the bundle whole, and the
# uninstall removing exactly what the install wrote, twice installed or not, leaving what
# others put there.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
script=$1/scripts/install-ofx.sh
build=$2
t=$(mktemp -d "${TMPDIR:-/tmp}/ofx_install_XXXXXX")
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/share"
touch "$t/share/theirs"
before=$(cd "$t" && find . | sort)
dir=$t/share/OFX/Plugins
"$script" install "$build" --dir "$dir" >/dev/null
"$script" install "$build" --dir "$dir" >/dev/null
for f in Contents/Linux-x86-64/shadowfx.ofx Contents/Linux-x86-64/LMX_Drop_Shadow.so \
         Contents/Resources/org.shadowfx.DropShadow.png; do
  cmp "$build/ofx/shadowfx.ofx.bundle/$f" "$dir/shadowfx.ofx.bundle/$f"
done
# A bundle of another's under the same name is never replaced.
other=$t/other
mkdir -p "$other/shadowfx.ofx.bundle"
if "$script" install "$build" --dir "$other" 2>/dev/null; then echo "replaced another's bundle" >&2; exit 1; fi
rm -rf "$other"
"$script" uninstall "$build" --dir "$dir" >/dev/null
after=$(cd "$t" && find . | sort)
[[ $before == "$after" ]] || { echo "left behind:"; diff <(echo "$before") <(echo "$after"); exit 1; }
# A relative folder whose name holds what sed or a pattern would read as syntax, installed from
# one folder and uninstalled from another by its full name.
odd='a&b|c\d'
(cd "$t/share" && "$script" install "$build" --dir "$odd/Plugins" >/dev/null)
cmp "$build/ofx/shadowfx.ofx.bundle/Contents/Linux-x86-64/shadowfx.ofx" \
    "$t/share/$odd/Plugins/shadowfx.ofx.bundle/Contents/Linux-x86-64/shadowfx.ofx"
"$script" uninstall "$build" --dir "$t/share/$odd/Plugins" >/dev/null
after=$(cd "$t" && find . | sort)
[[ $before == "$after" ]] || { echo "left behind:"; diff <(echo "$before") <(echo "$after"); exit 1; }
echo "install and uninstall: 1 passed, 0 failed"

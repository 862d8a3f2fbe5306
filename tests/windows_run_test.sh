#!/usr/bin/env bash
# How the Windows tests' runner treats Wine's silent failures to start a program, with fake
# Wines that count their calls in a temporary folder.
set -euo pipefail
runner=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A fake Wine: what it does on its nth call is FAKE_PLAN's nth word.
#   silent: exit 3, printing nothing    ran: print and exit 0    failed: print and exit 1
cat >"$tmp/wine" <<FAKE
#!/usr/bin/env bash
n=\$(( \$(cat "$tmp/calls" 2>/dev/null || echo 0) + 1 ))
echo \$n >"$tmp/calls"
echo "\${WINEDEBUG:-unset}" >>"$tmp/debug"
plan=(\$FAKE_PLAN)
case \${plan[\$((n - 1))]} in
  silent) exit 3 ;;
  ran) echo "[==========] ran \$*"; exit 0 ;;
  failed) echo "[  FAILED  ] a test"; exit 1 ;;
esac
FAKE
chmod +x "$tmp/wine"

check() {
  local plan=$1 want_rc=$2 want_calls=$3 want_out=$4
  rm -f "$tmp/calls" "$tmp/debug"
  local rc=0
  FAKE_PLAN=$plan WINEDEBUG=-all "$runner" run "$tmp/wine" prog.exe arg >"$tmp/out" 2>"$tmp/err" || rc=$?
  local calls
  calls=$(cat "$tmp/calls")
  if [[ $rc -ne $want_rc || $calls -ne $want_calls ]] || { [[ -n $want_out ]] && ! grep -q -- "$want_out" "$tmp/out"; }; then
    echo "plan '$plan': exit $rc after $calls calls (want $want_rc after $want_calls), output:" >&2
    cat "$tmp/out" "$tmp/err" >&2
    exit 1
  fi
}

# A silent failure is run once more, with Wine's errors shown.
check "silent ran" 0 2 "ran prog.exe arg"
second=$(sed -n 2p "$tmp/debug")
[[ $second == err+all ]] || { echo "the second run kept WINEDEBUG=$second" >&2; exit 1; }
grep -q "once more" "$tmp/err" || { echo "no word of the second run on stderr" >&2; exit 1; }
# A program that ran and failed is not run again; nor is one that failed twice silently.
check "failed ran" 1 1 "FAILED"
check "silent silent ran" 3 2 ""
echo "windows_run_test: ok"

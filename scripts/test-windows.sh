#!/usr/bin/env bash
# The Windows build: the module and its tests cross-built with mingw-w64, the tests run
# under Wine.
#
# Usage:
#   test-windows.sh build WINBUILD [LINUXBUILD [cmake args...]]
#       configure and build the Windows tree; LINUXBUILD (default build) is the Linux tree
#       whose renders the DLL's must match
#   test-windows.sh test WINBUILD [LINUXBUILD [cmake args...]]
#       the same, then run its tests
#   test-windows.sh prefix DIR [WINE]
#       make a Wine prefix at DIR unless there is one
#   test-windows.sh start DIR [WINE] | stop DIR [WINE]
#       the prefix made when missing and its Wine server started for a run of the tests, or
#       stopped with every program it runs (used by the tests themselves; see start_server)
#   test-windows.sh run WINE PROGRAM [args...]
#       run a test program under Wine (used by the tests themselves; see run_program)
#   test-windows.sh digests LINUX_DIGEST LINUX_MODULE WINE WIN_DIGEST WIN_MODULE [LINUX_PLUGIN WIN_PLUGIN]
#       run a digest program (render_digest, ofx_digest, frei0r_digest) on both systems, each
#       given its module file or plug-in folder (and its plug-in file, with a work folder), and
#       compare; exit 77 (skipped) when the Linux program, module or plug-in has not been built
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

find_wine() {
  local w
  for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    [[ -n "$w" && -x "$w" ]] && { echo "$w"; return; }
  done
  echo "test-windows: Wine not found (scripts/install-deps.sh windows installs it)" >&2
  exit 1
}

make_prefix() {
  local dir=$1 wine=${2:-}
  [[ -n "$wine" ]] || wine=$(find_wine)
  [[ -f "$dir/system.reg" ]] && return 0
  mkdir -p "$dir" "$HOME"
  # Unattended: no display, no offers to install browser or .NET runtimes, no menu entries,
  # bounded in time.
  if ! WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" DISPLAY= \
      timeout 240 "$wine" wineboot -i </dev/null >"$dir.log" 2>&1; then
    echo "test-windows: wineboot failed or timed out; see $dir.log" >&2
    exit 1
  fi
  # The server writes the registry when it exits; wait for that, boundedly.
  local server
  server=$(wineserver_for "$wine")
  if [[ -n "$server" ]]; then
    WINEPREFIX="$dir" timeout 60 "$server" -w </dev/null >/dev/null 2>&1 || true
  fi
  [[ -f "$dir/system.reg" ]] || { echo "test-windows: no prefix made at $dir" >&2; exit 1; }
}

wineserver_for() {
  local server
  server=$(dirname "$1")/wineserver
  [[ -x "$server" ]] || server=$(command -v wineserver || true)
  echo "$server"
}

# A program started on a prefix whose server is not running starts the server and Wine's own
# programs (services, devices), which hold the test's output open until the server ends, a
# second or more after each test. One server for the run, with those programs started here,
# away from any test's output, takes that from every test; it ends a minute after its last
# program when the run is cut short, and with "stop" otherwise.
start_server() {
  local dir=$1 wine=${2:-}
  [[ -n "$wine" ]] || wine=$(find_wine)
  make_prefix "$dir" "$wine"
  local server
  server=$(wineserver_for "$wine")
  [[ -n "$server" ]] || { echo "test-windows: no wineserver beside $wine" >&2; exit 1; }
  WINEPREFIX="$dir" "$server" -p60 </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$dir" timeout 120 "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 ||
    { echo "test-windows: Wine did not start a program on $dir" >&2; exit 1; }
}

stop_server() {
  local dir=$1 wine=${2:-}
  [[ -n "$wine" ]] || wine=$(find_wine)
  local server
  server=$(wineserver_for "$wine")
  [[ -z "$server" ]] || WINEPREFIX="$dir" "$server" -k </dev/null >/dev/null 2>&1 || true
}

# Wine now and then ends a program before it starts, non-zero and silent, which says nothing
# of the program. A run that failed without a byte on standard output is run once more with
# Wine's own errors shown; a program that ran and failed printed its tests first and is not
# run again.
run_program() {
  local wine=$1
  shift
  local rc=0
  run_out=$(mktemp)
  trap 'rm -f "$run_out"' EXIT
  "$wine" "$@" >"$run_out" || rc=$?
  if [[ $rc -ne 0 && ! -s "$run_out" ]]; then
    echo "test-windows: Wine ended with $rc before the program printed anything; once more, with Wine's errors shown" >&2
    rc=0
    WINEDEBUG=err+all "$wine" "$@" >"$run_out" || rc=$?
  fi
  cat "$run_out"
  return "$rc"
}

build_tree() {
  local win=$1 linux=${2:-build}
  shift $(($# < 2 ? $# : 2))
  cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DSHADOWFX_LINUX_BUILD_DIR="$(realpath -m "$linux")" "$@" >/dev/null
  cmake --build "$win" -j"$jobs"
}

compare_digests() {
  local linux_digest=$1 linux_module=$2 wine=$3 win_digest=$4 win_module=$5 linux_plugin=${6:-} win_plugin=${7:-}
  if [[ ! -x "$linux_digest" || ! -e "$linux_module" || (-n "$linux_plugin" && ! -e "$linux_plugin") ]]; then
    echo "test-windows: no Linux digest program, module or plug-in at $linux_digest, $linux_module $linux_plugin; skipped"
    exit 77
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # A plug-in is given with a work folder of the comparison's own (Wine sees / as Z:).
  local linux_args=("$linux_module") win_args=("$win_module")
  if [[ -n "$linux_plugin" ]]; then
    linux_args+=("$linux_plugin" "$tmp/linux-work")
    win_args+=("$win_plugin" "Z:$tmp/windows-work")
  fi
  "$linux_digest" "${linux_args[@]}" >"$tmp/linux.txt"
  local rc=0
  timeout 300 "$root/scripts/test-windows.sh" run "$wine" "$win_digest" "${win_args[@]}" </dev/null >"$tmp/windows.raw" || rc=$?
  tr -d '\r' <"$tmp/windows.raw" >"$tmp/windows.txt"
  if [[ $rc -ne 0 ]]; then
    cat "$tmp/windows.txt"
    echo "test-windows: the Windows digest program ended with $rc" >&2
    exit 1
  fi
  if ! diff -u --label linux "$tmp/linux.txt" --label windows "$tmp/windows.txt"; then
    echo "test-windows: the DLL under Wine rendered different bytes from the Linux module" >&2
    exit 1
  fi
  local cases
  cases=$(grep -c ' err ' "$tmp/linux.txt" || true)
  grep -q ' err 0 ' "$tmp/linux.txt" || { echo "test-windows: no case rendered" >&2; exit 1; }
  echo "test-windows: $cases renders identical on Linux and under Wine"
}

cmd=${1:-test}
shift || true
case "$cmd" in
  build) build_tree "${@:-build-windows}" ;;
  test)
    build_tree "${@:-build-windows}"
    ctest --test-dir "${1:-build-windows}" --output-on-failure -j"$jobs"
    ;;
  prefix) make_prefix "$@" ;;
  start) start_server "$@" ;;
  stop) stop_server "$@" ;;
  run) run_program "$@" ;;
  digests) compare_digests "$@" ;;
  *)
    echo "usage: test-windows.sh build|test WINBUILD [LINUXBUILD [cmake args...]]" >&2
    echo "       test-windows.sh prefix|start|stop DIR [WINE] | digests ..." >&2
    exit 2
    ;;
esac

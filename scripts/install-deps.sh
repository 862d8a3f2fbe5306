#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: install-deps.sh [group...]   groups: base (default), windows, check, e2e, browser, gimp, video,
#        neighbours, farm
set -euo pipefail

declare -A groups=(
  [base]="cmake make g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev libpng-dev libdeflate-dev libspng-dev libcli11-dev libcpp-httplib-dev nlohmann-json3-dev libisal-dev"
  # The Windows tree: mingw-w64, Wine for its tests, frei0r's header for the filter's DLL, and
  # zip for its package (unzip for the package's test).
  [windows]="g++-mingw-w64-x86-64 wine64 wine frei0r-plugins-dev zip unzip"
  [check]="clang libclang-rt-14-dev valgrind libtsan2"
  [e2e]="python3 libvips-tools imagemagick"
  # The preview's browser tests: the driver comes from npm (tests/browser), the browser from here;
  # Node.js with npm only when npm is missing (below).
  [browser]="chromium"
  # The GIMP plug-in, its tests in GIMP (an A98 RGB profile from libgs-common), and the
  # dialog's test on a virtual display; the GEGL operation and the gegl command its tests run.
  [gimp]="gimp libgimp2.0-dev libgs-common xvfb xauth xdotool imagemagick libgegl-dev gegl"
  # The frei0r filter's header, and the video tools its tests and benchmark run it in.
  [video]="frei0r-plugins-dev ffmpeg melt python3 gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad"
  # What a user's machine has beside ours, with which every test must pass: other GIMP
  # plug-ins (with their help domains and menu entries), frei0r plug-ins and GEGL's tools.
  [neighbours]="gimp-plugin-registry gimp-gmic gimp-data-extras frei0r-plugins gegl"
  # A Slurm of the array job test's own, with munge for its credentials.
  [farm]="slurm-wlm munge python3"
)

want=()
for g in "${@:-base}"; do
  [[ -n "${groups[$g]:-}" ]] || { echo "install-deps: unknown group '$g'" >&2; exit 2; }
  for p in ${groups[$g]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || want+=("$p")
  done
  # Debian's nodejs comes without npm. A Node.js that brings its own npm is used as it is.
  if [[ $g == browser ]] && ! command -v npm >/dev/null; then
    for p in nodejs npm; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || want+=("$p")
    done
  fi
done
[[ ${#want[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${want[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps: missing packages ${want[*]}; run as root or install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Other builds on the machine may install at the same time: take turns rather than fail.
apt=(apt-get -o DPkg::Lock::Timeout=600)
command -v flock >/dev/null && apt=(flock /tmp/shadowfx-apt.lock "${apt[@]}")
"${sudo[@]}" "${apt[@]}" update -qq
# --no-remove: an install that would take another package away (a newer Node.js, say) stops.
"${sudo[@]}" "${apt[@]}" install -y -qq --no-remove "${want[@]}" >/dev/null

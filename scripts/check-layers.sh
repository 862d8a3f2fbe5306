#!/usr/bin/env bash
# Each folder may include only the folders listed below it here; a cycle between folders,
# or a new folder nobody placed, fails. Tests, benchmarks and fuzz targets stand above all.
# Usage: check-layers.sh [source dir]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A may=(
  [host]=""
  [common]="host"
  [simd]=""
  [shift]="host simd"
  [blur]="host common simd"
  [render]="host common shift blur"
  [plugin]="host common render"
  [hostsim]="host"
  [effect]="host hostsim"
  [png]="host hostsim effect"
  [preview]="host hostsim effect png"
  [cli]="host hostsim effect png preview"
  [gimp]="host hostsim effect"
  [frei0r]="host hostsim effect"
  [ofx]="host hostsim effect"
  [gegl]="host hostsim effect"
)
above=(tests fuzz bench)

# The module's folders stand in module/; every other folder at the top.
folder() {
  local path=$1
  [[ $path == module/* ]] && path=${path#module/}
  echo "${path%%/*}"
}

status=0
while IFS=: read -r file target; do
  from=$(folder "$file")
  to=$(folder "$target")
  [[ " ${above[*]} " == *" $from "* || "$from" == "$to" ]] && continue
  if [[ -z "${may[$from]+set}" ]]; then
    echo "check-layers: $file: folder '$from' has no place in the layers" >&2
    status=1
  elif [[ " ${may[$from]} " != *" $to "* ]]; then
    echo "check-layers: $file includes $target: '$from' may not use '$to'" >&2
    status=1
  fi
done < <(git ls-files '*.h' '*.cpp' '*.cc' | xargs grep -H -o '^#include "[^"]*/[^"]*"' |
         sed 's/#include "\(.*\)"/\1/')
exit $status

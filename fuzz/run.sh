#!/usr/bin/env bash
# Runs each fuzz target for SECONDS seconds (default 60) on its seed corpus plus what earlier
# runs found; a finding fails the run and its input is kept under BUILD/fuzz-findings.
# Usage: fuzz/run.sh BUILD [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz-findings"
# The targets' scratch files go to a folder of this run's own, removed at the end.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The PNG targets also start from a file of every colour type and depth, written afresh.
seeds=$build/fuzz-seeds/png
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/fuzz/make_png_seeds" "$seeds"
for target in fuzz_render fuzz_png fuzz_png_quick; do
  program=$build/fuzz/$target
  [[ -x $program ]] || { echo "fuzz: $program is not built" >&2; exit 1; }
  work=$build/fuzz-corpus/$target
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s" >&2
  corpora=("$here/corpus/$target")
  [[ $target == fuzz_png* ]] && corpora+=("$seeds")
  # New inputs go to the first folder; the seeds in the repository stay as they are.
  TMPDIR=$scratch "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" "$work" "${corpora[@]}" \
    2> "$build/fuzz-findings/$target.log" || { tail -40 "$build/fuzz-findings/$target.log" >&2; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz-findings/$target.log" >&2 || true
done

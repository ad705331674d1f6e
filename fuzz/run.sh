#!/usr/bin/env bash
# Builds the fuzz targets with clang, every version of the vector code in
# them, and runs each for SECONDS (default 60) from a copy of the committed
# corpus (the readers' for read_versions). Any crash, leak, timeout or running out
# of memory ends the script with a failure; the input that did it is left in
# the work folder printed at the start.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD:-$here/../build-fuzz}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz-XXXXXX")
echo "fuzzing in $work"

CC=clang CXX=clang++ cmake -S "$here/.." -B "$build" -DCORVANE_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null

for target in read_file read_pipe compare read_versions; do
  corpus=read
  [ "$target" = compare ] && corpus=compare
  mkdir -p "$work/$target"
  cp "$here/corpus/$corpus"/* "$work/$target/"
  echo "fuzz_$target: $seconds s"
  "$build/fuzz/fuzz_$target" -dict="$here/pnm.dict" -rss_limit_mb=2560 \
    -timeout=25 -max_len=65536 -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$work/$target-" \
    "$work/$target" >"$work/$target.log" 2>&1 ||
    { tail -n 60 "$work/$target.log"; exit 1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
done

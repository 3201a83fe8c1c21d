#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on every C++ source that a
# build folder compiles (its compile_commands.json); any finding fails.
#   lint.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build folder with compile_commands.json}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
if [ ! -f "$dir/compile_commands.json" ]; then
  echo "lint.sh: no compile_commands.json in $dir" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# run-clang-tidy's own exit code does not always reflect findings, so the
# log is searched as well.
status=0
run-clang-tidy -p "$dir" -j "$(nproc)" -quiet "^$root/(src|tests|sandbox|bench|fuzz)/" >"$log" 2>&1 ||
  status=$?
# run-clang-tidy always asks for coloured output; the colour codes are removed
# so that the findings can be found and read.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
if [ $status -ne 0 ] || grep -qE ' (warning|error): ' "$log"; then
  grep -E ' (warning|error): ' -A3 "$log" || tail -n 40 "$log"
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"

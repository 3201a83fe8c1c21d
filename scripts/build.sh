#!/usr/bin/env bash
# Configures and builds one build folder:
#   build.sh DIR [cmake options...] [--target TARGET...]
# Without --target everything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ]; then
    shift
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$root/$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/$dir" "${generator[@]}" ${options[@]+"${options[@]}"}
else
  cmake -S "$root" -B "$root/$dir" ${options[@]+"${options[@]}"} >/dev/null
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$root/$dir" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$root/$dir" -j "$(nproc)"
fi

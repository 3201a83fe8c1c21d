#!/usr/bin/env bash
# Cross-builds the program (and with -DTOVRA_TESTS=ON its unit tests) for
# 64-bit Windows with mingw-w64, into one build folder:
#   build-windows.sh DIR [cmake options...] [--target TARGET...]
# The Windows libraries come from $TOVRA_WIN_DEPS (default
# /var/cache/tovra-windeps), as scripts/install-windows-deps.sh leaves them.
# Release build unless the options say otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
deps=${TOVRA_WIN_DEPS:-/var/cache/tovra-windeps}
if [ ! -f "$deps/versions" ]; then
  echo "build-windows: no Windows libraries in $deps; run scripts/install-windows-deps.sh" >&2
  exit 1
fi
exec bash "$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTOVRA_WIN_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release "$@"

#!/usr/bin/env bash
# Installs what the Windows build needs, cross-builds the program and the unit
# tests for 64-bit Windows, and runs the unit tests under Wine:
#   test-windows.sh [ctest options...]
# The Windows libraries are kept in $TOVRA_WIN_DEPS (default
# /var/cache/tovra-windeps) and reused between runs; the build and its Wine
# prefix are in build-windows/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export TOVRA_WIN_DEPS=${TOVRA_WIN_DEPS:-/var/cache/tovra-windeps}
bash "$root/scripts/install-windows-deps.sh" "$TOVRA_WIN_DEPS"
bash "$root/scripts/build-windows.sh" build-windows -DTOVRA_TESTS=ON \
  --target tovrapluginMerkoDetail unit_tests

build=$root/build-windows
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# Wine's own services start with the first program of a session and keep its
# output open; started here, with their output elsewhere, they cannot hold
# the pipes through which CTest reads each test's output. The wineserver
# stays up for the whole run (-p) and is stopped at the end.
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j 2 "$@"

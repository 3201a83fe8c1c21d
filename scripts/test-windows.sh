#!/usr/bin/env bash
# Installs what the Windows build needs, cross-builds the program and the unit
# tests for 64-bit Windows, and runs the unit tests under Wine:
#   test-windows.sh [ctest options...]
# The Windows libraries are kept in $TOVRA_WIN_DEPS (default
# /var/cache/tovra-windeps) and reused between runs; the build and its Wine
# prefix are in build-windows/. Then the example restaurant's reports run with
# both the Linux and the Windows program against the Linux sandboxes, whose
# cube files must be identical; the Linux programs come from
# $TOVRA_LINUX_BUILD (built into build/ when not given). Last, the release
# archive is packed from the same build and checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export TOVRA_WIN_DEPS=${TOVRA_WIN_DEPS:-/var/cache/tovra-windeps}
bash "$root/scripts/install-windows-deps.sh" "$TOVRA_WIN_DEPS"
bash "$root/scripts/build-windows.sh" build-windows -DTOVRA_TESTS=ON -DTOVRA_WERROR=ON \
  --target tovrapluginMerkoDetail unit_tests

build=$root/build-windows
# The host application runs on Russian Windows: ANSI code page 1251 and the
# Russian regional settings. Wine takes both from the Linux locale, which is
# compiled into the build folder rather than installed on the machine.
mkdir -p "$build/locale"
if [ ! -d "$build/locale/ru_RU.UTF-8" ]; then
  localedef -i ru_RU -f UTF-8 "$build/locale/ru_RU.UTF-8"
fi
export LOCPATH=$build/locale LANG=ru_RU.UTF-8
unset LC_ALL LC_CTYPE LC_TIME LC_NUMERIC TOVRA7_CODEPAGE

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
# Wine's own services start with the first program of a session and keep its
# output open; started here, with their output elsewhere, they cannot hold
# the pipes through which CTest reads each test's output. The wineserver
# stays up for the whole run (-p) and is stopped at the end; one left
# running by an earlier run of this folder is used as it is.
"$wineserver" -p || [ $? -eq 2 ]
trap '"$wineserver" -k || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1
(cd "$build" && ctest --output-on-failure -j 2 "$@")

linux=${TOVRA_LINUX_BUILD:-}
if [ -z "$linux" ]; then
  linux=build
  bash "$root/scripts/build.sh" "$linux" -DTOVRA_TESTS=ON \
    --target tovrapluginMerkoDetail tovra7_sandbox merko5_sandbox
fi
case "$linux" in /*) ;; *) linux="$root/$linux" ;; esac
bash "$root/scripts/compare-windows.sh" "$linux" "$build"

bash "$root/scripts/package-windows.sh" build-windows

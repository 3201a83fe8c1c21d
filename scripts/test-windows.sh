#!/usr/bin/env bash
# Installs what the Windows build needs, cross-builds the program and the unit
# tests for 64-bit Windows, and runs the unit tests under Wine:
#   test-windows.sh [ctest options...]
# The Windows libraries are kept in $TOVRA_WIN_DEPS (default
# /var/cache/tovra-windeps) and reused between runs; the build and its Wine
# prefix are in build-windows/. Then the Linux build's end-to-end tests run
# the Windows program under Wine against the Linux sandboxes: all of them
# under the Russian locale (code page 1251), the code-page tests once more
# under a Western one (1252). Then the example restaurant's reports run with
# both the Linux and the Windows program, whose cube files must be identical.
# The Linux test binary, program and sandboxes come from $TOVRA_LINUX_BUILD
# (built into build/ when not given). Last, the release archive is packed
# from the same build and checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export TOVRA_WIN_DEPS=${TOVRA_WIN_DEPS:-/var/cache/tovra-windeps}
bash "$root/scripts/install-windows-deps.sh" "$TOVRA_WIN_DEPS"
start=$SECONDS
stage() { echo "== Windows: $1 (at $((SECONDS - start)) s)"; }
stage "cross build"
bash "$root/scripts/build-windows.sh" build-windows -DTOVRA_TESTS=ON -DTOVRA_WERROR=ON \
  --target tovrapluginMerkoDetail unit_tests windows_host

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
stage "unit tests under Wine"
if ! (cd "$build" && ctest --output-on-failure -j 2 "$@"); then
  # Wine now and then ends a program with exit code 1 before it has started
  # it, without any output. Each unit test is a program of its own, so the
  # tests that failed run once more; one that fails again fails the stage.
  echo "test-windows: the failed unit tests run once more (Wine may have failed to start them)"
  (cd "$build" && ctest --output-on-failure --rerun-failed)
fi

linux=${TOVRA_LINUX_BUILD:-}
if [ -z "$linux" ]; then
  linux=build
  stage "Linux build of the end-to-end tests"
  bash "$root/scripts/build.sh" "$linux" -DTOVRA_TESTS=ON \
    --target e2e_tests tovrapluginMerkoDetail tovra7_sandbox merko5_sandbox
fi
case "$linux" in /*) ;; *) linux="$root/$linux" ;; esac

# The end-to-end tests (CTest label e2e of the Linux build) run the Windows
# program in place of the Linux one and read its console output in the code
# page the locale gives it; the watchdog tests use a Windows host process.
e2e_windows() {
  local codePage=$1
  shift
  (cd "$linux" && TOVRA_PROGRAM="$wine $build/tovrapluginMerkoDetail.exe" \
    TOVRA_PROGRAM_CODEPAGE=$codePage TOVRA_WINDOWS_HOST="$wine $build/windows_host.exe" \
    ctest --output-on-failure -j 2 -L e2e "$@")
}
stage "end-to-end tests of the Windows program, code page 1251"
e2e_windows 1251
stage "code-page tests of the Windows program, code page 1252"
LANG=C.UTF-8 e2e_windows 1252 -R '^WindowsCodePage\.'

stage "cube files of both programs compared"
bash "$root/scripts/compare-windows.sh" "$linux" "$build"

stage "release archive"
bash "$root/scripts/package-windows.sh" build-windows
stage "done"

#!/usr/bin/env bash
# Installs what is needed and runs every check CI runs, in this order:
#   1. formatting of every tracked C++ file;
#   2. g++ Debug build with AddressSanitizer and UndefinedBehaviorSanitizer,
#      warnings as errors, and the whole test suite;
#   3. clang Release build, warnings as errors, the whole test suite again,
#      and clang-tidy on every source;
#   4. every fuzz target for 45 seconds (clang, libFuzzer and sanitizers);
#   5. the Windows build (cross-compiled, warnings as errors), its unit tests
#      and the clang build's end-to-end tests with the Windows program, under
#      Wine (scripts/test-windows.sh; the Windows libraries are built once and
#      kept outside the clone).
# Arguments are passed to the first ctest run (for example -R pattern).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

echo "== formatting"
bash "$root/scripts/check-format.sh"

echo "== g++ Debug, AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" build-test -DCMAKE_BUILD_TYPE=Debug -DTOVRA_SANITIZE=ON \
  -DTOVRA_TESTS=ON -DTOVRA_WERROR=ON
(cd "$root/build-test" && ctest --output-on-failure -j "$(nproc)" "$@")

echo "== clang Release"
CXX=clang++ bash "$root/scripts/build.sh" build-clang -DCMAKE_BUILD_TYPE=Release \
  -DTOVRA_TESTS=ON -DTOVRA_BENCH=ON -DTOVRA_WERROR=ON
(cd "$root/build-clang" && ctest --output-on-failure -j "$(nproc)")

echo "== clang-tidy"
bash "$root/scripts/lint.sh" build-clang

echo "== fuzzing"
bash "$root/scripts/fuzz.sh" 45

echo "== Windows build, tests under Wine"
TOVRA_LINUX_BUILD=build-clang bash "$root/scripts/test-windows.sh"

#!/usr/bin/env bash
# Builds the Windows program and packs the release archive:
#   package-windows.sh [DIR]
# DIR is the Windows build folder (default build-windows; a new one is
# configured without the tests). The archive is
# DIR/package/tovrapluginMerkoDetail-<version>-win64.zip, holding one folder
# of the same name with the .exe, README.txt and examples/config/*.xml. The
# script then checks the archive's contents and the program's version
# resource, and fails when either is wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-windows}
case "$dir" in /*) build=$dir ;; *) build=$root/$dir ;; esac
options=()
if [ ! -f "$build/CMakeCache.txt" ]; then options=(-DTOVRA_TESTS=OFF); fi
bash "$root/scripts/build-windows.sh" "$dir" ${options[@]+"${options[@]}"} \
  --target tovrapluginMerkoDetail

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
name=tovrapluginMerkoDetail-$version-win64
zip=$build/package/$name.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP --config CPackConfig.cmake >/dev/null)

fail() {
  echo "package-windows: $*" >&2
  exit 1
}
[ -f "$zip" ] || fail "cpack wrote no $zip"
listing=$(unzip -Z1 "$zip")
expected=("$name/tovrapluginMerkoDetail.exe" "$name/README.txt")
for f in "$root"/examples/config/*.xml; do
  expected+=("$name/examples/config/$(basename "$f")")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$listing" || fail "$f missing from $zip"
done

# The version resource of the archive's program: its strings are stored as
# UTF-16 in the .exe.
resource=$(unzip -p "$zip" "$name/tovrapluginMerkoDetail.exe" | x86_64-w64-mingw32-strings -el)
for text in ProductName tovrapluginMerkoDetail ProductVersion FileVersion "$version" \
  tovrapluginMerkoDetail.exe; do
  grep -qxF "$text" <<<"$resource" || fail "the version resource of the archive's program lacks \"$text\""
done

unzip -l "$zip"
echo "package-windows: $zip ($(stat -c %s "$zip") bytes)"

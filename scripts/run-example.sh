#!/usr/bin/env bash
# Installs what is needed, builds the program into build/ and runs the bundled
# example reports, then shows what each one printed and wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_TESTS=ON
out="$root/out"
mkdir -p "$out"
cd "$out"

echo "== Ingredient-detail report, demo mode =="
"$root/build/tovrapluginMerkoDetail" parentProcID=$$ configFile="$root/examples/config/detail-demo.xml"
if [ -f detail-demo.xml ]; then
  python3 "$root/scripts/show-cube.py" detail-demo.xml
fi

#!/usr/bin/env bash
# Installs what is needed, builds the program and the sandbox servers into
# build/, and runs the bundled example reports:
#   1. the ingredient-detail report in demo mode (no server needed);
#   2. the goods-group report against the sandbox servers;
#   3. the ingredient-detail report against the sandbox servers.
# The sandboxes listen on free loopback ports and are stopped at the end.
# Each report's console output is shown, then its cube file as a table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_TESTS=ON \
  --target tovrapluginMerkoDetail tovra7_sandbox merko5_sandbox
program="$root/build/tovrapluginMerkoDetail"
out="$root/out"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

sandbox_bin=$root/build
sandbox_dir=$out
# shellcheck source=scripts/sandboxes.sh
source "$root/scripts/sandboxes.sh"
trap stop_sandboxes EXIT

# Copies an example configuration into out/, pointing it at the point-of-sale sandbox.
config_for() {
  local copy="$out/${1%.xml}-config.xml"
  sed 's|\${TOVRA7_PORT}|'"$2"'|g' "$root/examples/config/$1" >"$copy"
  echo "$copy"
}

run_report() {
  local title=$1 config=$2 cube=$3
  echo
  echo "== $title =="
  "$program" parentProcID=$$ configFile="$config" || true
  echo
  if [ -f "$cube" ]; then
    python3 "$root/scripts/show-cube.py" "$cube" 15
  else
    echo "(no cube file written)"
  fi
}

run_report "Ingredient-detail report, demo mode" "$root/examples/config/detail-demo.xml" detail-demo.xml

merko5_password=$(awk -F'\t' '!/^#/ && NR > 1 && $1 != "user" { print $2; exit }' \
  "$root/examples/restaurant/merko5/account.tsv")
merko5_user=$(awk -F'\t' '!/^#/ && $1 != "user" { print $1; exit }' \
  "$root/examples/restaurant/merko5/account.tsv")
merko5_port=$(start_sandbox merko5_sandbox --fixture "$root/examples/restaurant/merko5")
tovra7_port=$(start_sandbox tovra7_sandbox --fixture "$root/examples/restaurant/tovra7" --var "MERKO5_PORT=$merko5_port" \
  --var "MERKO5_USER=$merko5_user" --var "MERKO5_PASSWORD=$merko5_password")
echo
echo "Sandboxes: point-of-sale on 127.0.0.1:$tovra7_port, inventory on 127.0.0.1:$merko5_port"

if [ -f "$root/examples/config/goods-groups.xml" ]; then
  run_report "Goods-group report (sandbox servers)" "$(config_for goods-groups.xml "$tovra7_port")" \
    goods-groups-cube.xml
fi
if [ -f "$root/examples/config/detail-live.xml" ]; then
  run_report "Ingredient-detail report (sandbox servers)" \
    "$(config_for detail-live.xml "$tovra7_port")" detail-live.xml
fi
echo
echo "Files are in $out"

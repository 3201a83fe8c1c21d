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

echo "== Ingredient-detail report, live against the two sandboxes =="
# Both sandboxes listen on free loopback ports and print "listening on port N".
sandboxes=()
stop_sandboxes() { for pid in "${sandboxes[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_sandboxes EXIT
port_of() {
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$1")
    if [ -n "$port" ]; then echo "$port"; return 0; fi
    sleep 0.1
  done
  echo "no port line in $1" >&2
  return 1
}
"$root/build/merko5_sandbox" --fixture "$root/examples/restaurant/merko5" >merko5.out 2>merko5.err &
sandboxes+=($!)
merko5_port=$(port_of merko5.out)
"$root/build/tovra7_sandbox" --fixture "$root/examples/restaurant/tovra7" \
  --var MERKO5_PORT="$merko5_port" --var MERKO5_PASSWORD=Пароль-5 >tovra7.out 2>tovra7.err &
sandboxes+=($!)
tovra7_port=$(port_of tovra7.out)
sed "s/\${TOVRA7_PORT}/$tovra7_port/g" "$root/examples/config/detail-live.xml" >detail-live-config.xml
"$root/build/tovrapluginMerkoDetail" parentProcID=$$ configFile=detail-live-config.xml
if [ -f detail-live.xml ]; then
  python3 "$root/scripts/show-cube.py" detail-live.xml
fi

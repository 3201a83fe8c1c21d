#!/usr/bin/env bash
# Runs the example restaurant's reports against the sandbox servers with the
# Linux program and with the Windows program under Wine, and checks that
# both write byte-identical cube files. The Windows run works in a folder
# with a Cyrillic name, from a configuration with a Cyrillic name. Over
# HTTPS (a self-signed certificate for 127.0.0.1), the Windows program
# verifies the server with TOVRA7_CA_FILE and refuses it without.
#   compare-windows.sh LINUX_BUILD WINDOWS_BUILD
# LINUX_BUILD holds the Linux program and the sandboxes, WINDOWS_BUILD the
# .exe; Wine's settings (WINEPREFIX, LANG, LOCPATH) come from the caller.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
sandbox_bin=$linux
sandbox_dir=$work
# shellcheck source=scripts/sandboxes.sh
source "$root/scripts/sandboxes.sh"
cleanup() {
  stop_sandboxes
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fixture=$root/examples/restaurant
merko5_user=$(awk -F'\t' '!/^#/ && $1 != "user" { print $1; exit }' "$fixture/merko5/account.tsv")
merko5_password=$(awk -F'\t' '!/^#/ && NR > 1 && $1 != "user" { print $2; exit }' \
  "$fixture/merko5/account.tsv")
merko5_port=$(start_sandbox merko5_sandbox --fixture "$fixture/merko5")
tovra7_port=$(start_sandbox tovra7_sandbox --fixture "$fixture/tovra7" \
  --var "MERKO5_PORT=$merko5_port" --var "MERKO5_USER=$merko5_user" \
  --var "MERKO5_PASSWORD=$merko5_password")

failed=0
for config in goods-groups.xml detail-live.xml; do
  lin="$work/linux/${config%.xml}"
  win="$work/windows/Отчёт ${config%.xml}"
  mkdir -p "$lin" "$win"
  sed 's|\${TOVRA7_PORT}|'"$tovra7_port"'|g' "$root/examples/config/$config" >"$lin/config.xml"
  cp "$lin/config.xml" "$win/настройка.xml"
  (cd "$lin" && "$linux/tovrapluginMerkoDetail" parentProcID=0 configFile="$lin/config.xml" \
    >"$lin/console.txt") || true
  (cd "$win" && "$wine" "$windows/tovrapluginMerkoDetail.exe" parentProcID=0 \
    configFile="$win/настройка.xml" >"$win/console.txt" </dev/null) || true
  cube=$(sed -n 's|.*<dataFile>\(.*\)</dataFile>.*|\1|p' "$lin/config.xml")
  if [ ! -s "$lin/$cube" ] || [ ! -s "$win/$cube" ]; then
    echo "compare-windows: $config: a cube file is missing" >&2
    cat "$lin/console.txt" "$win/console.txt" >&2
    failed=1
  elif ! cmp "$lin/$cube" "$win/$cube"; then
    failed=1
  else
    echo "compare-windows: $config: cube files identical ($(wc -c <"$lin/$cube") bytes)"
  fi
done
# HTTPS: the point-of-sale sandbox with a certificate for its IP address.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" \
  -out "$work/cert.pem" 2>/dev/null
tls_port=$(start_sandbox tovra7_sandbox --fixture "$fixture/tovra7" \
  --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" \
  --var "MERKO5_PORT=$merko5_port" --var "MERKO5_USER=$merko5_user" \
  --var "MERKO5_PASSWORD=$merko5_password")
for trust in ca-file none; do
  win="$work/windows/https $trust"
  mkdir -p "$win"
  sed 's|http://127.0.0.1:\${TOVRA7_PORT}|https://127.0.0.1:'"$tls_port"'|' \
    "$root/examples/config/goods-groups.xml" >"$win/config.xml"
  ca=$work/cert.pem
  [ "$trust" = ca-file ] || ca=
  (cd "$win" && TOVRA7_CA_FILE=$ca "$wine" "$windows/tovrapluginMerkoDetail.exe" parentProcID=0 \
    configFile="$win/config.xml" >"$win/console.txt" </dev/null) || true
  if [ "$trust" = ca-file ]; then
    if cmp "$work/linux/goods-groups/goods-groups-cube.xml" "$win/goods-groups-cube.xml"; then
      echo "compare-windows: HTTPS with TOVRA7_CA_FILE: cube file identical"
    else
      failed=1
    fi
  elif [ -e "$win/goods-groups-cube.xml" ] || ! grep -q "certificate" "$win/console.txt"; then
    echo "compare-windows: HTTPS without a trusted certificate was not refused:" >&2
    cat "$win/console.txt" >&2
    failed=1
  else
    echo "compare-windows: HTTPS without a trusted certificate: refused"
  fi
done
exit $failed

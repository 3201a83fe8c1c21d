#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark
# and fuzz (clang with its libFuzzer and sanitizer runtimes, and expat as the
# fuzz targets' strict XML reader).
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev openssl
  libpugixml-dev rapidjson-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev ca-certificates locales python3
  clang libclang-rt-14-dev libexpat1-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

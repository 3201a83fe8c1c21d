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
  libcpp-httplib-dev ca-certificates locales python3 time
  clang clang-format clang-tidy libclang-rt-14-dev libexpat1-dev
)

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests run the program under a Russian locale, whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "Generating the locale ru_RU.UTF-8"
  $sudo_cmd localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi

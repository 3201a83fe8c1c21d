#!/usr/bin/env bash
# Installs what the 64-bit Windows build needs and builds the Windows
# libraries, static, from Debian's own source packages:
#   install-windows-deps.sh [FOLDER]
# FOLDER (default: $TOVRA_WIN_DEPS, else /var/cache/tovra-windeps) must lie
# outside the clone. It receives OpenSSL, libcurl (HTTP and HTTPS only, against
# that OpenSSL), pugixml, GoogleTest/GoogleMock and the RapidJSON headers.
# A library is built again only when the package versions it comes from (or
# the cross compiler's) changed: FOLDER/stamps keeps them, FOLDER/versions
# lists them all. Build logs go to FOLDER/logs; each step prints its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-${TOVRA_WIN_DEPS:-/var/cache/tovra-windeps}}
jobs=2
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
case "$prefix/" in
  "$root"/*)
    echo "install-windows-deps: $prefix lies inside the clone; give a folder outside it" >&2
    exit 2
    ;;
esac
work=$prefix/work
mkdir -p "$prefix/stamps" "$prefix/logs" "$work"

# One build at a time per folder (two test runs may start together).
exec 9>"$prefix/.lock"
flock 9

# step NAME COMMAND...: runs COMMAND in a subshell that stops at the first
# failing command, its output in logs/NAME.log, and prints its time.
step() {
  local name=$1
  shift
  local t0=$SECONDS rc=0
  # Started in the background and waited for, so that `set -e` holds inside
  # (a command tested by if or || would switch it off).
  ("$@") >"$prefix/logs/$name.log" 2>&1 &
  wait $! || rc=$?
  if [ $rc -eq 0 ]; then
    printf '%-22s %4d s\n' "$name" $((SECONDS - t0))
  else
    printf '%-22s FAILED after %d s; the end of %s:\n' "$name" $((SECONDS - t0)) \
      "$prefix/logs/$name.log" >&2
    tail -25 "$prefix/logs/$name.log" >&2
    exit 1
  fi
}

# Packages: the cross compiler with the POSIX thread model, Wine to run the
# tests (with the locale definitions the tests' Russian setting is made
# from), the tools the library builds use, and unzip to check the release
# archive.
packages=(
  g++-mingw-w64-x86-64-posix wine64 wine locales
  cmake ninja-build make perl dpkg-dev xz-utils unzip
  googletest rapidjson-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
install_packages() {
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}
if [ ${#missing[@]} -gt 0 ]; then step packages install_packages; fi

# Source packages come through apt, which needs deb-src entries: when none are
# configured, the archives the binary packages come from are added as sources.
src_list=/etc/apt/sources.list.d/tovra-src.sources
enable_deb_src() {
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
      sed 's/^Types:.*$/Types: deb-src/' "$f"
      echo
    done
    if [ -f /etc/apt/sources.list ]; then
      # One-line entries become deb822 stanzas.
      awk '$1 == "deb" {
             i = 2;
             if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1);
             for (j = i + 2; j <= NF; j++) printf " %s", $j;
             printf "\n\n" }' /etc/apt/sources.list
    fi
  } | $sudo_cmd tee "$src_list" >/dev/null
  $sudo_cmd apt-get update -qq
}
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  step deb-src enable_deb_src
fi

# The source versions apt lists for a package, newest first.
source_versions() {
  local versions=() v i
  mapfile -t versions < <(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  # Insertion sort with Debian's version order.
  for ((i = 1; i < ${#versions[@]}; i++)); do
    v=${versions[i]}
    local j=$((i - 1))
    while [ $j -ge 0 ] && dpkg --compare-versions "${versions[j]}" lt "$v"; do
      versions[j + 1]=${versions[j]}
      j=$((j - 1))
    done
    versions[j + 1]=$v
  done
  printf '%s\n' "${versions[@]}"
}
installed_version() { dpkg-query -W -f='${Version}' "$1"; }

# Unpacks the source of PACKAGE into work/src-PACKAGE, trying the listed
# versions newest first (a mirror sometimes lacks a file of the newest one),
# and writes the version it got to work/src-PACKAGE.version.
fetch_source() {
  local package=$1 v
  local dir=$work/src-$package
  local versions
  mapfile -t versions < <(source_versions "$package")
  if [ ${#versions[@]} -eq 0 ] || [ -z "${versions[0]}" ]; then
    echo "install-windows-deps: apt lists no source of $package" >&2
    exit 1
  fi
  for v in "${versions[@]}"; do
    rm -rf "$dir"
    mkdir -p "$dir"
    # apt's download user needs to write there when run as root.
    chmod 777 "$dir"
    echo "apt-get source $package=$v"
    if (cd "$dir" && apt-get source -qq "$package=$v") &&
      [ -n "$(find "$dir" -mindepth 1 -maxdepth 1 -type d)" ]; then
      echo "$v" >"$dir.version"
      return 0
    fi
    echo "the source of $package $v did not come whole; trying the next listed version"
  done
  echo "no listed source version of $package could be fetched"
  exit 1
}
# The folder and version fetch_source unpacked for PACKAGE.
source_dir() { find "$work/src-$1" -mindepth 1 -maxdepth 1 -type d -print -quit; }
source_version() { cat "$work/src-$1.version"; }

# How each library is configured.
openssl_options=(no-shared no-tests no-module no-legacy no-engine no-dso no-ui-console)
# HTTP and HTTPS only, with OpenSSL and none of the optional libraries. No
# built-in CA file or folder: the Linux paths curl would find here mean
# nothing on Windows, where the program trusts the system's certificate store.
curl_options=(
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON
  -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_SCHANNEL=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF
  -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF
  -DCURL_DISABLE_LDAP=ON -DENABLE_ARES=OFF
)
pugixml_options=(-DPUGIXML_BUILD_TESTS=OFF)
googletest_options=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)

compiler="mingw $(installed_version g++-mingw-w64-x86-64-posix)"
# Without a pipe into head: under pipefail, head leaving before the list is
# written whole would fail the script with SIGPIPE (exit code 141).
newest() {
  local versions
  mapfile -t versions < <(source_versions "$1")
  printf '%s\n' "${versions[0]-}"
}
# What each library is built from and how; a library whose line changed is
# built again.
want_openssl="openssl $(newest openssl); ${openssl_options[*]}; $compiler"
want_curl="curl $(newest curl); ${curl_options[*]}; $want_openssl"
want_pugixml="pugixml $(newest pugixml); ${pugixml_options[*]}; $compiler"
want_googletest="googletest $(installed_version googletest); ${googletest_options[*]}; $compiler"
want_rapidjson="rapidjson $(installed_version rapidjson-dev)"

up_to_date() {  # up_to_date NAME WANT: true when stamps/NAME holds WANT
  [ -f "$prefix/stamps/$1" ] && [ "$(head -1 "$prefix/stamps/$1")" = "$2" ]
}
stamp() {  # stamp NAME WANT [BUILT-FROM]
  printf '%s\n%s\n' "$2" "${3:-}" >"$prefix/stamps/$1"
}

cmake_cross() {  # cmake_cross SRC BUILD ARGS...: configure, build, install into the folder
  local src=$1 build=$2
  shift 2
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTOVRA_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

build_openssl() {
  cd "$(source_dir openssl)"
  # Configure puts the prefix before CC: x86_64-w64-mingw32-gcc-posix.
  CC=gcc-posix ./Configure mingw64 --cross-compile-prefix=$triplet- "${openssl_options[@]}" \
    --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl"
  make -j "$jobs" build_libs
  make install_dev
}

build_curl() {
  cmake_cross "$(source_dir curl)" "$work/build-curl" -DOPENSSL_ROOT_DIR="$prefix" "${curl_options[@]}"
}

if ! up_to_date openssl "$want_openssl"; then
  step source-openssl fetch_source openssl
  step openssl build_openssl
  stamp openssl "$want_openssl" "built from openssl $(source_version openssl)"
  rm -rf "$work"/src-openssl*
fi

if ! up_to_date curl "$want_curl"; then
  step source-curl fetch_source curl
  step curl build_curl
  stamp curl "$want_curl" "built from curl $(source_version curl)"
  rm -rf "$work"/src-curl* "$work/build-curl"
fi

if ! up_to_date pugixml "$want_pugixml"; then
  step source-pugixml fetch_source pugixml
  step pugixml cmake_cross "$(source_dir pugixml)" "$work/build-pugixml" "${pugixml_options[@]}"
  stamp pugixml "$want_pugixml" "built from pugixml $(source_version pugixml)"
  rm -rf "$work"/src-pugixml* "$work/build-pugixml"
fi

# Debian's googletest package ships the whole source.
if ! up_to_date googletest "$want_googletest"; then
  step googletest cmake_cross /usr/src/googletest "$work/build-googletest" \
    "${googletest_options[@]}"
  stamp googletest "$want_googletest"
  rm -rf "$work/build-googletest"
fi

# RapidJSON is headers only; Debian's work with the cross compiler as they are.
copy_rapidjson() {
  rm -rf "$prefix/include/rapidjson"
  mkdir -p "$prefix/include"
  cp -r /usr/include/rapidjson "$prefix/include/"
}
if ! up_to_date rapidjson "$want_rapidjson"; then
  step rapidjson copy_rapidjson
  stamp rapidjson "$want_rapidjson"
fi

for name in openssl curl pugixml googletest rapidjson; do
  printf '%s: %s\n' "$name" "$(paste -sd ' ' "$prefix/stamps/$name")"
done >"$prefix/versions"
echo "Windows libraries in $prefix"

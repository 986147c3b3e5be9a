#!/usr/bin/env bash
# Installs everything a fresh Debian machine needs to build and test both targets, and builds the
# Windows dependencies (libbz2 from Debian's source package, GoogleTest from the sources Debian
# installs) into build/deps/<target>. Safe to run again: what is present is reused.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/build/deps"

packages=(
  build-essential cmake ninja-build pkg-config git file dpkg-dev
  libbz2-dev libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 wine xvfb xauth nginx-light
  curl  # the transfer benchmark compares the transport with it
  # The update scenarios go through a real HTTP proxy. The executable only: the tests start their
  # own instance on a free port, so no system service comes with it.
  tinyproxy-bin
  time  # the fault matrix measures each run's peak memory with /usr/bin/time
  python3  # the publisher tool test builds a hostile archive with it
  zip unzip  # scripts/package.sh makes the Windows package; its test unpacks it
  clang libclang-rt-14-dev  # the fuzz targets (scripts/fuzz.sh): clang and its libFuzzer
)

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# wine32 must never come in: on this machine kind it breaks the wine launcher.
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" wine32- >/dev/null
fi

# The source package of bzip2 needs deb-src entries for the suites the machine already uses.
have_src() { apt-get source --print-uris -qq bzip2 >/dev/null 2>&1; }
if ! have_src; then
  src_list=/etc/apt/sources.list.d/orvelane-deb-src.sources
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    sed -n '/^Types:.*\bdeb\b/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/' >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/orvelane-deb-src.list || true
  fi
  [ -s "$tmp" ] && sudo_ cp "$tmp" "$src_list"
  rm -f "$tmp"
  sudo_ apt-get update -qq
fi

build_bzip2() {  # $1 = target name, $2 = compiler triplet
  local prefix="$deps/$1"
  [ -f "$prefix/lib/libbz2.a" ] && return 0
  local src="$deps/src"
  mkdir -p "$src" "$prefix/lib" "$prefix/include"
  if ! ls -d "$src"/bzip2-*/ >/dev/null 2>&1; then
    (cd "$src" && apt-get source -qq bzip2 >/dev/null)
  fi
  local dir
  dir=$(ls -d "$src"/bzip2-*/ | head -n 1)
  local obj="$deps/obj-bzip2-$1"
  rm -rf "$obj" && mkdir -p "$obj"
  for c in blocksort huffman crctable randtable compress decompress bzlib; do
    "$2-gcc" -O2 -D_FILE_OFFSET_BITS=64 -c "$dir/$c.c" -o "$obj/$c.o"
  done
  "$2-ar" rcs "$prefix/lib/libbz2.a" "$obj"/*.o
  cp "$dir/bzlib.h" "$prefix/include/"
  rm -rf "$obj"
}

build_gtest() {  # $1 = target name, $2 = toolchain file
  local prefix="$deps/$1"
  [ -f "$prefix/lib/libgtest.a" ] && return 0
  local obj="$deps/obj-gtest-$1"
  rm -rf "$obj"
  cmake -S /usr/src/googletest -B "$obj" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$2" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF >/dev/null
  cmake --build "$obj" >/dev/null
  cmake --install "$obj" >/dev/null
  rm -rf "$obj"
}

build_bzip2 win64 x86_64-w64-mingw32
build_bzip2 win32 i686-w64-mingw32
build_gtest win64 mingw-w64-x86_64.cmake
build_gtest win32 mingw-w64-i686.cmake
echo "bootstrap: ready"

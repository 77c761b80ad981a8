#!/bin/sh
# Installs what the build and the tests need on Debian 12, as root.
# Does nothing when everything is already there, so `make` stays quick.
set -eu

packages="cmake make g++ googletest libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32
  wine wine32:i386 fonts-wine xvfb xauth xdotool imagemagick
  clang-14 libclang-rt-14-dev cppcheck python3
  libmodbus-dev pkg-config mbpoll python3-pymodbus python3-serial-asyncio
  librsvg2-bin libxml2-utils zip unzip
  binutils-mingw-w64-x86-64"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
echo "install-deps: installing$missing"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# Several builds may start at once: wait for another install's lock instead of failing.
apt-get -o DPkg::Lock::Timeout=900 update -q
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends $missing

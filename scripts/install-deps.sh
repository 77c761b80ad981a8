#!/bin/sh
# Installs what the build and the tests need on Debian 12, as root.
# Does nothing when everything is already there, so `make` stays quick.
set -eu

packages="cmake make g++ googletest libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32
  wine wine32:i386 fonts-wine xvfb xauth xdotool imagemagick
  clang-14 libclang-rt-14-dev cppcheck python3
  libmodbus-dev pkg-config mbpoll python3-pymodbus python3-serial-asyncio
  librsvg2-bin libxml2-utils zip unzip tmux
  dpkg-dev python3-cryptography
  binutils-mingw-w64-x86-64"
# Node and npm for the test peers (S7, OPC UA): Debian's (npm brings node-gyp, which
# builds against Debian's Node headers), unless a Node with npm is there.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages="$packages nodejs npm node-gyp"
fi

# The test peers pinned by a lock file in tests/: installed again (npm ci)
# only when the lock file changed since the last install.
install_peers() {
  peers="$(cd "$(dirname "$0")/.." && pwd)/tests/$1"
  stamp="$peers/node_modules/.installed-package-lock.json"
  if [ -f "$stamp" ] && cmp -s "$peers/package-lock.json" "$stamp"; then
    return 0
  fi
  echo "install-deps: installing the test peers (npm ci in tests/$1)"
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
  if [ ! -e "$peers/node_modules/$2" ]; then
    echo "install-deps: $2 is missing after npm ci in $peers" >&2
    exit 1
  fi
  cp "$peers/package-lock.json" "$stamp"
}

# The S7 peers: node-snap7's S7 server, which npm ci builds with node-gyp
# (about 20 s), and the client nodes7. The OPC UA peer: node-opcua (pure
# JavaScript), its server and its client.
install_test_peers() {
  install_peers s7peer node-snap7/build/Release/node_snap7.node
  install_peers opcuapeer node-opcua/package.json
}

# BearSSL, the bridge's cryptography, and libtomcrypt, whose RSA-PSS padding
# it uses, from Debian's source packages (apt-get source needs dpkg-dev's
# dpkg-source): fetched again only when missing.
fetch_bearssl() {
  sh "$(cd "$(dirname "$0")" && pwd)/fetch-bearssl.sh"
  sh "$(cd "$(dirname "$0")" && pwd)/fetch-tomcrypt.sh"
}

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -z "$missing" ]; then
  install_test_peers
  fetch_bearssl
  exit 0
fi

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
install_test_peers
fetch_bearssl

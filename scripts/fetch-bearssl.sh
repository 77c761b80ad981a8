#!/bin/sh
# Fetches BearSSL (MIT), the bridge's cryptography, from Debian 12's source
# package into downloads/bearssl (ignored by git), unpacked with Debian's
# patches, for CMake (cmake/bearssl.cmake) to build. Does nothing when that
# version is there already, so `make` stays quick.
#   scripts/fetch-bearssl.sh [SOURCE_DIR]
#
# apt is given a list of the project's own (scripts/apt/bearssl-sources.list)
# and its own state and cache folders below downloads/apt for these two calls
# only: the machine's apt configuration, lists and caches stay as they are.
# apt's checks stay on: the Release file's signature against Debian's archive
# key, the Sources index's hashes, the .dsc's hashes from that index, and
# dpkg-source's check of the tarballs against the .dsc.
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
# The version the shipped binaries are built from: pinned, so that every
# clean build gives the same bytes.
version=0.6+dfsg.1-3
unpacked=bearssl-0.6+dfsg.1

downloads=$root/downloads
fetch_dir=$downloads/bearssl
stamp=$fetch_dir/$unpacked/.fetched
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0

mkdir -p "$downloads"
# Builds configured side by side (native, ship, fuzz) may start the fetch at once.
exec 9>"$downloads/bearssl.lock"
flock 9
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "fetch-bearssl: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
echo "fetch-bearssl: fetching BearSSL $version from Debian's source package"
state=$downloads/apt
rm -rf "$fetch_dir"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$fetch_dir"
# As root apt downloads as its own unprivileged user: let it write here.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$state/lists/partial" "$state/cache/archives/partial" "$fetch_dir"
fi
apt_own() {
  apt-get -q -o Dir::Etc::SourceList="$root/scripts/apt/bearssl-sources.list" \
    -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$state/lists" \
    -o Dir::Cache="$state/cache" "$@"
}
apt_own update >"$state/update.log" 2>&1 || { cat "$state/update.log" >&2; exit 1; }
(cd "$fetch_dir" && apt_own source "bearssl=$version") >"$state/source.log" 2>&1 \
  || { cat "$state/source.log" >&2; exit 1; }
[ -f "$fetch_dir/$unpacked/inc/bearssl.h" ] || {
  echo "fetch-bearssl: no $unpacked/inc/bearssl.h after apt-get source" >&2
  exit 1
}
echo "$version" >"$stamp"
echo "fetch-bearssl: BearSSL $version in $fetch_dir/$unpacked"

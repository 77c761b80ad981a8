#!/bin/sh
# Fetches one of Debian 12's source packages into downloads/<dir> (ignored by
# git), unpacked with Debian's patches, for CMake to build. Does nothing when
# that version is there already, so `make` stays quick. Called by the
# package's own script (fetch-bearssl.sh, fetch-tomcrypt.sh), which pins the
# version:
#   scripts/fetch-debian-source.sh ROOT DIR PACKAGE VERSION UNPACKED CHECK_FILE
#
# apt is given a list of the project's own (scripts/apt/debian-sources.list)
# and its own state and cache folders below downloads/apt for these calls
# only: the machine's apt configuration, lists and caches stay as they are.
# apt's checks stay on: the Release file's signature against Debian's archive
# key, the Sources index's hashes, the .dsc's hashes from that index, and
# dpkg-source's check of the tarballs against the .dsc.
set -eu
root=$1 dir=$2 package=$3 version=$4 unpacked=$5 check_file=$6

downloads=$root/downloads
fetch_dir=$downloads/$dir
stamp=$fetch_dir/$unpacked/.fetched
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0

mkdir -p "$downloads"
# Builds configured side by side (native, ship, fuzz) may start the fetch at once.
exec 9>"$downloads/$dir.lock"
flock 9
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "fetch-$dir: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
echo "fetch-$dir: fetching $package $version from Debian's source package"
# The packages share apt's lists: one fetch at a time updates them.
exec 8>"$downloads/apt.lock"
flock 8
state=$downloads/apt
rm -rf "$fetch_dir"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$fetch_dir"
# As root apt downloads as its own unprivileged user: let it write here.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$state/lists/partial" "$state/cache/archives/partial" "$fetch_dir"
fi
apt_own() {
  apt-get -q -o Dir::Etc::SourceList="$root/scripts/apt/debian-sources.list" \
    -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$state/lists" \
    -o Dir::Cache="$state/cache" "$@"
}
apt_own update >"$state/update.log" 2>&1 || { cat "$state/update.log" >&2; exit 1; }
(cd "$fetch_dir" && apt_own source "$package=$version") >"$state/source-$dir.log" 2>&1 \
  || { cat "$state/source-$dir.log" >&2; exit 1; }
[ -f "$fetch_dir/$unpacked/$check_file" ] || {
  echo "fetch-$dir: no $unpacked/$check_file after apt-get source" >&2
  exit 1
}
echo "$version" >"$stamp"
echo "fetch-$dir: $package $version in $fetch_dir/$unpacked"

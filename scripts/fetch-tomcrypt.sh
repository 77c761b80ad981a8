#!/bin/sh
# Fetches libtomcrypt (public domain / WTFPL), whose RSA-PSS padding the
# bridge uses (BearSSL 0.6 has none), from Debian 12's source package into
# downloads/tomcrypt (ignored by git) for CMake (cmake/tomcrypt_pss.cmake)
# to build; scripts/fetch-debian-source.sh says how.
#   scripts/fetch-tomcrypt.sh [SOURCE_DIR]
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
# The version the shipped binaries are built from: pinned, so that every
# clean build gives the same bytes.
exec sh "$root/scripts/fetch-debian-source.sh" "$root" tomcrypt libtomcrypt \
  1.18.2-6 libtomcrypt-1.18.2 src/pk/pkcs1/pkcs_1_pss_encode.c

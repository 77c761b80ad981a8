#!/bin/sh
# Fetches BearSSL (MIT), the bridge's cryptography, from Debian 12's source
# package into downloads/bearssl (ignored by git) for CMake
# (cmake/bearssl.cmake) to build; scripts/fetch-debian-source.sh says how.
#   scripts/fetch-bearssl.sh [SOURCE_DIR]
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
# The version the shipped binaries are built from: pinned, so that every
# clean build gives the same bytes.
exec sh "$root/scripts/fetch-debian-source.sh" "$root" bearssl bearssl \
  0.6+dfsg.1-3 bearssl-0.6+dfsg.1 inc/bearssl.h

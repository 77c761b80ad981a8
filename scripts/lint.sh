#!/bin/sh
# Static analysis of the project's own sources with cppcheck: every C++ file
# under the source folders (build trees and Debian's googletest sources lie
# outside them). Fails on any finding that scripts/cppcheck-suppressions.txt
# does not suppress; each suppression there carries its reason.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sources="block framework plc host shared tests bench"
includes=""
# The S7 test peers' npm packages are others' code, installed, not ours.
peers=tests/s7peer/node_modules
for dir in $(find $sources -path $peers -prune -o -name '*.h' -exec dirname {} \; | sort -u); do
  includes="$includes -I $dir"
done

# The module is a 32-bit Windows DLL: analyse for that platform, with the
# Windows API and GoogleTest known to cppcheck.
# shellcheck disable=SC2086
exec cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ \
  --platform=win32A --library=windows --library=googletest \
  --enable=warning,style,performance,portability --inline-suppr \
  --suppressions-list=scripts/cppcheck-suppressions.txt \
  --template='{file}:{line}: {severity}: {message} [{id}]' \
  -i $peers $includes $sources

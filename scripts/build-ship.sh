#!/bin/sh
# Builds what ships into one build tree: OstrelIn.dll, the Modbus bridge,
# blockhost.exe and the stand-in libraries, with the XP toolchain (win32
# thread model), no tests, no benchmarks. make, make dist and the
# reproducibility test all build through here, so every ship build is
# configured alike.
#   scripts/build-ship.sh BUILD_DIR [JOBS] [SOURCE_DIR]
set -eu
build=$1 jobs=${2:-$(nproc)}
source=${3:-$(cd "$(dirname "$0")/.." && pwd)}
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686-xp.cmake" \
  -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"

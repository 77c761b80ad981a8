#!/bin/sh
# Runs the committed example model through blockhost for ten steps and prints
# the table: the block reads the stand-in PLC image, which the built-in
# pattern changes before every step.
#   scripts/demo.sh WIN32_BUILD_ROOT      (make demo passes build/win32)
set -u
cd "$(dirname "$0")/.." || exit 1
win32=${1:-build/win32}
prefix=$(cd "$win32" && pwd)/wineprefix
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

# A wineserver left from a run without a display would refuse windows to this one.
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null

set -- run "$win32/OstrelIn.dll" examples/example.model --steps 10
echo "\$ blockhost $*"
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1280x1024x24" cmake/wine-run.sh --prefix "$prefix" "$win32/blockhost.exe" "$@"
else
  # Without a display blockhost gives the block no host window, which a run does not need.
  cmake/wine-run.sh --prefix "$prefix" "$win32/blockhost.exe" "$@"
fi
rc=$?
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
exit $rc

#!/bin/sh
# Photographs the open address dialog into a PNG (default docs/dialog.png):
# runs the dialog test program's hold-open case under its own X server and
# takes the dialog's window once it is shown.
# Usage: scripts/dialog-screenshot.sh [BUILD_ROOT] [OUT.png]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}/win32" && pwd)
out=${2:-$root/docs/dialog.png}
case $out in /*) ;; *) out=$(pwd)/$out ;; esac

xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  set -eu
  build=$1 out=$2 wrapper=$3
  cd "$build"
  OSTREL_DIALOG_HOLD_MS=6000 "$wrapper" --prefix "$build/wineprefix" ./win32_dialog_tests.exe \
    --gtest_also_run_disabled_tests --gtest_filter="*StaysOpenForAScreenshot" >/dev/null &
  test=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Ostrel Input\$" | head -n 1)
  sleep 1
  import -window "$window" "$out"
  wait $test
' sh "$build" "$out" "$root/cmake/wine-run.sh"
echo "wrote $out"

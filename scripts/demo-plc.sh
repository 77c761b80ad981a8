#!/bin/sh
# make demo-plc: the block reading a soft PLC through the Modbus bridge.
# Starts the soft PLC on a free loopback port, puts the unchanged OstrelIn.dll,
# the bridge's OSL_S7AG.DLL (with an OSL_S7AG.ini naming that port: cyclic
# mode, a holding, an input-register and a coil area, and the link-status
# record) and blockhost.exe in one folder, runs examples/softplc.model for
# 60 steps 50 ms apart on the wall clock while the soft PLC goes down once for
# 400 ms, prints the table and draws the run into WIN32_BUILD_ROOT/demo-plc.svg,
# then stops the soft PLC.
#   scripts/demo-plc.sh NATIVE_BUILD_ROOT WIN32_BUILD_ROOT   (make demo-plc passes build/native build/win32)
set -u
cd "$(dirname "$0")/.." || exit 1
native=$(cd "${1:-build/native}" && pwd)
win32=$(cd "${2:-build/win32}" && pwd)
demo=$win32/demo-plc
prefix=$win32/wineprefix
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

mkdir -p "$demo" || exit 1
rm -f "$demo/OSL_S7AG.log" "$demo/OSL_S7AG.log.old"
cp "$win32/OstrelIn.dll" "$win32/bridge/OSL_S7AG.DLL" "$win32/blockhost.exe" "$demo/" || exit 1

# The soft PLC takes its commands from a fifo; its pattern moves every 20 ms,
# whether the bridge reads it or not, so an outage shows as a jump.
fifo=$(mktemp -u) out=$(mktemp)
mkfifo "$fifo" || exit 1
"$native/tools/softplc" --port 0 --tick 20 --lifetime 120 <"$fifo" >"$out" &
plc=$!
exec 9>"$fifo"
trap 'kill $plc 2>/dev/null; rm -f "$fifo" "$out"' EXIT
for _ in $(seq 50); do grep -q '^port ' "$out" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$out")
[ -n "$port" ] || { echo "demo-plc: the soft PLC did not start" >&2; exit 1; }
echo "set 8 -1234" >&9
echo "input 7 4242" >&9
echo "coil 0 1 0 1 1 0 0 0 1" >&9

{
  printf '[Modbus]\r\nHost=127.0.0.1\r\nPort=%s\r\nUnitId=1\r\nTimeoutMs=500\r\n' "$port"
  printf 'Mode=Cyclic\r\nCycleMs=10\r\nReconnectMs=100\r\nReconnectMaxMs=400\r\n'
  printf 'StatusOffset=1000\r\nLogFile=OSL_S7AG.log\r\n'
  printf '[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=16\r\nImageOffset=0\r\n'
  printf '[Area2]\r\nTable=Input\r\nFirst=0\r\nCount=10\r\nImageOffset=186\r\n'
  printf '[Area3]\r\nTable=Coils\r\nFirst=0\r\nCount=8\r\nImageOffset=300\r\n'
} >"$demo/OSL_S7AG.ini"
echo "soft PLC on 127.0.0.1:$port; $demo/OSL_S7AG.ini:"
sed 's/\r$//; s/^/    /' "$demo/OSL_S7AG.ini"

WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
set -- run "$demo/OstrelIn.dll" examples/softplc.model --steps 60 --step-ms 50 --plot "$win32/demo-plc.svg"
echo "\$ blockhost $*"
# The outage: 1 s after the bridge's first connection (its log says so), the
# soft PLC stops listening for 400 ms; the link status goes stale and back.
(
  for _ in $(seq 200); do grep -q connected "$demo/OSL_S7AG.log" 2>/dev/null && break; sleep 0.05; done
  sleep 1
  echo "down 400" >&9
) &
outage=$!
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1280x1024x24" cmake/wine-run.sh --prefix "$prefix" "$demo/blockhost.exe" "$@"
else
  cmake/wine-run.sh --prefix "$prefix" "$demo/blockhost.exe" "$@"
fi
rc=$?
wait $outage
# Exit 8: this blockhost drives only its stand-in PLC library.
[ $rc -eq 8 ] && echo "demo-plc: blockhost ran no block against a PLC library other than its stand-in" >&2
[ $rc -eq 0 ] && echo "chart of the run: $win32/demo-plc.svg (rsvg-convert -o demo-plc.png makes a PNG of it)"
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
echo "the bridge's log, $demo/OSL_S7AG.log:"
sed 's/\r$//; s/^/    /' "$demo/OSL_S7AG.log" 2>/dev/null | tail -n 5
echo quit >&9
wait $plc
exit $rc

#!/bin/sh
# The Modbus bridge's figures: the parser and one refresh natively, then steps
# per second of the real block through the bridge under Wine against the soft
# PLC on a free loopback port, which is stopped afterwards.
# Usage: run-bridge-bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -eu
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1 /proc/loadavg)"
"$native/bench/modbus_bridge_bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true

fifo=$(mktemp -u)
mkfifo "$fifo"
out=$(mktemp)
# The soft PLC reads its commands from the fifo and ends when it closes.
"$native/tools/softplc" --port 0 --lifetime 300 <"$fifo" >"$out" &
plc=$!
exec 9>"$fifo"
trap 'kill $plc 2>/dev/null; rm -f "$fifo" "$out"' EXIT
for _ in $(seq 50); do grep -q '^port ' "$out" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$out")
[ -n "$port" ] || { echo "run-bridge-bench: the soft PLC did not start" >&2; exit 1; }
OSTREL_SOFTPLC_PORT=$port "$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$win32/bridge/bridge_step_bench.exe"
echo quit >&9
wait $plc

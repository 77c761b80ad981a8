#!/bin/sh
# The Modbus bridge's figures: the parser and one refresh natively (and the
# OPC UA decoder's cost per node), then the
# host's step under Wine through the real block and the bridge against the
# soft PLC on a free loopback port, in cyclic and in step mode, for 1, 10 and
# 30 blocks of 5 lines, with the soft PLC answering after 0, 5 and 50 ms; the
# block's own step against the stand-in PLC library beside them; and the
# poll cycles per second at CycleMs=0. Then, behind the delay line
# bench/delay_proxy.py adding 5 ms to every round trip, at CycleMs=0: cycles
# per second for 1, 4 and 16 areas of 10 registers at MaxInFlight 1 and 16,
# and four PLCs' data ages with none of them down and with one down. The
# soft PLC and the proxy are stopped afterwards.
# Usage: run-bridge-bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
# BENCH_QUICK=1: one round of each kind, one block, no reply delay (a test
# runs it so, to see that the script works and exits 0).
set -eu
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
quick=${BENCH_QUICK:-0}

proxy_ms=5
if [ "$quick" = 1 ]; then
  delays="0" blocks="1" rounds=1 round_ms=50 native_args="--benchmark_min_time=0.001"
  flight_areas="1" flight_depths="16"
else
  delays="0 5 50" blocks="1 10 30" rounds=5 round_ms=300
  native_args="--benchmark_repetitions=5 --benchmark_display_aggregates_only=true"
  flight_areas="1 4 16" flight_depths="1 16"
fi

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1 /proc/loadavg)"
# shellcheck disable=SC2086
"$native/bench/modbus_bridge_bench" $native_args
# shellcheck disable=SC2086
"$native/bench/recording_bench" $native_args
# shellcheck disable=SC2086
"$native/bench/opcua_decode_bench" $native_args

fifo=$(mktemp -u)
mkfifo "$fifo"
out=$(mktemp)
# The soft PLC reads its commands from the fifo and ends when it closes.
"$native/tools/softplc" --port 0 --lifetime 900 --no-pattern <"$fifo" >"$out" &
plc=$!
exec 9>"$fifo"
# The soft PLC has normally quit by now: a kill that finds nothing is no failure.
proxy=""
proxy_out=$(mktemp)
trap 'kill $plc 2>/dev/null || true; [ -z "$proxy" ] || kill $proxy 2>/dev/null || true
      rm -f "$fifo" "$out" "$proxy_out" "$win32/bridge_step_bench.exe"' EXIT
for _ in $(seq 50); do grep -q '^port ' "$out" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$out")
[ -n "$port" ] || { echo "run-bridge-bench: the soft PLC did not start" >&2; exit 1; }

wine_run() {
  OSTREL_SOFTPLC_PORT=$port "$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$@"
}

# The block's own step: the same program beside the stand-in PLC library.
cp "$win32/bridge/bridge_step_bench.exe" "$win32/bridge_step_bench.exe"
for n in $blocks; do
  wine_run "$win32/bridge_step_bench.exe" --mode standin --blocks "$n" --rounds "$rounds" --round-ms "$round_ms" |
    sed 's/^/delay_ms=- /'
done
for delay in $delays; do
  echo "delay $delay" >&9
  for n in $blocks; do
    for mode in step cyclic; do
      wine_run "$win32/bridge/bridge_step_bench.exe" --mode "$mode" --blocks "$n" --rounds "$rounds" \
        --round-ms "$round_ms" | sed "s/^/delay_ms=$delay /"
    done
  done
done
echo "delay 0" >&9
wine_run "$win32/bridge/bridge_step_bench.exe" --cycles-per-second | sed 's/^/delay_ms=0 /'

# Requests in flight and several PLCs behind the delay line.
python3 "$here/delay_proxy.py" 0 "$port" "$proxy_ms" --lifetime 900 >"$proxy_out" &
proxy=$!
for _ in $(seq 50); do grep -q '^port ' "$proxy_out" && break; sleep 0.1; done
proxy_port=$(sed -n 's/^port //p' "$proxy_out")
[ -n "$proxy_port" ] || { echo "run-bridge-bench: the delay line did not start" >&2; exit 1; }
via_proxy() {
  OSTREL_SOFTPLC_PORT=$proxy_port "$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$@"
}
for depth in $flight_depths; do
  for areas in $flight_areas; do
    via_proxy "$win32/bridge/bridge_step_bench.exe" --flight "$areas" "$depth" | sed "s/^/proxy_rtt_ms=$proxy_ms /"
  done
done
if [ "$quick" != 1 ]; then
  # A port nobody listens on: a PLC that is down.
  down=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  via_proxy "$win32/bridge/bridge_step_bench.exe" --four-plcs | sed "s/^/proxy_rtt_ms=$proxy_ms /"
  via_proxy "$win32/bridge/bridge_step_bench.exe" --four-plcs --down-port "$down" | sed "s/^/proxy_rtt_ms=$proxy_ms /"
fi
kill $proxy 2>/dev/null || true
proxy=""
# Recording's cost in entry 36, and replay's, with the soft PLC's data moving.
echo "pattern on" >&9
if [ "$quick" = 1 ]; then rec_args="--rounds 1 --calls 2000"; else rec_args="--rounds 7 --calls 200000"; fi
# shellcheck disable=SC2086
wine_run "$win32/bridge/recording_cost_bench.exe" $rec_args
rm -f "$win32/bridge/bench.rec" "$win32/bridge/bench.rec.old" "$win32/bridge/bench.log"
echo quit >&9
wait $plc

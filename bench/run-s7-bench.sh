#!/bin/sh
# The bridge's figures against an S7 PLC: node-snap7's server
# (tests/s7peer/snap7_server.js) on a free loopback port, reached directly
# and behind the delay line bench/delay_proxy.py adding 5 ms to every round
# trip; at CycleMs=0 the poll cycles per second for 1 and 8 areas of 10 bytes
# (MaxInFlight=8), and the host step's cost per block for 1 and 10 blocks of
# 5 lines against the block's own step beside the stand-in PLC library.
# Usage: run-s7-bench.sh WIN32_BUILD_DIR
# BENCH_QUICK=1: one round, one block, no delay line.
set -eu
win32=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
peers="$here/../tests/s7peer"
quick=${BENCH_QUICK:-0}
proxy_ms=5

if [ "$quick" = 1 ]; then
  blocks="1" rounds=1 round_ms=50 delays="0"
else
  blocks="1 10" rounds=5 round_ms=300 delays="0 $proxy_ms"
fi
[ -f "$here/delay_proxy.py" ] || { echo "run-s7-bench: no bench/delay_proxy.py, figures at 0 ms only" >&2; delays="0"; }

fifo=$(mktemp -u)
mkfifo "$fifo"
out=$(mktemp)
proxy_out=$(mktemp)
# The server reads its commands from the fifo and ends when it closes.
node "$peers/snap7_server.js" --lifetime 900 <"$fifo" >"$out" &
server=$!
exec 9>"$fifo"
proxy=""
trap 'kill $server 2>/dev/null || true; [ -z "$proxy" ] || kill $proxy 2>/dev/null || true
      rm -f "$fifo" "$out" "$proxy_out" "$win32/s7_step_bench.exe"' EXIT
for _ in $(seq 100); do grep -q '^port ' "$out" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$out")
[ -n "$port" ] || { echo "run-s7-bench: the snap7 server did not start" >&2; exit 1; }


# The block's own step: the same program beside the stand-in PLC library.
cp "$win32/bridge/s7_step_bench.exe" "$win32/s7_step_bench.exe"
for n in $blocks; do
  OSTREL_S7_PORT=0 "$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$win32/s7_step_bench.exe" \
    --standin --blocks "$n" --rounds "$rounds" --round-ms "$round_ms" | sed 's/^/s7_rtt_ms=- /'
done
for delay in $delays; do
  target=$port
  if [ "$delay" != 0 ]; then
    python3 "$here/delay_proxy.py" 0 "$port" "$delay" --lifetime 900 >"$proxy_out" &
    proxy=$!
    for _ in $(seq 50); do grep -q '^port ' "$proxy_out" && break; sleep 0.1; done
    target=$(sed -n 's/^port //p' "$proxy_out")
    [ -n "$target" ] || { echo "run-s7-bench: the delay line did not start" >&2; exit 1; }
  fi
  for areas in 1 8; do
    for n in $blocks; do
      OSTREL_S7_PORT=$target "$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" \
        "$win32/bridge/s7_step_bench.exe" --areas "$areas" --blocks "$n" --rounds "$rounds" --round-ms "$round_ms" |
        sed "s/^/s7_rtt_ms=$delay /"
    done
  done
  if [ -n "$proxy" ]; then
    kill $proxy 2>/dev/null || true
    proxy=""
  fi
done
echo quit >&9
wait $server || true

#!/bin/sh
# The bridge's figures against an OPC UA server: node-opcua's
# (tests/opcuapeer/opcua_server.js with 1000 extra Double nodes, 8 KiB
# chunks, a None endpoint beside Basic256Sha256 SignAndEncrypt ones) on a
# free loopback port, reached directly and behind the delay line
# bench/delay_proxy.py adding 5 ms to every round trip. At CycleMs=0
# (MaxInFlight=8): the poll cycles per second for 1, 100 and 1000 nodes of
# TYPE Int with security None, and for 100 nodes with SignAndEncrypt
# (Basic256Sha256), in the same run; the None ones each beside the round
# trip of the same Read (the Value attribute, no timestamps, one at a time)
# made by node-opcua's own client over the same path in the same run
# (tests/opcuapeer/opcua_read.js --bench, for 2 s); the time from a run's
# start to its first data (the handshake, the secure one with its discovery
# connection); the host step's cost per block for 1 and 10 blocks of 5
# lines against the block's own step beside the stand-in PLC library. Then
# the ratios the figures are held to, each marked "ok" or "missed".
# For SignAndEncrypt the bridge's PKI folder and the server's are made for
# the run and trust each other beforehand (our certificate made by
# blockhost cert and put into the server's trusted folder; the server's,
# made by tests/opcuapeer/make_server_certificates.py, into ours), so that
# a run times the handshake and not the first use's key making or a trust
# by hand.
# Usage: run-opcua-bench.sh WIN32_BUILD_DIR
# BENCH_QUICK=1: one round, one block, 1 node, no delay line, and no ratio
# is checked (a test runs it so, to see that the script works and exits 0).
set -eu
win32=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
peers="$here/../tests/opcuapeer"
quick=${BENCH_QUICK:-0}
proxy_ms=5
big_nodes=1000
secure_mode=SignAndEncrypt
secure_policy=Basic256Sha256
# Its endpoints: None, and the secure policy under the secure mode.
secure_server_options="--policies None,$secure_policy --modes None,$secure_mode"

if [ "$quick" = 1 ]; then
  blocks="1" rounds=1 round_ms=50 delays="0" node_counts="1" secure_nodes=1 read_seconds=0.3
else
  blocks="1 10" rounds=5 round_ms=300 delays="0 $proxy_ms" node_counts="1 100 $big_nodes" secure_nodes=100 read_seconds=2
fi
if [ ! -f "$peers/opcua_server.js" ] || [ ! -d "$peers/node_modules/node-opcua" ]; then
  echo "run-opcua-bench: node-opcua is not installed in tests/opcuapeer (make installs it)" >&2
  exit 1
fi
export NODE_PATH="$peers/node_modules"

fifo=$(mktemp -u)
mkfifo "$fifo"
out=$(mktemp)
proxy_out=$(mktemp)
figures=$(mktemp)
# The two PKI folders: the bridge's (given to it as a Windows path, drive
# Z: being Wine's /) and node-opcua's server's, both new for the run.
pki_root=$(mktemp -d)
bridge_pki="$pki_root/bridge"
server_pki="$pki_root/server"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
server=""
proxy=""
trap '[ -z "$server" ] || kill $server 2>/dev/null || true; [ -z "$proxy" ] || kill $proxy 2>/dev/null || true
      rm -rf "$fifo" "$out" "$proxy_out" "$proxy_out.read" "$proxy_out.err" "$figures" "$pki_root" \
        "$win32/opcua_step_bench.exe"' EXIT

wine_run() {
  "$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$@"
}

# Our certificate, made before the server starts so that the server's
# trusted folder holds it from its first start on.
printf '[Bridge]\r\nPkiFolder=%s\r\n' "$(windows_path "$bridge_pki")" >"$pki_root/cert.ini"
wine_run "$win32/blockhost.exe" cert --ini "$(windows_path "$pki_root/cert.ini")" >"$pki_root/cert.out" 2>&1 || {
  cat "$pki_root/cert.out" >&2
  echo "run-opcua-bench: blockhost cert made no certificate" >&2
  exit 1
}
own_der="$bridge_pki/own/OstrelIn_bridge.der"
[ -f "$own_der" ] || { echo "run-opcua-bench: no $own_der after blockhost cert" >&2; exit 1; }
mkdir -p "$server_pki/trusted/certs" "$bridge_pki/trusted"
openssl x509 -inform der -in "$own_der" -out "$server_pki/trusted/certs/OstrelIn_bridge.pem"

# The server's certificate, with the extensions an application instance
# certificate carries (node-opcua's own marks its extendedKeyUsage
# critical, which the bridge refuses as an extension it does not know).
python3 "$peers/make_server_certificates.py" "$pki_root/server-certificates"
cp "$pki_root/server-certificates/good.der" "$bridge_pki/trusted/opcuapeer.der"

# The server reads its commands from the fifo and ends when it closes.
node "$peers/opcua_server.js" --nodes "$big_nodes" --tick-ms 0 --lifetime 900 --pki "$pki_root/server-own" \
  --client-pki "$server_pki" $secure_server_options --cert "$pki_root/server-certificates/good.pem" \
  --key "$pki_root/server-certificates/good.key.pem" <"$fifo" >"$out" 2>/dev/null &
server=$!
exec 9>"$fifo"
for _ in $(seq 300); do grep -q '^port ' "$out" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$out")
[ -n "$port" ] || { echo "run-opcua-bench: the node-opcua server did not start" >&2; exit 1; }
export OSTREL_OPCUA_PKI
OSTREL_OPCUA_PKI=$(windows_path "$bridge_pki")

# The server stopped and started again, with every session dropped: the
# bridge leaves its session open when its polling ends, and node-opcua
# refuses new sessions (BadTooManySessions) until the abandoned ones time out.
restart_server() {
  done_before=$(grep -c '^ok' "$out" || true)
  echo stop >&9
  echo start >&9
  for _ in $(seq 300); do
    [ "$(grep -c '^ok' "$out" || true)" -ge $((done_before + 2)) ] && return 0
    sleep 0.1
  done
  echo "run-opcua-bench: the node-opcua server did not start again" >&2
  exit 1
}

# node-opcua's Read round trip at PORT for NODES nodes under SECURITY,
# from opcua_read.js's timing mode (the mean of back-to-back Reads); its
# warnings shown only when it fails.
node_opcua_read() {
  if node "$peers/opcua_read.js" --port "$1" --big "$2" --bench "$read_seconds" --security "$3" \
       --policy "$secure_policy" --pki "$pki_root/read-client" >"$proxy_out.read" 2>"$proxy_out.err"; then
    sed -n 's/.*"nodes":\([0-9]*\),"reads":\([0-9]*\).*"meanRoundTripMs":\([0-9.e+-]*\).*/\1 \2 \3/p' "$proxy_out.read" |
      awk -v security="$3" '{ printf "mode=node-opcua security=%s nodes=%d reads=%d read_us=%.0f\n", security, $1, $2, $3 * 1000 }'
  else
    tail -n 5 "$proxy_out.err" >&2
  fi
}

# node-opcua's own client trusted by the server as an administrator trusts
# one: its first secure connect is refused and its certificate lands in the
# server's rejected folder, from where the server's trust command takes it.
trust_node_opcua_client() {
  node "$peers/opcua_read.js" --port "$port" --security "$secure_mode" --policy "$secure_policy" \
    --pki "$pki_root/read-client" '"DB1"."Speed"' >/dev/null 2>&1 || true
  echo trust >&9
  for _ in $(seq 100); do grep -q '^trusted [1-9]' "$out" && return 0; sleep 0.1; done
  echo "run-opcua-bench: the server did not trust node-opcua's client" >&2
  exit 1
}

# The bridge's runs of NODES nodes at TARGET (DELAY ms added), one for each
# count of blocks, under the security SECURITY and the options after it.
bridge_runs() {
  target=$1 delay=$2 nodes=$3 security=$4
  shift 4
  for n in $blocks; do
    restart_server
    OSTREL_OPCUA_PORT=$target wine_run "$win32/bridge/opcua_step_bench.exe" --nodes "$nodes" --blocks "$n" \
      --rounds "$rounds" --round-ms "$round_ms" --security "$security" "$@" |
      sed "s/^/opcua_rtt_ms=$delay /" | tee -a "$figures"
  done
}

trust_node_opcua_client

# The block's own step: the same program beside the stand-in PLC library.
cp "$win32/bridge/opcua_step_bench.exe" "$win32/opcua_step_bench.exe"
for n in $blocks; do
  wine_run "$win32/opcua_step_bench.exe" --standin --blocks "$n" --rounds "$rounds" --round-ms "$round_ms" |
    sed 's/^/opcua_rtt_ms=- /' | tee -a "$figures"
done
for delay in $delays; do
  target=$port
  if [ "$delay" != 0 ]; then
    python3 "$here/delay_proxy.py" 0 "$port" "$delay" --lifetime 900 >"$proxy_out" &
    proxy=$!
    for _ in $(seq 50); do grep -q '^port ' "$proxy_out" && break; sleep 0.1; done
    target=$(sed -n 's/^port //p' "$proxy_out")
    [ -n "$target" ] || { echo "run-opcua-bench: the delay line did not start" >&2; exit 1; }
  fi
  for nodes in $node_counts; do
    node_opcua_read "$target" "$nodes" None | sed "s/^/opcua_rtt_ms=$delay /" | tee -a "$figures"
    bridge_runs "$target" "$delay" "$nodes" None
    [ "$nodes" = "$secure_nodes" ] || continue
    node_opcua_read "$target" "$nodes" "$secure_mode" | sed "s/^/opcua_rtt_ms=$delay /" | tee -a "$figures"
    bridge_runs "$target" "$delay" "$nodes" "$secure_mode" --policy "$secure_policy"
  done
  if [ -n "$proxy" ]; then
    kill $proxy 2>/dev/null || true
    proxy=""
  fi
done
echo quit >&9
wait $server || true

[ "$quick" = 1 ] && exit 0
# The ratios, from this run's figures.
awk -v slow="$proxy_ms" -v secure="$secure_mode" -v secure_nodes="$secure_nodes" '
  function field(name,   i, kv) {
    for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
    return ""
  }
  function verdict(good) { return good ? "ok" : "missed" }
  {
    rtt = field("opcua_rtt_ms"); mode = field("mode"); nodes = field("nodes"); blocks = field("blocks")
    security = field("security")
    if (mode == "standin") own[blocks] = field("per_block_us")
    if (mode == "node-opcua") read_us[security, rtt, nodes] = field("read_us")
    if (mode == "opcua") {
      if (blocks == 1) { cycle_us[security, rtt, nodes] = field("cycle_us"); rate[security, rtt, nodes] = field("cycles_per_s") }
      connect_sum[security, rtt, nodes] += field("connect_ms"); ++connect_runs[security, rtt, nodes]
      per_block[security, rtt, nodes, blocks] = field("per_block_us"); seen[security, rtt, nodes, blocks] = 1
    }
  }
  END {
    for (key in cycle_us) {
      split(key, part, SUBSEP)
      if (part[1] != "None") continue
      if (read_us[key] > 0) {
        r = cycle_us[key] / read_us[key]
        printf "ratio bridge cycle / node-opcua Read, %s nodes, +%s ms: %.0f / %s us = %.2f (at most 1.2: %s)\n",
               part[3], part[2], cycle_us[key], read_us[key], r, verdict(r <= 1.2)
      }
      plain = "None" SUBSEP part[2] SUBSEP part[3]; guarded = secure SUBSEP part[2] SUBSEP part[3]
      if (read_us[guarded] > 0 && read_us[plain] > 0) {
        printf "ratio node-opcua Read %s / None (its own client, for comparison), %s nodes, +%s ms: %s / %s us = %.2f\n",
               secure, part[3], part[2], read_us[guarded], read_us[plain], read_us[guarded] / read_us[plain]
        printf "ratio bridge cycle / node-opcua Read, both %s, %s nodes, +%s ms: %.0f / %s us = %.2f\n",
               secure, part[3], part[2], cycle_us[guarded], read_us[guarded], cycle_us[guarded] / read_us[guarded]
      }
      if ((guarded in cycle_us) && cycle_us[key] > 0) {
        r = cycle_us[guarded] / cycle_us[key]
        printf "ratio bridge cycle %s / None, %s nodes, +%s ms: %.0f / %.0f us = %.2f (at most 1.3: %s)\n",
               secure, part[3], part[2], cycle_us[guarded], cycle_us[key], r, verdict(r <= 1.3)
      }
      if ((guarded in connect_runs) && connect_sum[plain] > 0) {
        a = connect_sum[guarded] / connect_runs[guarded]; b = connect_sum[plain] / connect_runs[plain]
        printf "ratio first data after the start %s / None (handshake), %s nodes, +%s ms: %.1f / %.1f ms = %.2f (no bound)\n",
               secure, part[3], part[2], a, b, a / b
      }
    }
    if (rate["None", slow, 1] > 0) {
      r = rate["None", slow, 100] / rate["None", slow, 1]
      printf "ratio 100 nodes / 1 node, cycles per second, +%s ms: %s / %s = %.2f (at least 0.8: %s)\n",
             slow, rate["None", slow, 100], rate["None", slow, 1], r, verdict(r >= 0.8)
    }
    for (key in seen) {
      split(key, part, SUBSEP)
      d = per_block[key] - own[part[4]]
      printf "host step per block less the block own, %s, %s nodes, +%s ms, %s blocks: %.3f - %s us = %.3f us (within 1 us: %s)\n",
             part[1], part[3], part[2], part[4], per_block[key], own[part[4]], d, verdict(d <= 1)
    }
  }' "$figures" | sort

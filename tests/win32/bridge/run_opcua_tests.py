#!/usr/bin/env python3
"""Runs the bridge's OPC UA Wine tests against node-opcua's server.

Starts four servers of tests/opcuapeer/opcua_server.js on free loopback
ports, each with a control file the Wine program appends commands to: the
main one with a user and a password, one granting 2500 ms channel tokens and
dropping a channel not renewed in time, one of 1000 nodes of four Doubles
that takes at most 300 nodes a Read (replies in several 8 KiB chunks), and
one that answers the Reads in flight in reverse order. Beside them
node-snap7's S7 server and the native soft PLC, for the test of three
protocols in one bridge. After the program, node-opcua's own client reads the
nodes the block saw and the image must agree with it; the servers say how
often the channel was renewed and whether Reads were answered out of order.
The servers are always stopped; they would also exit by themselves after
their lifetime. Exit code 77 (a skip) when the soft PLC has not been built.
"""
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

from run_bridge_tests import start_softplc
from wine_program import ScriptServer, dos_path, program_arguments, run_program, softplc_missing, stop_all, verdict

HERE = os.path.dirname(os.path.abspath(__file__))
UA_PEER = os.path.normpath(os.path.join(HERE, "..", "..", "opcuapeer"))
S7_PEERS = os.path.normpath(os.path.join(HERE, "..", "..", "s7peer"))
DRIVER = "run_opcua_tests"
PROGRAM_TIMEOUT_S = 270
SERVER_LIFETIME_S = 330
READ_TIMEOUT_S = 60
USER, PASSWORD = "op", "secret"
# The servers' options by the name the Wine program knows them under
# (OSTREL_UA<NAME>_PORT, .._CONTROL).
SERVERS = {
    "": ["--user", USER, "--password", PASSWORD],
    "_SHORT": ["--token-lifetime", "2500"],
    "_BIG": ["--nodes", "1000", "--big-width", "4", "--max-nodes-per-read", "300"],
    "_REVERSE": ["--nodes", "200", "--reverse-ms", "40", "--max-nodes-per-read", "20"],
}
# What the servers must have seen of the tests (the stats command's counts).
LEAST_RENEWALS = 2
LEAST_BIG_READS = 4
CHUNK_BYTES = 8192  # opcua_server.js --chunk's default

# A TYPE's image form: integers by struct code and range, floats by struct code.
INTEGER_TYPES = {
    "bool": ("B", 0, 1), "boolean": ("B", 0, 1), "byte": ("B", 0, 255), "sint": ("b", -128, 127),
    "sbyte": ("b", -128, 127), "int": ("h", -32768, 32767), "int16": ("h", -32768, 32767),
    "word": ("H", 0, 65535), "uint16": ("H", 0, 65535), "dint": ("i", -2**31, 2**31 - 1),
    "int32": ("i", -2**31, 2**31 - 1), "dword": ("I", 0, 2**32 - 1), "uint32": ("I", 0, 2**32 - 1),
    "lint": ("q", -2**63, 2**63 - 1), "int64": ("q", -2**63, 2**63 - 1),
}
FLOAT_TYPES = {"real": "f", "float": "f", "lreal": "d", "double": "d"}


def parse_type(text):
    match = re.fullmatch(r"(\w+)(?:\[(\d+)\])?(?:\*([-+0-9.eE]+))?", text)
    name, count, factor = match.group(1).lower(), match.group(2), match.group(3)
    return name, (int(count) if count is not None else None), (float(factor) if factor else None)


def rounded(value):
    """Rounded to nearest, halves away from zero."""
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def element_bytes(name, factor, value):
    if isinstance(value, bool):
        value = int(value)
    elif isinstance(value, str):
        value = int(value)  # Int64 and UInt64 come as decimal text
    if factor is not None:
        value = value * factor
    if name in FLOAT_TYPES:
        return struct.pack(">" + FLOAT_TYPES[name], float(value))
    code, low, high = INTEGER_TYPES[name]
    whole = value if isinstance(value, int) else rounded(value)
    return struct.pack(">" + code, min(high, max(low, whole)))


def image_bytes(type_text, read):
    """The bytes a value node-opcua read takes in the image as TYPE says,
    worked out here a second time; None when it does not convert."""
    name, count, factor = parse_type(type_text)
    value = read["value"]
    if name == "bytes":
        if isinstance(value, dict):
            data = bytes.fromhex(value["bytes"])
        elif isinstance(value, str):
            data = value.encode("utf-8")
        elif isinstance(value, list) and read["type"] == "Byte":
            data = bytes(value)
        else:
            return None
        return data[:count].ljust(count, b"\0")
    if count is None:
        if read["array"] or isinstance(value, (dict, list)) or read["type"] == "String":
            return None
        return element_bytes(name, factor, value)
    if not read["array"] or len(value) != count:
        return None
    return b"".join(element_bytes(name, factor, v) for v in value)


def opcua_read(port, nodes):
    """node-opcua's reading of nodes: {node id: its JSON}, and the run."""
    out = subprocess.run(["node", os.path.join(UA_PEER, "opcua_read.js"), "--port", str(port), "--user", USER,
                          "--password", PASSWORD, *nodes],
                         capture_output=True, text=True, timeout=READ_TIMEOUT_S, cwd=UA_PEER)
    try:
        return {read["node"]: read for read in json.loads(out.stdout)["nodes"]}, out
    except ValueError:
        return {}, out


def cross_check(server, path):
    """The block's bytes against node-opcua's reading of the same nodes; the failures."""
    if not os.path.exists(path):
        return ["the test program left no cross-check file"]
    rows = [line.rstrip("\n").split("\t") for line in open(path) if line.strip()]
    if not rows:
        return ["the cross-check file is empty"]
    theirs, raw = opcua_read(server.port, sorted({node for _, node, _ in rows}))
    if not theirs:
        return ["node-opcua's client read nothing:\n" + raw.stderr[-2000:]]
    failures = []
    for type_text, node, seen in rows:
        read = theirs.get(node)
        expected = image_bytes(type_text, read) if read and read["status"] == "Good" else None
        if expected is None or expected.hex() != seen:
            failures.append("%s %s: node-opcua read %s (%s), the block saw %s" %
                            (type_text, node, json.dumps(read), expected.hex() if expected else "no bytes", seen))
    print("cross-check with node-opcua: %d nodes, %d mismatches" % (len(rows), len(failures)))
    return failures


def server_checks(servers):
    """What the servers saw: the channel renewed, none dropped for a token
    run out, several Reads a cycle with replies longer than a chunk, Reads
    answered out of order; the failures."""
    short, big, reverse = servers["_SHORT"].stats(), servers["_BIG"].stats(), servers["_REVERSE"].stats()
    print("servers saw: short lifetime %s; many nodes %s; in reverse %s" % (short, big, reverse))
    failures = []
    if short.get("renewals", 0) < LEAST_RENEWALS:
        failures.append("the channel was renewed %s times in a run of three lifetimes" % short.get("renewals"))
    if short.get("expired", 0) != 0:
        failures.append("the server dropped %s channels whose token ran out" % short.get("expired"))
    if big.get("reads", 0) < LEAST_BIG_READS:
        failures.append("1000 nodes came in %s Read requests, not several" % big.get("reads"))
    if big.get("largestread", 0) <= CHUNK_BYTES:
        failures.append("no Read reply of the 1000 nodes ran over a chunk (%s bytes at most)" % big.get("largestread"))
    if reverse.get("outoforder", 0) < 1 or reverse.get("maxinflight", 0) < 2:
        failures.append("no Read was answered out of order (%s in flight at most)" % reverse.get("maxinflight"))
    return failures


def main():
    args = program_arguments()
    sys.path.insert(0, S7_PEERS)
    from s7_peer import Server as S7Server, installed as s7_installed

    if softplc_missing(args.softplc):
        return 77
    if not os.path.exists(os.path.join(UA_PEER, "node_modules", "node-opcua", "package.json")) or not s7_installed():
        print("%s: node-opcua or node-snap7 is not installed (scripts/install-deps.sh installs them)" % DRIVER)
        return 1

    scratch = tempfile.mkdtemp(prefix="ostrel-opcua-")
    # The servers' certificates, made on their first start (a few seconds),
    # kept beside the Wine prefix for the next run.
    pki = os.path.join(os.path.dirname(os.path.abspath(args.prefix)), "opcua-pki")
    controls = {name: os.path.join(scratch, "ua" + name) for name in SERVERS}
    controls.update(s7=os.path.join(scratch, "s7"), softplc=os.path.join(scratch, "softplc"))
    crosscheck = os.path.join(scratch, "crosscheck.txt")
    for path in controls.values():
        open(path, "w").close()
    servers = {}
    others = []
    softplc = None
    rc, failures = 1, []
    try:
        def start(name):
            command = ["node", os.path.join(UA_PEER, "opcua_server.js"), "--pki", pki,
                       "--lifetime", str(SERVER_LIFETIME_S), *SERVERS[name]]
            servers[name] = ScriptServer(command, DRIVER, control=controls[name], cwd=UA_PEER)
        # The first start makes the certificates the others then share.
        start("")
        servers[""].ready()
        for name in SERVERS:
            if name:
                start(name)
        for server in servers.values():
            if server.port is None:
                server.ready()
        others.append(S7Server(lifetime_s=SERVER_LIFETIME_S, control=controls["s7"]))
        softplc, softplc_port = start_softplc(args.softplc, controls["softplc"])
        env = dict(os.environ, OSTREL_S7_PORT=str(others[0].port), OSTREL_S7_CONTROL=dos_path(controls["s7"]),
                   OSTREL_SOFTPLC_PORT=str(softplc_port), OSTREL_SOFTPLC_CONTROL=dos_path(controls["softplc"]),
                   OSTREL_CROSSCHECK_FILE=dos_path(crosscheck))
        for name, server in servers.items():
            env["OSTREL_UA%s_PORT" % name] = str(server.port)
            env["OSTREL_UA%s_CONTROL" % name] = dos_path(controls[name])
        print("node-opcua servers on 127.0.0.1:%s, snap7 on :%d, soft PLC on :%d" %
              ({name or "main": s.port for name, s in servers.items()}, others[0].port, softplc_port), flush=True)
        rc = run_program(args, env, PROGRAM_TIMEOUT_S, DRIVER)
        if rc == 0:
            failures = cross_check(servers[""], crosscheck) + server_checks(servers)
    finally:
        stop_all([*servers.values(), *others], softplc, scratch)
    return verdict(rc, failures)


if __name__ == "__main__":
    sys.exit(main())

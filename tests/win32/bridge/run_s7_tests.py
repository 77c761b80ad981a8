#!/usr/bin/env python3
"""Runs the bridge's S7 Wine tests against node-snap7's S7 server.

Starts two snap7 servers (tests/s7peer/snap7_server.js) on free loopback
ports, one granting 960-byte PDUs and one granting 240, each with a control
file the Wine program appends commands to, and the native soft PLC for the
test with a Modbus PLC beside the S7 one. After the program, nodes7 (a client
written elsewhere) reads the areas the block saw and must agree. The servers
are always stopped; they would also exit by themselves after their lifetime.
Exit code 77 (a skip) when the soft PLC has not been built.
"""
import argparse
import os
import sys
import tempfile

from run_bridge_tests import start_softplc
from wine_program import dos_path, run_program, softplc_missing, stop_all, verdict

PROGRAM_TIMEOUT_S = 240
SERVER_LIFETIME_S = 300


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--softplc", required=True)
    parser.add_argument("--peer-dir", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--program", required=True)
    return parser.parse_args()


def cross_check(server, nodes7_read, path):
    """The block's bytes against nodes7's reading of the same areas; the failures."""
    if not os.path.exists(path):
        return ["the test program left no cross-check file"]
    rows = [line.split() for line in open(path) if line.strip()]
    if not rows:
        return ["the cross-check file is empty"]
    theirs, raw = nodes7_read(server.port, ["%s:%s:%s" % (kind, start, count) for kind, start, count, _ in rows])
    failures = []
    for n, (kind, start, count, seen) in enumerate(rows):
        if theirs.get(n) != seen:
            failures.append("%s %s..+%s: nodes7 read %s, the block saw %s\n%s" %
                            (kind, start, count, theirs.get(n), seen, raw.stderr))
    print("cross-check with nodes7: %d areas, %d mismatches" % (len(rows), len(failures)))
    return failures


def main():
    args = arguments()
    sys.path.insert(0, args.peer_dir)
    from s7_peer import Server, installed, nodes7_read

    if softplc_missing(args.softplc):
        return 77
    if not installed():
        print("run_s7_tests: node-snap7 is not installed in %s (scripts/install-deps.sh installs it)" % args.peer_dir)
        return 1

    scratch = tempfile.mkdtemp(prefix="ostrel-s7-")
    controls = {name: os.path.join(scratch, name) for name in ("s7", "s7-small", "softplc")}
    crosscheck = os.path.join(scratch, "crosscheck.txt")
    for path in controls.values():
        open(path, "w").close()
    servers = []
    softplc = None
    try:
        servers.append(Server(lifetime_s=SERVER_LIFETIME_S, control=controls["s7"]))
        servers.append(Server("--pdu", "240", lifetime_s=SERVER_LIFETIME_S, control=controls["s7-small"]))
        softplc, softplc_port = start_softplc(args.softplc, controls["softplc"])
        env = dict(os.environ,
                   OSTREL_S7_PORT=str(servers[0].port),
                   OSTREL_S7_CONTROL=dos_path(controls["s7"]),
                   OSTREL_S7_SMALL_PORT=str(servers[1].port),
                   OSTREL_S7_SMALL_CONTROL=dos_path(controls["s7-small"]),
                   OSTREL_SOFTPLC_PORT=str(softplc_port),
                   OSTREL_SOFTPLC_CONTROL=dos_path(controls["softplc"]),
                   OSTREL_CROSSCHECK_FILE=dos_path(crosscheck))
        print("snap7 servers on 127.0.0.1:%d and :%d (PDU 240), soft PLC on :%d"
              % (servers[0].port, servers[1].port, softplc_port), flush=True)
        rc = run_program(args, env, PROGRAM_TIMEOUT_S, "run_s7_tests")
        failures = cross_check(servers[0], nodes7_read, crosscheck) if rc == 0 else []
    finally:
        stop_all(servers, softplc, scratch)
    return verdict(rc, failures)


if __name__ == "__main__":
    sys.exit(main())

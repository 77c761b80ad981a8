#!/usr/bin/env python3
"""The bridge's S7 protocol on the wire, natively, against node-snap7's S7 server.

Starts tests/s7peer/snap7_server.js on a free loopback port and runs the native
client loop (s7_wire_client) against it: every kind of area at its image
bytes, a data block longer than one PDU split and joined, items of odd length
side by side (fill bytes), a missing data block and a read past a block's end
each refused with its own return code while the other areas arrive, bytes
changed while the client reads, the connection types, the server stopped
and started again; then @st-one-io/nodes7,
a client written elsewhere, reads the same areas and must agree.
"""
import argparse
import re
import subprocess
import sys

from s7_peer import PEER_DIR, STEP_TIMEOUT_S, Server, installed, nodes7_read

OBJECT_MISSING = 0x0A
ADDRESS_OUT_OF_RANGE = 0x05


class Area:
    def __init__(self, kind, start, count, offset):
        self.kind, self.start, self.count, self.offset = kind, start, count, offset

    def client_text(self):
        return "%s:%d:%d@%d" % (self.kind, self.start, self.count, self.offset)

    def peer_text(self):
        return "%s:%d:%d" % (self.kind, self.start, self.count)


def run_client(client, port, areas, keys=(), cycles=2):
    out = subprocess.run([client, "--port", str(port), "--cycles", str(cycles), *keys,
                          *[a.client_text() for a in areas]],
                         capture_output=True, text=True, timeout=STEP_TIMEOUT_S)
    if out.returncode != 0:
        return None, "s7_wire_client failed (%d): %s" % (out.returncode, out.stderr.strip())
    granted = re.search(r"^granted pdu (\d+) jobs (\d+) requests (\d+)$", out.stdout, re.M)
    answers = {int(n): (int(code), data) for n, code, data in
               re.findall(r"^area (\d+) code (\d+) bytes ([0-9a-f]*)$", out.stdout, re.M)}
    return (tuple(int(g) for g in granted.groups()), answers), None


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition


def check_read(checks, name, result, error, server, areas, refused=None):
    """Every area's bytes as the server holds them, or the refusal expected for it."""
    refused = refused or {}
    if not checks.expect(error is None, "%s: %s" % (name, error)):
        return
    _, answers = result
    for n, area in enumerate(areas):
        code, data = answers.get(n, (None, None))
        if n in refused:
            checks.expect(code == refused[n], "%s: %s answered %s, not code %d" % (name, area.client_text(), code,
                                                                                refused[n]))
            checks.expect(data == "00" * area.count, "%s: refused %s changed its bytes" % (name, area.client_text()))
        else:
            checks.expect(code == 0, "%s: %s answered code %s" % (name, area.client_text(), code))
            checks.expect(data == server.bytes_of(area.kind, area.start, area.count),
                          "%s: %s's bytes differ from the server's" % (name, area.client_text()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    args = parser.parse_args()
    if not installed():
        sys.exit("run_wire_tests: node-snap7 is not installed in %s (scripts/install-deps.sh installs it)"
                 % PEER_DIR)

    checks = Checks()
    every_kind = [Area("I", 0, 64, 0), Area("Q", 0, 64, 100), Area("M", 0, 256, 200), Area("DB1", 0, 1000, 1000),
                  Area("DB10", 0, 100, 3000), Area("DB3", 0, 16, 3200)]
    refusals = [Area("DB99", 0, 4, 4000), Area("DB2", 240, 20, 5000)]
    odd = [Area("Q", 1, 15, 0), Area("I", 0, 7, 20), Area("M", 3, 5, 40), Area("DB10", 1, 9, 60)]

    server = Server()
    small = Server("--pdu", "240")
    try:
        result, error = run_client(args.client, server.port, every_kind + refusals)
        check_read(checks, "every kind", result, error, server, every_kind + refusals,
                   refused={6: OBJECT_MISSING, 7: ADDRESS_OUT_OF_RANGE})
        if result:
            checks.expect(result[0][2] == 2, "every kind at PDU %d took %d requests, not 2 (DB1 split, the rest "
                          "shared)" % (result[0][0], result[0][2]))

        result, error = run_client(args.client, small.port, every_kind)
        check_read(checks, "PDU 240", result, error, small, every_kind)
        if result:
            checks.expect(result[0][0] == 240, "the small server granted PDU %d" % result[0][0])

        result, error = run_client(args.client, server.port, odd)
        check_read(checks, "odd lengths", result, error, server, odd)

        for keys in (["ConnectionType=OP", "Slot=1"], ["ConnectionType=Basic"], ["LocalTsap=0x1000",
                                                                                  "RemoteTsap=0x0301"]):
            result, error = run_client(args.client, server.port, every_kind[:2], keys, cycles=1)
            check_read(checks, " ".join(keys), result, error, server, every_kind[:2])

        for line in ("set Q 0 a55a", "set DB1 940 0102030405", "set M 255 7f"):
            checks.expect(server.command(line) == "ok", "the server refused %r" % line)
        result, error = run_client(args.client, server.port, every_kind)
        check_read(checks, "after changes", result, error, server, every_kind)
        checks.expect(server.bytes_of("DB1", 940, 5) == "0102030405", "the server did not take the change")

        # The server stopped and started again on its port, as the bridge's
        # reconnect tests use it.
        checks.expect(server.command("stop") == "ok", "the server did not stop")
        result_down, error = run_client(args.client, server.port, every_kind[:1], cycles=1)
        checks.expect(result_down is None, "a stopped server still answered")
        checks.expect(server.command("start") == "ok", "the server did not start again")
        result_up, error = run_client(args.client, server.port, every_kind[:1], cycles=1)
        check_read(checks, "started again", result_up, error, server, every_kind[:1])

        ours = result[1] if result else {}
        theirs, raw = nodes7_read(server.port, [a.peer_text() for a in every_kind + odd])
        for n, area in enumerate(every_kind + odd):
            mine = ours.get(n, (None, None))[1] if n < len(every_kind) else None
            checks.expect(n in theirs, "nodes7 did not read %s:\n%s%s" % (area.peer_text(), raw.stdout, raw.stderr))
            checks.expect(theirs.get(n) == server.bytes_of(area.kind, area.start, area.count),
                          "nodes7 and the server differ on %s" % area.peer_text())
            if mine is not None:
                checks.expect(theirs.get(n) == mine, "nodes7 and our client differ on %s" % area.peer_text())
        print("cross-check with nodes7: %d areas" % len(theirs))
    finally:
        server.close()
        small.close()

    for failure in checks.failures:
        print("FAIL: " + failure)
    print("%d failures" % len(checks.failures))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())

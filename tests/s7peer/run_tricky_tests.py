#!/usr/bin/env python3
"""The bridge's S7 protocol on the wire, natively, against the servers of
tricky_s7_peer.py: s7_wire_client must read every byte through a PDU sent in
several data TPDUs and through a fill byte behind the last odd item, and must
end with the reason in words for a refused connection request, a disconnect
request in mid-stream and an answer in Modbus/TCP.
"""
import argparse
import os
import re
import subprocess
import sys

from s7_peer import PEER_DIR, STEP_TIMEOUT_S

KINDS = ("split", "fill", "refuse", "disconnect", "modbus")
# DB1.DBB0..404 (two requests at the servers' 240-byte PDU) and QB0..4, both odd.
AREAS = [("DB1", 0, 405, 0), ("Q", 0, 5, 1000)]
CYCLES = 25  # more reads than the disconnecting server serves
WORDS = {
    "refuse": "the PLC refuses the connection request (reason 0x02: no session entity attached to the TSAP): "
              "check Rack and Slot (asked: rack 0, slot 2, remote TSAP 0x0102)",
    "disconnect": "the PLC closes the connection (reason 0x80: normal disconnect)",
    "modbus": "this looks like a Modbus PLC: set Protocol=ModbusTcp",
}


def served(kind, start, count):
    return "".join("%02x" % (((start + k) * 7 + 1) & 0xFF) for k in range(count))


def start_servers():
    proc = subprocess.Popen([sys.executable, os.path.join(PEER_DIR, "tricky_s7_peer.py"), *KINDS],
                            stdout=subprocess.PIPE, text=True)
    ports = {}
    while len(ports) < len(KINDS):
        match = re.fullmatch(r"(\w+) port (\d+)\n", proc.stdout.readline())
        if not match:
            proc.kill()
            sys.exit("run_tricky_tests: the servers did not report their ports")
        ports[match.group(1)] = int(match.group(2))
    return proc, ports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    args = parser.parse_args()
    proc, ports = start_servers()
    failures = []
    try:
        for kind in KINDS:
            out = subprocess.run([args.client, "--port", str(ports[kind]), "--cycles", str(CYCLES),
                                  *["%s:%d:%d@%d" % area for area in AREAS]],
                                 capture_output=True, text=True, timeout=STEP_TIMEOUT_S)
            if kind in WORDS:
                if out.returncode == 0 or WORDS[kind] not in out.stderr:
                    failures.append("%s: wanted %r, got exit %d: %s" % (kind, WORDS[kind], out.returncode,
                                                                       out.stderr.strip()))
                continue
            answers = dict(re.findall(r"^area (\d+) code 0 bytes ([0-9a-f]*)$", out.stdout, re.M))
            for n, (area, start, count, _) in enumerate(AREAS):
                if answers.get(str(n)) != served(area, start, count):
                    failures.append("%s: %s:%d:%d not read (exit %d): %s" % (kind, area, start, count,
                                                                            out.returncode, out.stderr.strip()))
    finally:
        proc.kill()
        proc.wait()
    for failure in failures:
        print("FAIL: " + failure)
    print("run_tricky_tests: %d kinds, %d failures" % (len(KINDS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

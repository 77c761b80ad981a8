#!/usr/bin/env python3
"""Runs the bridge's Wine tests against a soft PLC on a free loopback port.

Starts the native soft PLC (port 0: it picks a free one and prints it), runs
the Wine test program with the port and the soft PLC's control file in its
environment, then reads the registers the program left behind with mbpoll, an
independent Modbus client, and compares them with what the block read. The
soft PLC is always stopped; it would also exit by itself after its lifetime.
Exit code 77 (a skip) when the native soft PLC has not been built.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_program import dos_path, program_arguments, run_program, softplc_missing, stop_all, verdict
from wine_program import start_softplc as start_plc

PROGRAM_TIMEOUT_S = 240
SOFTPLC_LIFETIME_S = 300


def start_softplc(softplc, control):
    return start_plc(softplc, "run_bridge_tests", ["--no-pattern", "--control", control],
                     lifetime_s=SOFTPLC_LIFETIME_S)


def mbpoll_registers(port, first, count):
    """Holding registers first.. as signed words, read by mbpoll."""
    out = subprocess.run(
        ["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-0", "-r", str(first), "-c", str(count),
         "-t", "4", "-1", "-o", "2", "127.0.0.1"],
        capture_output=True, text=True, timeout=30).stdout
    values = {}
    for reg, unsigned, signed in re.findall(r"^\[(\d+)\]:\s+(\d+)(?: \((-\d+)\))?$", out, re.M):
        values[int(reg)] = int(signed) if signed else int(unsigned)
    return values, out


def cross_check(port, path):
    """Compares the block's words and bytes with mbpoll's registers; returns the failures."""
    if not os.path.exists(path):
        return ["the test program left no cross-check file"]
    rows = [line.split() for line in open(path) if line.strip() and not line.startswith("#")]
    if not rows:
        return ["the cross-check file is empty"]
    if shutil.which("mbpoll") is None:
        return ["mbpoll is not installed (scripts/install-deps.sh installs it)"]
    first = min(int(r[0]) for r in rows)
    count = max(int(r[0]) for r in rows) - first + 1
    registers, raw = mbpoll_registers(port, first, count)
    failures = []
    for reg, word, low in ((int(a), int(b), int(c)) for a, b, c in rows):
        if reg not in registers:
            failures.append("mbpoll gave no register %d:\n%s" % (reg, raw))
        elif registers[reg] != word or (registers[reg] & 0xFF) != low:
            failures.append("register %d: mbpoll %d, the block word %d and low byte %d"
                            % (reg, registers[reg], word, low))
    print("cross-check with mbpoll: %d registers, %d mismatches" % (len(rows), len(failures)))
    return failures


def main():
    args = program_arguments()

    if softplc_missing(args.softplc):
        return 77

    scratch = tempfile.mkdtemp(prefix="ostrel-bridge-")
    control = os.path.join(scratch, "control")
    crosscheck = os.path.join(scratch, "crosscheck.txt")
    open(control, "w").close()
    proc, port = start_softplc(args.softplc, control)
    try:
        env = dict(os.environ,
                   OSTREL_SOFTPLC_PORT=str(port),
                   OSTREL_SOFTPLC_CONTROL=dos_path(control),
                   OSTREL_CROSSCHECK_FILE=dos_path(crosscheck))
        print("soft PLC on 127.0.0.1:%d" % port, flush=True)
        rc = run_program(args, env, PROGRAM_TIMEOUT_S, "run_bridge_tests")
        failures = cross_check(port, crosscheck) if rc == 0 else []
    finally:
        stop_all([], proc, scratch)
    return verdict(rc, failures)


if __name__ == "__main__":
    sys.exit(main())

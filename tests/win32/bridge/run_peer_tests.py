#!/usr/bin/env python3
"""Runs the bridge's peer test against Debian's pymodbus on a free loopback port.

Starts pymodbus_peer.py with /usr/bin/python3 (a python on PATH may not see
Debian's packages), runs the Wine test program's PeerServer tests with the
port in their environment, then reads every item the block saw with mbpoll
(-t 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers) and
compares. Exit code 77 (a skip) when pymodbus is not installed.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from wine_program import dos_path, program_arguments, run_program, verdict

PYTHON = "/usr/bin/python3"
PROGRAM_TIMEOUT_S = 120
HERE = os.path.dirname(os.path.abspath(__file__))


def start_peer():
    proc = subprocess.Popen([PYTHON, os.path.join(HERE, "pymodbus_peer.py")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready, _, _ = select.select([proc.stdout], [], [], 20)
    line = proc.stdout.readline() if ready else ""
    match = re.fullmatch(r"port (\d+)\n", line)
    if not match:
        proc.kill()
        sys.exit("run_peer_tests: pymodbus did not report its port (got %r)" % line)
    port = int(match.group(1))
    # The port is printed before the server listens: wait until it accepts.
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.1)
    proc.kill()
    sys.exit("run_peer_tests: pymodbus never listened on port %d" % port)


def mbpoll(port, table, first, count):
    out = subprocess.run(
        ["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-0", "-r", str(first), "-c", str(count),
         "-t", table, "-1", "127.0.0.1"],
        capture_output=True, text=True, timeout=30).stdout
    return {int(a): int(v) for a, v in re.findall(r"^\[(\d+)\]:\s+(\d+)", out, re.M)}, out


def cross_check(port, path):
    if not os.path.exists(path):
        return ["the test program left no cross-check file"]
    if shutil.which("mbpoll") is None:
        return ["mbpoll is not installed (scripts/install-deps.sh installs it)"]
    rows = [line.split() for line in open(path) if line.strip() and not line.startswith("#")]
    failures = []
    for table in sorted({r[0] for r in rows}):
        items = {int(r[1]): int(r[2]) for r in rows if r[0] == table}
        first = min(items)
        values, raw = mbpoll(port, table, first, max(items) - first + 1)
        for address, seen in sorted(items.items()):
            if values.get(address) != seen:
                failures.append("mbpoll -t %s item %d: mbpoll %s, the block %d\n%s"
                                % (table, address, values.get(address), seen, raw))
    print("cross-check with mbpoll: %d items of %d tables, %d mismatches"
          % (len(rows), len({r[0] for r in rows}), len(failures)))
    if not rows:
        failures.append("the cross-check file is empty")
    return failures


def main():
    args = program_arguments()
    if subprocess.run([PYTHON, "-c", "import pymodbus.server"], capture_output=True).returncode != 0:
        print("SKIP: %s cannot import pymodbus.server (scripts/install-deps.sh installs it)" % PYTHON)
        return 77

    scratch = tempfile.mkdtemp(prefix="ostrel-peer-")
    crosscheck = os.path.join(scratch, "crosscheck.txt")
    proc, port = start_peer()
    try:
        print("pymodbus on 127.0.0.1:%d" % port, flush=True)
        env = dict(os.environ, OSTREL_PEER_PORT=str(port), OSTREL_CROSSCHECK_FILE=dos_path(crosscheck))
        rc = run_program(args, env, PROGRAM_TIMEOUT_S, "run_peer_tests", ["--gtest_filter=PeerServer.*"])
        failures = cross_check(port, crosscheck) if rc == 0 else []
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return verdict(rc, failures)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the bridge's tests of several PLCs under Wine against servers side by
side on free loopback ports: two native soft PLCs (each commanded through its
own control file), Debian's pymodbus, and the scripted servers of
tricky_modbus_peer.py (out of order, an unknown id, closing with requests
outstanding, one request at a time, silent, slow, dropping requests while
busy, every reply twice) and of tests/s7peer/tricky_s7_peer.py (a PDU
in several data TPDUs, a trailing fill byte, a refused connection request, a
disconnect request in mid-stream, a Modbus answer). Also names a free port nobody
listens on, and one whose connects never complete. Every server is stopped at the end; each would also exit by
itself after its lifetime. Exit code 77 (a skip) without the native soft PLC.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile

from run_bridge_tests import start_softplc
from wine_program import dos_path, program_arguments, run_program, stop_softplc, verdict

HERE = os.path.dirname(os.path.abspath(__file__))
S7_PEERS = os.path.join(HERE, "..", "..", "s7peer")
PROGRAM_TIMEOUT_S = 200
PYTHON = "/usr/bin/python3"  # Debian's, which sees python3-pymodbus


def start_script(args, pattern, count):
    """A Python server script and the ports it printed, one line each."""
    proc = subprocess.Popen([PYTHON, *args], stdout=subprocess.PIPE, text=True)
    ports = {}
    # The script prints all its lines at once: once the first is there, the
    # others are in the pipe's buffer already.
    ready, _, _ = select.select([proc.stdout], [], [], 15)
    for _ in range(count):
        line = proc.stdout.readline() if ready else ""
        match = re.fullmatch(pattern, line)
        if not match:
            proc.kill()
            sys.exit("run_plcs_tests: %s did not report its port (got %r)" % (args[0], line))
        ports[match.group(1)] = int(match.group(2))
    return proc, ports


def closed_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def hanging_listener():
    """A listener that never accepts, its queue filled: a connect to it never
    completes (the SYN goes unanswered). The sockets, to keep them open."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    return [listener, *fillers], port


def main():
    args = program_arguments()
    if not args.softplc or not os.access(args.softplc, os.X_OK):
        print("SKIP: no soft PLC at %s (build the native tree first: make native)" % args.softplc)
        return 77
    scratch = tempfile.mkdtemp(prefix="ostrel-plcs-")
    controls = [os.path.join(scratch, "control%d" % k) for k in (1, 2)]
    for control in controls:
        open(control, "w").close()
    procs = []
    softplcs = []
    hanging, hanging_port = hanging_listener()
    try:
        for control in controls:
            softplcs.append(start_softplc(args.softplc, control))
        peer, peer_ports = start_script([os.path.join(HERE, "pymodbus_peer.py")], r"(port) (\d+)\n", 1)
        procs.append(peer)
        kinds = ["reverse", "unknownid", "closing", "single", "silent", "delay", "dropbusy", "twice"]
        tricky, tricky_ports = start_script([os.path.join(HERE, "tricky_modbus_peer.py"), *kinds],
                                            r"(\w+) port (\d+)\n", len(kinds))
        procs.append(tricky)
        s7_kinds = ["split", "fill", "refuse", "disconnect", "modbus"]
        tricky_s7, tricky_s7_ports = start_script([os.path.join(S7_PEERS, "tricky_s7_peer.py"), *s7_kinds],
                                                  r"(\w+) port (\d+)\n", len(s7_kinds))
        procs.append(tricky_s7)
        env = dict(os.environ,
                   OSTREL_SOFTPLC_PORT=str(softplcs[0][1]), OSTREL_SOFTPLC_CONTROL=dos_path(controls[0]),
                   OSTREL_SOFTPLC2_PORT=str(softplcs[1][1]), OSTREL_SOFTPLC2_CONTROL=dos_path(controls[1]),
                   OSTREL_PEER_PORT=str(peer_ports["port"]), OSTREL_CLOSED_PORT=str(closed_port()),
                   OSTREL_HANGING_CONNECT_PORT=str(hanging_port))
        for kind, port in tricky_ports.items():
            env["OSTREL_TRICKY_%s_PORT" % kind.upper()] = str(port)
        for kind, port in tricky_s7_ports.items():
            env["OSTREL_S7_TRICKY_%s_PORT" % kind.upper()] = str(port)
        print("soft PLCs on %d and %d, pymodbus on %d, scripted servers %s" %
              (softplcs[0][1], softplcs[1][1], peer_ports["port"], tricky_ports), flush=True)
        rc = run_program(args, env, PROGRAM_TIMEOUT_S, "run_plcs_tests")
    finally:
        for proc, _ in softplcs:
            stop_softplc(proc)
        for proc in procs:
            proc.kill()
            proc.wait()
        for held in hanging:
            held.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return verdict(rc, [])


if __name__ == "__main__":
    sys.exit(main())

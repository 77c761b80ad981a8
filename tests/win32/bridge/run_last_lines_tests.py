#!/usr/bin/env python3
"""The run's last log lines at every exit: blockhost runs the example model
against the bridge and the soft PLC with [Bridge] Record= a hundred times in
a row. blockhost exits right after its last step, which ends the bridge's
poll and recording threads before they see the run is over; every run's log
must still end with the poller's "polling ends" line with the run's totals
and the "recording closed" line with the run's calls.
Exit code 77 (a skip) when the native soft PLC has not been built.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_program import blockhost_arguments
from wine_program import start_softplc as start_plc

RUNS = 100
STEPS = 3
RUN_TIMEOUT_S = 60


def start_softplc(softplc):
    return start_plc(softplc, "run_last_lines_tests", lifetime_s=600)


def write_ini(folder, port):
    lines = ["[Bridge]", "Record=run.rec", "LogFile=OSL_S7AG.log",
             "[PLC1]", "Host=127.0.0.1", "Port=%d" % port, "TimeoutMs=1000", "StatusOffset=1000",
             "[Area1]", "Table=Holding", "First=0", "Count=16", "ImageOffset=0"]
    with open(os.path.join(folder, "OSL_S7AG.ini"), "w", newline="\r\n") as ini:
        ini.write("\n".join(lines) + "\n")


def problems_of(log, steps):
    """What is wrong with one run's log: its last two lines must be the
    poller's end with its totals and the recording's close with its calls."""
    lines = [line for line in log.splitlines() if line.strip()]
    ends = [line for line in lines if "polling ends (" in line]
    closed = [line for line in lines if "recording closed: " in line]
    found = []
    if len(ends) != 1 or not re.search(r"polling ends \([^)]*\): \d+ cycles?, \d+ failures?, \d+ refused reads?, \d+ connections?(, \d+ repl(y|ies) dropped)? in ", ends[0]):
        found.append("not one 'polling ends' line with the totals")
    if len(closed) != 1 or (", %d calls, " % steps) not in closed[0]:
        found.append("not one 'recording closed' line with %d calls" % steps)
    if len(lines) < 2 or {lines[-1], lines[-2]} != set(ends[:1] + closed[:1]):
        found.append("the run's last lines are not its end")
    return found


def main():
    args = blockhost_arguments()
    if not os.access(args.softplc, os.X_OK):
        print("SKIP: no soft PLC at %s (build the native tree first: make native)" % args.softplc)
        return 77
    scratch = tempfile.mkdtemp(prefix="ostrel-last-lines-")
    for name in ("OstrelIn.dll", "blockhost.exe"):
        shutil.copy(os.path.join(args.build, name), scratch)
    shutil.copy(os.path.join(args.build, "bridge", "OSL_S7AG.DLL"), scratch)
    proc, port = start_softplc(args.softplc)
    write_ini(scratch, port)
    log_path = os.path.join(scratch, "OSL_S7AG.log")
    failed = 0
    try:
        for run in range(1, RUNS + 1):
            if os.path.exists(log_path):
                os.remove(log_path)
            result = subprocess.run([args.wine_run, "--prefix", args.prefix, os.path.join(scratch, "blockhost.exe"),
                                     "run", os.path.join(scratch, "OstrelIn.dll"), args.model, "--steps", str(STEPS)],
                                    capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
            log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
            found = problems_of(log, STEPS)
            if result.returncode != 0:
                found.append("blockhost exited %d: %s" % (result.returncode, result.stderr))
            if found:
                failed += 1
                print("FAILED run %d: %s\n%s" % (run, "; ".join(found), log), flush=True)
    finally:
        proc.stdin.write("quit\n")
        proc.stdin.flush()
        proc.wait(timeout=10)
    if failed:
        print("%d of %d runs lack their last lines; kept for a look: %s" % (failed, RUNS, scratch))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print("the run's last lines: in all %d logs" % RUNS)
    return 0


if __name__ == "__main__":
    sys.exit(main())

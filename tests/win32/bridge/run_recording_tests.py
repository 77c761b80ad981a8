#!/usr/bin/env python3
"""Recording and replay through the unchanged block, end to end under Wine.

blockhost runs the example model against the bridge and the soft PLC, with
[Bridge] Record=run.rec, for 100 steps 20 ms apart, while the soft PLC's data
move, a register is set in the middle and the soft PLC goes down for 400 ms.
Then, with no PLC:
  - Mode=Replay, ReplayClock=Calls: the table is the recorded run's, byte for
    byte, status words included; past the end the last image stays and the
    log says so once;
  - blockhost recording --to-writes, run through the stand-in PLC library
    (no bridge at all): the same table again;
  - ReplayClock=Time, paced at 40 ms a step: each row is the recorded row of
    the same moment, within one recorded step;
  - a file that is not a recording, and a missing one: refused, the log naming
    the reason.
And a run whose host pauses longer than IdleStopMs between its steps: one
recording of all its steps (nothing moved to .old), a pause line in the log
per pause, and its Calls replay the run's table.
Exit code 77 (a skip) when the native soft PLC has not been built.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from wine_program import Check, blockhost_arguments
from wine_program import start_softplc as start_plc

STEPS = 100
STEP_MS = 20
TIME_STEP_MS = 40
RUN_TIMEOUT_S = 120
CHANGED_REGISTER = 8     # W16 in the example model
CHANGED_VALUE = 777
OUTAGE_MS = 400
PAUSED_STEPS = 6
PAUSED_STEP_MS = 300
PAUSED_IDLE_STOP_MS = 100


def start_softplc(softplc):
    return start_plc(softplc, "run_recording_tests", ["--tick", "20"])


def command(proc, line):
    proc.stdin.write(line + "\n")
    proc.stdin.flush()


def write_ini(folder, lines):
    with open(os.path.join(folder, "OSL_S7AG.ini"), "w", newline="\r\n") as ini:
        ini.write("\n".join(lines) + "\n")


def blockhost(args, exe, *words):
    result = subprocess.run([args.wine_run, "--prefix", args.prefix, exe, *words],
                            capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    return result.returncode, result.stdout, result.stderr


def table_rows(path):
    """The rows' values, without the step column."""
    with open(path) as table:
        lines = table.read().splitlines()
    return lines[0], [line.split(",", 1)[1] for line in lines[1:]]


def log_of(folder):
    path = os.path.join(folder, "OSL_S7AG.log")
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def record_live_run(args, check, host, proc, port):
    write_ini(host, ["[Bridge]", "Mode=Cyclic", "Record=run.rec", "LogFile=OSL_S7AG.log",
                     "[PLC1]", "Host=127.0.0.1", "Port=%d" % port, "TimeoutMs=300", "CycleMs=10",
                     "ReconnectMs=100", "ReconnectMaxMs=200", "StatusOffset=1000",
                     "[Area1]", "Table=Holding", "First=0", "Count=16", "ImageOffset=0"])

    def disturb():
        for _ in range(200):
            if "connected" in log_of(host):
                break
            time.sleep(0.05)
        time.sleep(0.5)
        command(proc, "set %d %d" % (CHANGED_REGISTER, CHANGED_VALUE))
        time.sleep(0.4)
        command(proc, "down %d" % OUTAGE_MS)

    disturber = threading.Thread(target=disturb)
    disturber.start()
    rc, _, err = blockhost(args, os.path.join(host, "blockhost.exe"), "run", os.path.join(host, "OstrelIn.dll"),
                           args.model, "--steps", str(STEPS), "--step-ms", str(STEP_MS),
                           "--output-file", os.path.join(host, "live.csv"))
    disturber.join()
    if not check.that(rc == 0, "the recorded run failed (%d): %s" % (rc, err)):
        return None
    _, live = table_rows(os.path.join(host, "live.csv"))
    states = [row.split(",")[-4] for row in live]
    check.that("2" in states and states[-1] == "1", "the outage shows as stale and back: states %s" % states)
    check.that(any(row.split(",")[4] == str(CHANGED_VALUE) for row in live), "the changed register shows")
    return live


def record_paused_run(args, check, host, port):
    write_ini(host, ["[Bridge]", "Mode=Cyclic", "Record=paused.rec", "LogFile=paused.log",
                     "IdleStopMs=%d" % PAUSED_IDLE_STOP_MS,
                     "[PLC1]", "Host=127.0.0.1", "Port=%d" % port, "TimeoutMs=300", "CycleMs=10",
                     "StatusOffset=1000", "[Area1]", "Table=Holding", "First=0", "Count=16", "ImageOffset=0"])
    rc, _, err = blockhost(args, os.path.join(host, "blockhost.exe"), "run", os.path.join(host, "OstrelIn.dll"),
                           args.model, "--steps", str(PAUSED_STEPS), "--step-ms", str(PAUSED_STEP_MS),
                           "--output-file", os.path.join(host, "paused.csv"))
    if not check.that(rc == 0, "the paused run failed (%d): %s" % (rc, err)):
        return
    paused_log = open(os.path.join(host, "paused.log"), errors="replace").read()
    pauses = paused_log.count("recording paused after call ")
    check.that(1 <= pauses <= PAUSED_STEPS - 1, "a pause line per pause (%d):\n%s" % (pauses, paused_log))
    check.that(paused_log.count("recording to ") == 1, "one recording for the run:\n" + paused_log)
    check.that(not os.path.exists(os.path.join(host, "paused.rec.old")), "nothing moved to .old")
    rc, out, err = blockhost(args, os.path.join(args.build, "blockhost.exe"), "recording", os.path.join(host, "paused.rec"))
    check.that(rc == 0 and "calls: %d " % PAUSED_STEPS in out, "the recording holds every step:\n%s%s" % (out, err))


def check_paused_replay(args, check, host):
    rc, err, out = replay(args, host, "Calls", PAUSED_STEPS, recording="paused.rec")
    if check.that(rc == 0, "the paused run's replay failed (%d): %s" % (rc, err)):
        check.that(open(out).read() == open(os.path.join(host, "paused.csv")).read(),
                   "the paused run's Calls replay is not its table")


def replay(args, host, clock, steps, step_ms=0, recording="run.rec"):
    write_ini(host, ["[Bridge]", "Mode=Replay", "ReplayFile=" + recording, "ReplayClock=" + clock,
                     "LogFile=replay.log"])
    out = os.path.join(host, "replay-%s.csv" % clock)
    words = ["run", os.path.join(host, "OstrelIn.dll"), args.model, "--steps", str(steps), "--output-file", out]
    if step_ms:
        words += ["--step-ms", str(step_ms)]
    rc, _, err = blockhost(args, os.path.join(host, "blockhost.exe"), *words)
    return rc, err, out


def check_calls_replay(args, check, host, live):
    rc, err, out = replay(args, host, "Calls", STEPS + 5)
    if not check.that(rc == 0, "the Calls replay failed (%d): %s" % (rc, err)):
        return
    header, rows = table_rows(out)
    check.that(open(out).read().splitlines()[:STEPS + 1] == open(os.path.join(host, "live.csv")).read().splitlines(),
               "the Calls replay's table is not the recorded run's byte for byte")
    check.that(all(row == live[-1] for row in rows[STEPS:]), "past the end the last image stays")
    replay_log = open(os.path.join(host, "replay.log")).read()
    check.that(replay_log.count("the recording has ended") == 1, "the end is said once:\n" + replay_log)
    check.that("no connection is opened" in replay_log and "connected" not in replay_log.replace("no connection", ""),
               "replay opens no connection:\n" + replay_log)
    check.that("from PLC1 127.0.0.1:" in replay_log and "was never closed" not in replay_log,
               "the replay's log names the recording's PLC and says it was closed:\n" + replay_log)


def check_to_writes(args, check, host, scratch):
    writes = os.path.join(scratch, "run-writes.csv")
    rc, out, err = blockhost(args, os.path.join(args.build, "blockhost.exe"), "recording",
                             os.path.join(host, "run.rec"), "--to-writes", writes)
    if not check.that(rc == 0, "blockhost recording failed (%d): %s" % (rc, err)):
        return
    print(out, flush=True)
    check.that("calls: %d " % STEPS in out and "end: closed: the run ended" in out and "dropped: none" in out,
               "the report says calls, end and drops")
    standin = os.path.join(scratch, "standin.csv")
    rc, _, err = blockhost(args, os.path.join(args.build, "blockhost.exe"), "run", os.path.join(args.build, "OstrelIn.dll"),
                           args.model, "--steps", str(STEPS), "--writes", writes, "--output-file", standin)
    if check.that(rc == 0, "the stand-in run failed (%d): %s" % (rc, err)):
        check.that(open(standin).read() == open(os.path.join(host, "live.csv")).read(),
                   "the stand-in's table from --to-writes is not the recorded run's")


def check_time_replay(args, check, host, live):
    steps = STEPS * STEP_MS // TIME_STEP_MS
    rc, err, out = replay(args, host, "Time", steps, TIME_STEP_MS)
    if not check.that(rc == 0, "the Time replay failed (%d): %s" % (rc, err)):
        return
    _, rows = table_rows(out)
    for k, row in enumerate(rows):
        # Step k (from 0) runs at k*40 ms: the recorded step of that moment is 2k, one step either way.
        at = k * TIME_STEP_MS // STEP_MS
        near = live[max(0, at - 1):at + 2]
        if not check.that(row in near, "Time step %d (%d ms): %s is none of the recorded %s" % (k + 1, k * TIME_STEP_MS, row, near)):
            break


def check_refusals(args, check, host):
    with open(os.path.join(host, "text.rec"), "w") as text:
        text.write("step,offset,value\n1,0,5\n")
    for name, reason in (("text.rec", "not a recording"), ("missing.rec", "cannot open it")):
        write_ini(host, ["[Bridge]", "Mode=Replay", "ReplayFile=" + name, "LogFile=refused.log"])
        rc, _, err = blockhost(args, os.path.join(host, "blockhost.exe"), "run", os.path.join(host, "OstrelIn.dll"),
                               args.model, "--steps", "2", "--output-file", os.path.join(host, "refused.csv"))
        refused_log = open(os.path.join(host, "refused.log")).read()
        check.that(rc == 0 and "refused: " + reason in refused_log and "entry 21 returns 0" in refused_log,
                   "%s is refused with the reason:\n%s" % (name, refused_log))


def main():
    args = blockhost_arguments()
    if not os.access(args.softplc, os.X_OK):
        print("SKIP: no soft PLC at %s (build the native tree first: make native)" % args.softplc)
        return 77
    check = Check()
    scratch = tempfile.mkdtemp(prefix="ostrel-recording-")
    host = os.path.join(scratch, "host")
    os.mkdir(host)
    for name in ("OstrelIn.dll", "blockhost.exe"):
        shutil.copy(os.path.join(args.build, name), host)
    shutil.copy(os.path.join(args.build, "bridge", "OSL_S7AG.DLL"), host)
    proc, port = start_softplc(args.softplc)
    try:
        live = record_live_run(args, check, host, proc, port)
        record_paused_run(args, check, host, port)
    finally:
        command(proc, "quit")
        proc.wait(timeout=10)
    if live is not None:
        check_calls_replay(args, check, host, live)
        check_to_writes(args, check, host, scratch)
        check_time_replay(args, check, host, live)
        check_refusals(args, check, host)
    check_paused_replay(args, check, host)
    if check.failures:
        print("kept for a look: " + scratch)
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print("recording and replay: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

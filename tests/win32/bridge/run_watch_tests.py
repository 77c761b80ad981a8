#!/usr/bin/env python3
"""blockhost watch against real PLCs, under Wine.

One ini names three PLCs: a soft PLC, a port where nothing listens (a
stopped PLC) and a second soft PLC that refuses its coils (exception 2), so
one of its areas is refused. `watch --once` must show each PLC's state and
failure and each area's last read. Then the ways watch cannot start, each
with its exit code and message. Last the live view on a real console: the
Wine program in a terminal multiplexer (tmux), its screen captured and read
back twice (one view, redrawn in place), left with q and with Ctrl+C.
Exit code 77 (a skip) when the native soft PLC has not been built.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from wine_program import Check, blockhost_arguments, dos_path
from wine_program import start_softplc as start_plc

RUN_TIMEOUT_S = 60
SCREEN_WAIT_S = 30


def arguments():
    args = blockhost_arguments(model=False)
    for name in ("softplc", "wine_run", "prefix", "build"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def start_softplc(softplc, *commands):
    return start_plc(softplc, "run_watch_tests", commands=commands)


def unused_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_ini(folder, healthy, stopped, refusing):
    lines = ["[Bridge]", "LogFile=OSL_S7AG.log",
             "[PLC1]", "Host=127.0.0.1", "Port=%d" % healthy, "StatusOffset=1000",
             "[PLC2]", "Host=127.0.0.1", "Port=%d" % stopped, "StatusOffset=1100",
             "[PLC3]", "Host=127.0.0.1", "Port=%d" % refusing, "StatusOffset=1200",
             "[Area1]", "PLC=1", "Table=Holding", "First=0", "Count=16", "ImageOffset=0",
             "[Area2]", "PLC=2", "Table=Holding", "First=0", "Count=4", "ImageOffset=100",
             "[Area3]", "PLC=3", "Table=Holding", "First=0", "Count=4", "ImageOffset=200",
             "[Area4]", "PLC=3", "Table=Coils", "First=0", "Count=16", "ImageOffset=300"]
    with open(os.path.join(folder, "OSL_S7AG.ini"), "w", newline="\r\n") as ini:
        ini.write("\n".join(lines) + "\n")


def blockhost(args, folder, *words):
    result = subprocess.run([args.wine_run, "--prefix", args.prefix, os.path.join(folder, "blockhost.exe"), *words],
                            capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    return result.returncode, result.stdout, result.stderr


def row_of(lines, start):
    for line in lines:
        if line.startswith(start):
            return line
    return ""


def failure_row(lines, number):
    """PLCn's row in the table of last codes and failures."""
    for line in lines:
        if re.match(r"PLC%d +(none|-|-?\d+ \(0x[0-9A-F]{4}\))  " % number, line):
            return line
    return ""


def check_once(args, check, folder, ports):
    rc, out, err = blockhost(args, folder, "watch", dos_path(os.path.join(folder, "OSL_S7AG.ini")), "--once")
    print(out, flush=True)
    if not check.that(rc == 0, "watch --once exited %d: %s" % (rc, err)):
        return
    lines = out.splitlines()
    healthy = row_of(lines, "PLC1 127.0.0.1:%d " % ports[0])
    check.that(re.search(r"  current +\d+ +\d+ +[1-9][0-9.]* +0$", healthy) is not None,
               "the soft PLC is current, cycling, without failures: %r" % healthy)
    check.that(re.fullmatch(r"PLC1 +none +none", failure_row(lines, 1)) is not None,
               "the soft PLC has no failure: %r" % failure_row(lines, 1))
    stopped = row_of(lines, "PLC2 127.0.0.1:%d " % ports[1])
    check.that(re.search(r"  no data yet +\d+ +\d+ +[0-9.]+ +[1-9]\d*$", stopped) is not None,
               "the stopped PLC has no data and counts failures: %r" % stopped)
    check.that(failure_row(lines, 2).endswith("  refused or closed by the server"),
               "the stopped PLC says why: %r" % failure_row(lines, 2))
    refusing = row_of(lines, "PLC3 127.0.0.1:%d " % ports[2])
    check.that(refusing != "" and "no data yet" not in refusing and "stale" not in refusing,
               "the refusing PLC has data: %r" % refusing)
    check.that(" 2 (0x0002) " in failure_row(lines, 3), "the refusing PLC shows exception 2: %r" % failure_row(lines, 3))
    for start, read in (("PLC1  [Area1]  Holding 0..15  0..31", "ok"),
                        ("PLC2  [Area2]  Holding 0..3   100..107", "not yet"),
                        ("PLC3  [Area3]  Holding 0..3   200..207", "ok"),
                        ("PLC3  [Area4]  Coils 0..15    300..301", "failed")):
        row = row_of(lines, start)
        check.that(row.endswith("  " + read), "%s reads %r: %r" % (start, read, row))
    check.that(lines[0].startswith("blockhost watch ") and lines[1].startswith("settings ") and "3 PLCs" in lines[1],
               "the snapshot names the bridge and its settings: %r" % lines[:2])


def check_refusals(args, check, scratch):
    """Each way watch cannot start: its exit code and its message."""
    empty = os.path.join(scratch, "empty")
    standin = os.path.join(scratch, "standin")
    other = os.path.join(scratch, "other")
    for folder in (empty, standin, other):
        os.mkdir(folder)
        shutil.copy(os.path.join(args.build, "blockhost.exe"), folder)
    shutil.copy(os.path.join(args.build, "OSL_S7AG.DLL"), standin)
    for folder in (empty, standin):
        shutil.copy(os.path.join(scratch, "bridge", "OSL_S7AG.ini"), folder)
    with open(os.path.join(other, "plc.ini"), "w") as ini:
        ini.write("[PLC1]\r\n")
    cases = [
        (empty, [dos_path(empty)], 3, "OSL_S7AG.DLL: watch loads the bridge from the folder of its OSL_S7AG.ini"),
        (standin, [], 4, "is the stand-in PLC library, not the bridge"),
        (other, [dos_path(os.path.join(other, "plc.ini"))], 2, "watch shows that one, not plc.ini"),
        (other, [dos_path(other)], 5, "cannot read"),
    ]
    for folder, words, code, message in cases:
        rc, _, err = run_in(args, folder, "watch", "--once", *words)
        check.that(rc == code and message in err, "watch %s: exit %d (want %d): %s" % (words, rc, code, err))


def run_in(args, folder, *words):
    """blockhost in folder as the current one (watch's default ini is there)."""
    result = subprocess.run([args.wine_run, "--prefix", args.prefix, os.path.join(folder, "blockhost.exe"), *words],
                            capture_output=True, text=True, timeout=RUN_TIMEOUT_S, cwd=folder)
    return result.returncode, result.stdout, result.stderr


class Terminal:
    """A tmux server of the test's own, so that the Wine program gets a real
    terminal and, through Wine, a real console."""

    def __init__(self, args, folder):
        self.socket = "ostrel-watch-%d" % os.getpid()
        self.args = args
        self.folder = folder

    def tmux(self, *words):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *words],
                              capture_output=True, text=True, timeout=20)

    def start(self, name):
        env = "WINEPREFIX=%s WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=" % self.args.prefix
        command = "cd %s && env %s wine blockhost.exe watch; echo EXITED rc=$?; sleep 60" % (self.folder, env)
        self.tmux("new-session", "-d", "-s", name, "-x", "120", "-y", "40", command)

    def screen(self, name):
        return self.tmux("capture-pane", "-p", "-t", name).stdout

    def wait_for(self, name, text):
        deadline = time.time() + SCREEN_WAIT_S
        while time.time() < deadline:
            screen = self.screen(name)
            if text in screen:
                return screen
            time.sleep(0.2)
        return self.screen(name)

    def close(self):
        self.tmux("kill-server")


def check_plain(args, check, folder):
    """Without a console (standard output a file) the live view writes plain
    snapshots, one a second, no cursor moves: a few of them in a few seconds."""
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    out_path = os.path.join(folder, "plain.txt")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(["wine", os.path.join(folder, "blockhost.exe"), "watch"], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.time() + SCREEN_WAIT_S
        while time.time() < deadline and open(out_path, "rb").read().count(b"blockhost watch ") < 3:
            time.sleep(0.2)
        proc.kill()
        proc.wait(timeout=10)
    text = open(out_path, "rb").read()
    check.that(text.count(b"blockhost watch ") >= 3 and text.count(b"\nPLC1 127.0.0.1:") >= 3,
               "plain snapshots to a file, one after another:\n%r" % text[:600])
    check.that(b"\x1b" not in text and b"q or Ctrl+C leaves" not in text,
               "no escape sequence and no console footer in a file")


def titles(screen):
    return [line for line in screen.splitlines() if line.startswith("blockhost watch ")]


def check_live(args, check, folder):
    if shutil.which("tmux") is None:
        check.that(False, "no tmux for the live view's test (scripts/install-deps.sh installs it)")
        return
    terminal = Terminal(args, folder)
    try:
        for name, keys in (("q", ["q"]), ("ctrlc", ["C-c"])):
            terminal.start(name)
            first = terminal.wait_for(name, "q or Ctrl+C leaves")
            if not check.that("q or Ctrl+C leaves" in first, "the live view shows:\n" + first):
                continue
            # The title's clock shows seconds: the next second's redraw, however slow the machine.
            second = first
            deadline = time.time() + SCREEN_WAIT_S
            while time.time() < deadline and titles(second) == titles(first):
                time.sleep(0.2)
                second = terminal.screen(name)
            print(second, flush=True)
            headers = [line for line in second.splitlines() if line.startswith("PLC ") and "state" in line]
            check.that(len(titles(second)) == 1 and len(headers) == 1,
                       "one view, redrawn in place (one title, one PLC header):\n" + second)
            check.that(len(titles(first)) == 1 and titles(first) != titles(second),
                       "the view is redrawn: its time moved on:\n%s\n%s" % (first, second))
            check.that(re.search(r"PLC1 127\.0\.0\.1:\d+ +current ", second) is not None, "PLC1 live:\n" + second)
            terminal.tmux("send-keys", "-t", name, *keys)
            after = terminal.wait_for(name, "EXITED rc=")
            check.that("EXITED rc=0" in after, "%s leaves the view with exit 0:\n%s" % (keys, after))
            rest = after.split("q or Ctrl+C leaves", 1)[-1]
            check.that("EXITED" in rest, "the prompt comes back below the view:\n" + after)
    finally:
        terminal.close()


def main():
    args = arguments()
    if not os.access(args.softplc, os.X_OK):
        print("SKIP: no soft PLC at %s (build the native tree first: make native)" % args.softplc)
        return 77
    check = Check()
    scratch = tempfile.mkdtemp(prefix="ostrel-watch-")
    folder = os.path.join(scratch, "bridge")
    os.mkdir(folder)
    shutil.copy(os.path.join(args.build, "blockhost.exe"), folder)
    shutil.copy(os.path.join(args.build, "bridge", "OSL_S7AG.DLL"), folder)
    healthy, healthy_port = start_softplc(args.softplc)
    refusing, refusing_port = start_softplc(args.softplc, "refuse coils on")
    ports = (healthy_port, unused_port(), refusing_port)
    write_ini(folder, *ports)
    try:
        check_once(args, check, folder, ports)
        check_refusals(args, check, scratch)
        check_plain(args, check, folder)
        check_live(args, check, folder)
    finally:
        for proc in (healthy, refusing):
            proc.stdin.write("quit\n")
            proc.stdin.flush()
            proc.wait(timeout=10)
    if check.failures:
        print("kept for a look: " + scratch)
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print("watch: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What the bridge's test drivers share: the Wine test program run with a
server's port in its environment, the servers they start, and the verdict
of a run and its cross-check."""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys


def dos_path(path):
    """The path as Wine programs see it: the Unix root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def program_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--softplc")
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--program", required=True)
    return parser.parse_args()


def blockhost_arguments(model=True):
    """The arguments of a driver that runs blockhost and the bridge from the
    win32 build against the native soft PLC."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--softplc", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--build", required=True, help="the win32 build root")
    if model:
        parser.add_argument("--model", required=True)
    return parser.parse_args()


class Check:
    """A driver's verdicts: each failed one printed at once and kept."""

    def __init__(self):
        self.failures = []

    def that(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAILED: " + message, flush=True)
        return condition


def run_program(args, env, timeout_s, driver, extra=()):
    """The test program's exit code; 1 when it ran longer than timeout_s."""
    try:
        return subprocess.run([args.wine_run, "--prefix", args.prefix, args.program, *extra],
                              env=env, timeout=timeout_s).returncode
    except subprocess.TimeoutExpired:
        print("%s: the test program ran longer than %d s" % (driver, timeout_s))
        return 1


def verdict(rc, failures):
    for failure in failures:
        print("FAILED cross-check: " + failure)
    return 1 if rc != 0 or failures else 0


def softplc_missing(softplc):
    """Whether the native soft PLC is missing, said as the skip it is."""
    if softplc and os.access(softplc, os.X_OK):
        return False
    print("SKIP: no soft PLC at %s (build the native tree first: make native)" % softplc)
    return True


def start_softplc(softplc, driver, options=(), commands=(), lifetime_s=300):
    """The native soft PLC on a free port, with the commands given on its
    standard input; its process and port. Exits the driver when it reports
    no port within 10 s."""
    proc = subprocess.Popen([softplc, "--port", "0", *options, "--lifetime", str(lifetime_s)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([proc.stdout], [], [], 10)
    line = proc.stdout.readline() if ready else ""
    match = re.fullmatch(r"port (\d+)\n", line)
    if not match:
        proc.kill()
        sys.exit("%s: the soft PLC did not report its port (got %r)" % (driver, line))
    for command in commands:
        proc.stdin.write(command + "\n")
    proc.stdin.flush()
    return proc, int(match.group(1))


def stop_softplc(proc):
    try:
        proc.stdin.write("quit\n")
        proc.stdin.flush()
        proc.wait(timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        proc.kill()
        proc.wait()


def stop_all(servers, softplc, scratch):
    """The end of a driver's run, whatever happened: every server closed,
    the soft PLC (None when it never started) stopped, the scratch folder
    removed."""
    for server in servers:
        server.close()
    if softplc is not None:
        stop_softplc(softplc)
    shutil.rmtree(scratch, ignore_errors=True)


class ScriptServer:
    """A test server script (tests/opcuapeer/opcua_server.js, say) that prints
    "port N" once it listens, then takes commands, one a line, on its
    standard input, each answered by one line, and from lines appended to its
    control file by a Wine program. Started at once; ready() waits for its port."""

    def __init__(self, command, driver, control=None, cwd=None):
        self.driver = driver
        self.port = None
        extra = ["--control", control] if control else []
        self.proc = subprocess.Popen([*command, *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, cwd=cwd)

    def ready(self, timeout_s=60):
        line = self.answer(timeout_s)
        match = re.fullmatch(r"port (\d+)\n", line)
        if not match:
            self.close()
            sys.exit("%s: the server did not report its port (got %r)" % (self.driver, line))
        self.port = int(match.group(1))
        return self

    def answer(self, timeout_s=30):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout_s)
        return self.proc.stdout.readline() if ready else ""

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.answer().strip()

    def stats(self, first_word=None):
        """The stats command's counts. With first_word, the answers to the
        commands a Wine program gave through the control file, which come
        first, are passed over, read line by line as they are buffered (the
        answer to stats follows them, or the end of the output if the
        server died)."""
        reply = self.command("stats")
        while first_word and reply and not reply.startswith(first_word):
            reply = self.proc.stdout.readline().strip()
        words = reply.split()
        return {words[k]: int(words[k + 1]) for k in range(0, len(words) - 1, 2)}

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()

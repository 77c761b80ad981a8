"""The S7 test peers as the test drivers run them: node-snap7's server
(snap7_server.js) on a free loopback port, and nodes7 reading areas."""
import os
import re
import select
import subprocess
import sys

PEER_DIR = os.path.dirname(os.path.abspath(__file__))
STEP_TIMEOUT_S = 30


def installed():
    return os.path.exists(os.path.join(PEER_DIR, "node_modules", "node-snap7", "build", "Release",
                                       "node_snap7.node"))


class Server:
    """snap7_server.js: commands on its standard input, or appended to its
    control file by a Wine program."""

    def __init__(self, *options, lifetime_s=300, control=None):
        extra = ["--control", control] if control else []
        self.proc = subprocess.Popen(
            ["node", os.path.join(PEER_DIR, "snap7_server.js"), "--lifetime", str(lifetime_s), *extra, *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=PEER_DIR)
        match = re.fullmatch(r"port (\d+)\n", self.answer())
        if not match:
            self.close()
            sys.exit("s7_peer: the snap7 server did not report its port")
        self.port = int(match.group(1))

    def answer(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], STEP_TIMEOUT_S)
        return self.proc.stdout.readline() if ready else ""

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.answer().strip()

    def bytes_of(self, kind, start, count):
        """The bytes the server holds, hexadecimal."""
        reply = self.command("get %s %d %d" % (kind, start, count))
        if not reply.startswith("bytes "):
            sys.exit("s7_peer: the server said %r" % reply)
        return reply[len("bytes "):]

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def nodes7_read(port, areas):
    """nodes7's reading of areas ("KIND:START:COUNT"): {index: hex}, and its run."""
    out = subprocess.run(["node", os.path.join(PEER_DIR, "nodes7_read.js"), "--port", str(port), *areas],
                         capture_output=True, text=True, timeout=STEP_TIMEOUT_S, cwd=PEER_DIR)
    return {int(n): data for n, data in re.findall(r"^area (\d+) bytes ([0-9a-f]*)$", out.stdout, re.M)}, out

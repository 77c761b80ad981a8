#!/usr/bin/env python3
"""A TCP delay line for benchmarks: every byte passes the proxy DELAY_MS / 2
later than it arrived, in each direction, so a round trip through it takes
DELAY_MS longer. It is a delay line, not a pause per chunk: a chunk leaves
its delay after it arrived, however many chunks are on their way, so
requests in flight overlap in the proxy as they would on a slow network.

  delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS [--target-host HOST] [--lifetime S]

LISTEN_PORT 0 picks a free port. Prints "port N" once it listens on
127.0.0.1:N; every connection accepted gets a connection of its own to the
target. Exits after its lifetime (default 900 s) or when killed.
"""
import argparse
import collections
import select
import socket
import threading
import time

CHUNK = 65536


class DelayLine:
    """Bytes from src to dst, each chunk released delay_s after it arrived."""

    def __init__(self, src, dst, delay_s):
        self.src, self.dst, self.delay_s = src, dst, delay_s
        self.queue = collections.deque()
        self.ready = threading.Condition()
        self.closed = False

    def receive(self):
        try:
            while True:
                chunk = self.src.recv(CHUNK)
                with self.ready:
                    self.queue.append((time.monotonic() + self.delay_s, chunk))
                    self.ready.notify()
                if not chunk:
                    return
        except OSError:
            with self.ready:
                self.queue.append((time.monotonic(), b""))
                self.ready.notify()

    def send(self):
        try:
            while True:
                with self.ready:
                    while not self.queue:
                        self.ready.wait()
                    due, chunk = self.queue[0]
                now = time.monotonic()
                if due > now:
                    time.sleep(due - now)
                with self.ready:
                    self.queue.popleft()
                if not chunk:
                    self.dst.shutdown(socket.SHUT_WR)
                    return
                self.dst.sendall(chunk)
        except OSError:
            pass

    def start(self):
        for work in (self.receive, self.send):
            threading.Thread(target=work, daemon=True).start()


def nodelay(sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def serve(client, target, delay_s):
    try:
        upstream = nodelay(socket.create_connection(target, timeout=5))
    except OSError:
        client.close()
        return
    upstream.settimeout(None)
    DelayLine(nodelay(client), upstream, delay_s).start()
    DelayLine(upstream, client, delay_s).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("listen_port", type=int)
    parser.add_argument("target_port", type=int)
    parser.add_argument("delay_ms", type=float, help="added to every round trip, half each way")
    parser.add_argument("--target-host", default="127.0.0.1")
    parser.add_argument("--lifetime", type=float, default=900)
    args = parser.parse_args()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.listen_port))
    server.listen(16)
    print("port %d" % server.getsockname()[1], flush=True)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        ready, _, _ = select.select([server], [], [], 1.0)
        if ready:
            client, _ = server.accept()
            serve(client, (args.target_host, args.target_port), args.delay_ms / 2000.0)


if __name__ == "__main__":
    main()

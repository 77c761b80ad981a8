#!/usr/bin/env python3
"""Modbus/TCP servers that answer the way some devices do, for the bridge's
tests of requests in flight. Each listens on a free 127.0.0.1 port and serves
holding register n as (n * 7 + 1) & 0xFFFF, for any unit; it prints
"KIND port N" for each once all listen, and exits after its lifetime.

  reverse    answers the requests that have arrived, newest first (it waits
             up to 5 ms for more to come, so requests in flight do arrive
             together)
  unknownid  answers like reverse, but every 50th reply carries an id no
             request had
  closing    takes up to 3 requests, answers none of the 3rd batch and closes
             (every 20th batch), else answers like reverse
  single     reads one request, answers it, and only then reads the next
  silent     takes every request and answers none
  delay      answers one request after the other, each 150 ms after the one
             before (a device working through a queue)
  dropbusy   serves one request at a time and drops every request that
             arrives while it is busy with one (10 ms each)
  twice      answers like single, but sends every reply twice
"""
import select
import socket
import struct
import sys
import threading
import time

KINDS = ("reverse", "unknownid", "closing", "single", "silent", "delay", "dropbusy", "twice")
GATHER_S = 0.005
DELAY_S = 0.150
BUSY_S = 0.010
LIFETIME_S = 240
UNKNOWN_EVERY = 50
CLOSE_EVERY = 20


def holding(n):
    return (n * 7 + 1) & 0xFFFF


def reply(tid, unit, function, first, count):
    if function != 3 or first + count > 65536:
        return struct.pack(">HHHBBB", tid, 0, 3, unit, function | 0x80, 2)
    data = b"".join(struct.pack(">H", holding(first + i)) for i in range(count))
    return struct.pack(">HHHBBB", tid, 0, 3 + len(data), unit, function, len(data)) + data


def read_request(buffer):
    """(request, rest) when buffer starts with a whole request, else (None, buffer)."""
    if len(buffer) < 12:
        return None, buffer
    tid, _, length, unit, function, first, count = struct.unpack(">HHHBBHH", buffer[:12])
    return (tid, unit, function, first, count), buffer[6 + length:]


def whole_requests(buffer):
    """The whole requests at buffer's start, and what is left of a part one."""
    requests = []
    while True:
        request, buffer = read_request(buffer)
        if request is None:
            return requests, buffer
        requests.append(request)


def serve_one_by_one(kind, conn):
    """delay, dropbusy and twice: one request at a time, in the order asked."""
    buffer = b""
    queue = []
    with conn:
        while True:
            if not queue:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                requests, buffer = whole_requests(buffer + chunk)
                # Busy with the first: the others were sent while it was.
                queue = requests[:1] if kind == "dropbusy" else requests
                continue
            request = queue.pop(0)
            if kind == "delay":
                time.sleep(DELAY_S)
            elif kind == "dropbusy":
                time.sleep(BUSY_S)
                # What came meanwhile is dropped (whole requests only, so
                # the stream stays framed).
                while select.select([conn], [], [], 0)[0]:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    _, buffer = whole_requests(buffer + chunk)
            answer = reply(*request)
            conn.sendall(answer + answer if kind == "twice" else answer)
            if not queue and buffer:
                queue, buffer = whole_requests(buffer)


def serve(kind, conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if kind in ("delay", "dropbusy", "twice"):
        serve_one_by_one(kind, conn)
        return
    buffer = b""
    replies = 0
    batches = 0
    with conn:
        while True:
            ready, _, _ = select.select([conn], [], [], 1.0)
            if not ready:
                continue
            chunk = conn.recv(4096)
            if not chunk:
                return
            buffer += chunk
            if kind == "silent":
                buffer = b""
                continue
            if kind != "single":
                # Gather what else is on its way.
                deadline = time.monotonic() + GATHER_S
                while time.monotonic() < deadline:
                    more, _, _ = select.select([conn], [], [], max(0.0, deadline - time.monotonic()))
                    if not more:
                        break
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    buffer += chunk
            requests = []
            while True:
                request, buffer = read_request(buffer)
                if request is None:
                    break
                requests.append(request)
                if kind == "single":
                    break
            batches += 1
            if kind == "closing" and batches % CLOSE_EVERY == 0 and len(requests) > 1:
                return
            out = b""
            for tid, unit, function, first, count in (requests if kind == "single" else reversed(requests)):
                replies += 1
                if kind == "unknownid" and replies % UNKNOWN_EVERY == 0:
                    tid = (tid + 0x8000) & 0xFFFF
                out += reply(tid, unit, function, first, count)
            conn.sendall(out)
            if kind == "single" and buffer:
                # The next request was already here: serve it before reading more.
                while buffer:
                    request, buffer = read_request(buffer)
                    if request is None:
                        break
                    conn.sendall(reply(*request))


def listen(kind):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(kind, conn), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server.getsockname()[1]


def main():
    kinds = sys.argv[1:] or KINDS
    ports = [(kind, listen(kind)) for kind in kinds]
    for kind, port in ports:
        print("%s port %d" % (kind, port))
    sys.stdout.flush()
    time.sleep(LIFETIME_S)


if __name__ == "__main__":
    main()

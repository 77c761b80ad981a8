#!/usr/bin/env python3
"""A TCP proxy between an OPC UA client and a server (127.0.0.1) that passes
every byte through as it is, except one: told to, it flips one byte of one
MSG chunk the server sends, then passes everything through again. A secure
channel must find the chunk altered (its signature no longer verifies, its
padding no longer reads) and drop the stream, not pass the chunk on.

It prints "port N" once it listens, then takes commands, one a line, on
standard input and from lines appended to --control FILE (FILE.status
counts those carried out, as tests/opcuapeer/opcua_server.js does):
  flip K [OFFSET]   the K-th MSG chunk from the server from now on (1: the
                    next) has its byte OFFSET (from the chunk's start;
                    default its middle, past the 24 bytes of its headers)
                    inverted ("ok")
  stats             "connections N chunks N flipped N": the clients taken,
                    the MSG chunks the server sent, the bytes flipped
  quit
Options:
  --target-port N   the server's port (required)
  --port N          listen on N (default: a free port)
  --flip-after N    as "flip N" given at the start
  --lifetime S      it exits by itself after S seconds (default 300)
  --control FILE    commands appended to FILE, as on standard input
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
HEADER_BYTES = 8  # message type (3), chunk type (1), message size (4, little-endian)
# A symmetric chunk's headers: the message header, the channel id, the
# token id and the sequence header; the byte flipped by default lies past them.
SYMMETRIC_HEADERS_BYTES = 24
CONTROL_POLL_S = 0.02
READ_BYTES = 65536


class Tamper:
    """What the proxy was told to do and what it saw, shared by its threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.countdown = 0  # 0: nothing to flip; else the MSG chunks until the one flipped
        self.offset = None
        self.connections = 0
        self.chunks = 0
        self.flipped = 0

    def arm(self, nth, offset=None):
        with self.lock:
            self.countdown = nth
            self.offset = offset

    def chunk_seen(self, chunk):
        """The chunk as it is to be passed on: flipped when it is the one."""
        with self.lock:
            self.chunks += 1
            if self.countdown == 0:
                return chunk
            self.countdown -= 1
            if self.countdown > 0:
                return chunk
            at = self.offset if self.offset is not None else max(SYMMETRIC_HEADERS_BYTES, len(chunk) // 2)
            at = min(at, len(chunk) - 1)
            self.flipped += 1
        altered = bytearray(chunk)
        altered[at] ^= 0xFF
        return bytes(altered)

    def stats(self):
        with self.lock:
            return "connections %d chunks %d flipped %d" % (self.connections, self.chunks, self.flipped)


def close_quietly(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def pump_raw(source, sink):
    """The client's bytes to the server, as they come."""
    try:
        while True:
            data = source.recv(READ_BYTES)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    close_quietly(source)
    close_quietly(sink)


def pump_chunks(source, sink, tamper):
    """The server's bytes to the client, chunk by chunk, so that a MSG
    chunk can be told from the handshake's and altered whole."""
    pending = b""
    try:
        while True:
            data = source.recv(READ_BYTES)
            if not data:
                break
            pending += data
            while len(pending) >= HEADER_BYTES:
                size = struct.unpack_from("<I", pending, 4)[0]
                if size < HEADER_BYTES:  # no chunk's size: passed on as it is, for the client to judge
                    sink.sendall(pending)
                    pending = b""
                    break
                if len(pending) < size:
                    break
                chunk, pending = pending[:size], pending[size:]
                if chunk[:3] == b"MSG":
                    chunk = tamper.chunk_seen(chunk)
                sink.sendall(chunk)
    except OSError:
        pass
    close_quietly(source)
    close_quietly(sink)


def serve(listener, target_port, tamper):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        try:
            server = socket.create_connection((HOST, target_port))
        except OSError:
            close_quietly(client)
            continue
        for sock in (client, server):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with tamper.lock:
            tamper.connections += 1
        threading.Thread(target=pump_raw, args=(client, server), daemon=True).start()
        threading.Thread(target=pump_chunks, args=(server, client, tamper), daemon=True).start()


def carry_out(line, tamper):
    words = line.split()
    if not words:
        return None
    try:
        if words[0] == "flip" and len(words) in (2, 3):
            tamper.arm(int(words[1]), int(words[2]) if len(words) == 3 else None)
            return "ok"
        if words[0] == "stats":
            return tamper.stats()
        if words[0] == "quit":
            os._exit(0)
    except ValueError as error:
        return "error: %s" % error
    return "error: unknown command %s" % words[0]


def say(text):
    if text is not None:
        print(text, flush=True)


def report_lines(path, lines):
    with open(path + ".status.new", "w") as out:
        out.write("lines %d\n" % lines)
    os.replace(path + ".status.new", path + ".status")


def follow_control_file(path, tamper):
    taken, pending, carried = 0, b"", 0
    report_lines(path, carried)
    while True:
        time.sleep(CONTROL_POLL_S)
        try:
            with open(path, "rb") as control:
                control.seek(taken)
                data = control.read()
        except OSError:
            continue
        taken += len(data)
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            say(carry_out(line.decode(), tamper))
            carried += 1
            report_lines(path, carried)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--flip-after", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300)
    parser.add_argument("--control")
    args = parser.parse_args()
    tamper = Tamper()
    if args.flip_after > 0:
        tamper.arm(args.flip_after)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, args.port))
    listener.listen(16)
    threading.Thread(target=serve, args=(listener, args.target_port, tamper), daemon=True).start()
    say("port %d" % listener.getsockname()[1])
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    if args.control:
        threading.Thread(target=follow_control_file, args=(args.control, tamper), daemon=True).start()
    for line in sys.stdin:
        say(carry_out(line, tamper))
    if not args.control:
        os._exit(0)
    threading.Event().wait()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Seeds for fuzz_opcua_decoder from real exchanges: node-opcua's server
(tests/opcuapeer/opcua_server.js, 8 KiB chunks, 1000 extra nodes) and
node-opcua's own client (tests/opcuapeer/opcua_read.js, its timing mode
for a Read without timestamps, as the bridge asks for it) talk through a small recording TCP proxy of ours. What the server
sent on each connection is cut into its messages (Acknowledge, Error, and
the chunks of each OpenSecureChannel, GetEndpoints, CreateSession,
ActivateSession, Read, CloseSession and ServiceFault response, by the type
id of the response's encoding; an Error from a Hello of ours that offers
too small a buffer), and the first message of each kind becomes one seed: the target's four
settings bytes (node count 0: the count the response states; no chunk or
size limit) and the message's frames as they came off the socket. Each
connection's whole handshake, from the Acknowledge to the first Read
response, is one more seed; two more are cut from recorded chunks: one
request's final chunk after another's intermediate one, and an abort
chunk after an intermediate one.

The Read responses to the reads of "DB1" and of "DB2" and "DB3" are also
seeds of fuzz_opcua_read_plan, whose plan holds those nodes: its two
settings bytes (MaxNodesPerRead 17, so that the plan's two requests are
those reads; the request answered) and the response's body.

  python3 tests/fuzz/opcua_seeds.py [CORPUS_ROOT]   (default tests/fuzz/corpus)

Seeds it made before (node_opcua_*) are replaced; others are left alone.
Needs node-opcua installed in tests/opcuapeer (make does it).
"""
import os
import socket
import struct
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.environ.get("OSTREL_OPCUA_PEERS", os.path.join(ROOT, "tests", "opcuapeer"))
PREFIX = "node_opcua_"
BIG_NODES = 1000
# The target's settings: count from the response, no chunk count or message size announced.
SETTINGS = bytes([0, 0, 0, 0])
# Larger seeds than the target's max_len would be cut by the fuzzer.
MAX_SEED_BYTES = 32768

# Encoding ids (namespace 0) of the responses, for the seeds' names.
RESPONSES = {397: "service_fault", 431: "get_endpoints", 449: "open_secure_channel",
             464: "create_session", 470: "activate_session", 476: "close_session", 634: "read"}

# Nodes of every type the TYPE list names, arrays, a string and a byte
# string, other node id forms, and nodes that answer Bad.
DB1 = ["Bool", "Byte", "SByte", "Int16", "UInt16", "Int32", "UInt32", "Float", "Speed", "Int64", "UInt64",
       "Double", "Big", "Negative", "Half", "Name", "Blob"]
DB2 = ["Int16s", "Floats", "Bools", "Bytes", "Doubles", "UInt32s"]
DB3 = ['"DB3"."Counter"', '"DB3"."Sawtooth"', '"DB3"."Secret"', '"DB9"."Missing"']


class Recorder:
    """A TCP proxy that keeps, per connection, the bytes the server sent."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.replies = []  # one bytearray per connection, in the order accepted
        self.lock = threading.Lock()
        self.threads = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            with self.lock:
                record = bytearray()
                self.replies.append(record)
            for src, dst, keep in ((client, upstream, None), (upstream, client, record)):
                thread = threading.Thread(target=self.pump, args=(src, dst, keep), daemon=True)
                thread.start()
                self.threads.append(thread)

    @staticmethod
    def pump(src, dst, keep):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if keep is not None:
                    keep.extend(data)
                dst.sendall(data)
        except OSError:
            pass
        for sock in (dst, src):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        for thread in self.threads:
            thread.join(5)


def frames(stream):
    """The UA TCP messages of a stream: (type, chunk type, frame bytes)."""
    at = 0
    while at + 8 <= len(stream):
        size = struct.unpack_from("<I", stream, at + 4)[0]
        if size < 8 or at + size > len(stream):
            break
        yield stream[at:at + 3].decode("latin-1"), chr(stream[at + 3]), bytes(stream[at:at + size])
        at += size


def ua_string(frame, at):
    length = struct.unpack_from("<i", frame, at)[0]
    return at + 4 + max(length, 0)


def chunk_body(kind, frame):
    """Request id and body of a secure chunk (security None)."""
    at = 12  # header, channel id
    if kind == "OPN":
        for _ in range(3):  # policy URI, certificate, thumbprint
            at = ua_string(frame, at)
    else:
        at += 4  # token id
    request_id = struct.unpack_from("<I", frame, at + 4)[0]
    return request_id, frame[at + 8:]


def type_id(body):
    """The numeric id of a body's leading NodeId, in its two-byte or four-byte form."""
    if len(body) >= 2 and body[0] == 0x00:
        return body[1]
    if len(body) >= 4 and body[0] == 0x01:
        return struct.unpack_from("<H", body, 2)[0]
    return None


def messages(stream):
    """The server's messages on one connection: (name, frames joined)."""
    open_chunks = {}
    for kind, chunk, frame in frames(stream):
        if kind == "ACK":
            yield "acknowledge", frame
        elif kind == "ERR":
            yield "error", frame
        elif kind in ("OPN", "MSG", "CLO"):
            request_id, body = chunk_body(kind, frame)
            parts = open_chunks.setdefault(request_id, [])
            parts.append((body, frame))
            if chunk in ("F", "A"):
                del open_chunks[request_id]
                first = parts[0][0]
                name = "abort" if chunk == "A" else RESPONSES.get(type_id(first), "message_%s" % type_id(first))
                if len(parts) > 1:
                    name += "_%d_chunks" % len(parts)
                yield name, b"".join(f for _, f in parts)


def read_count(frame_bytes):
    """How many results a Read response's first chunk announces, for its seed's name."""
    kind, _, frame = next(frames(frame_bytes))
    _, body = chunk_body(kind, frame)
    at = 4  # type id
    at += 8 + 4 + 4  # timestamp, handle, service result
    mask = body[at]
    at += 1
    if mask:
        return None  # a diagnostic info: not in these replies
    strings = struct.unpack_from("<i", body, at)[0]
    at += 4
    for _ in range(max(strings, 0)):
        at = ua_string(body, at)
    at += 3  # the additional header: a null NodeId, no body
    return struct.unpack_from("<i", body, at)[0]


def start_server():
    server = subprocess.Popen(
        ["node", os.path.join(PEERS, "opcua_server.js"), "--nodes", str(BIG_NODES), "--tick-ms", "0",
         "--lifetime", "120"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in server.stdout:
        if line.startswith("port "):
            return server, int(line.split()[1])
    raise SystemExit("opcua_seeds: the node-opcua server did not start")


def hello(receive_buffer, url):
    """A Hello as a client sends it (protocol version 0, no message size or chunk limit)."""
    body = struct.pack("<IIIII", 0, receive_buffer, receive_buffer, 0, 0) + struct.pack("<i", len(url)) + url
    return b"HELF" + struct.pack("<I", 8 + len(body)) + body


def provoke_error(port):
    """A Hello offering less than the smallest buffer allowed: the server answers with an Error."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(hello(1024, b"opc.tcp://127.0.0.1:%d" % port))
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass


def run_clients(port):
    read = ["node", os.path.join(PEERS, "opcua_read.js"), "--port", str(port)]
    runs = [
        read + ['"DB1"."%s"' % name for name in DB1],
        read + ['"DB2"."%s"' % name for name in DB2] + DB3,
        read + ["--big", str(BIG_NODES)],
        read + ["--big", str(BIG_NODES), "--bench", "0.05"],
    ]
    env = dict(os.environ, NODE_PATH=os.path.join(PEERS, "node_modules"))
    for args in runs:
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=60)
    provoke_error(port)


def seeds_of(replies):
    """(name, bytes) of every seed: the first message of each kind (they
    differ only in handles, times and sequence numbers), and the first
    connection's handshake."""
    seen = set()
    for stream in replies:
        handshake = bytearray()  # None once the first Read response came
        for name, data in messages(stream):
            if name.startswith("read"):
                name = "read_%s_nodes%s" % (read_count(data), name[len("read"):])
                if handshake is not None:
                    yield "handshake", bytes(handshake + data)
                    handshake = None
            elif handshake is not None:
                handshake += data
            yield name, data
        if handshake:
            yield "handshake", bytes(handshake)


def unique(seeds):
    seen = set()
    for name, data in seeds:
        if name not in seen:
            seen.add(name)
            yield name, data


def abort_of(frame, code, reason):
    """An abort chunk in place of a recorded MSG chunk: its headers, an Error and a reason as body."""
    headers = frame[8:24]  # channel id, token id, sequence number, request id
    body = struct.pack("<I", code) + struct.pack("<i", len(reason)) + reason
    return b"MSGA" + struct.pack("<I", 24 + len(body)) + headers + body


def spliced(seeds):
    """Seeds the recorded replies do not hold, cut from their chunks: a
    message's final chunk after another request's intermediate one (as
    replies to requests in flight might come), and an abort chunk after an
    intermediate one, then a whole message."""
    chunked = [f for _, _, f in frames(seeds["read_1000_nodes_2_chunks"])]
    # The other reply as one to the next request (they come from different connections).
    request_id = struct.unpack_from("<I", chunked[0], 20)[0]
    other = bytearray(seeds["read_17_nodes"])
    struct.pack_into("<I", other, 20, request_id + 1)
    other = bytes(other)
    yield "interleaved", chunked[0] + other + chunked[1]
    bad_too_large = 0x80B90000  # BadResponseTooLarge
    yield "abort_after_chunk", chunked[0] + abort_of(chunked[1], bad_too_large, b"too large") + other


# fuzz_opcua_read_plan's requests: the 17 nodes of "DB1", then the 10 of "DB2" and "DB3".
PLAN_NODES_PER_READ = 17
PLAN_READS = (("read_17_nodes", 0), ("read_10_nodes", 1))


def message_body(data):
    """A message's body: its chunks' bodies joined."""
    return b"".join(chunk_body(kind, frame)[1] for kind, _, frame in frames(data))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "fuzz", "corpus")
    corpus = os.path.join(root, "fuzz_opcua_decoder")
    plan_corpus = os.path.join(root, "fuzz_opcua_read_plan")
    server, port = start_server()
    recorder = Recorder(port)
    try:
        run_clients(recorder.port)
    finally:
        recorder.close()
        server.stdin.write("quit\n")
        server.stdin.flush()
        server.wait(30)
    for folder in (corpus, plan_corpus):
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.startswith(PREFIX):
                os.remove(os.path.join(folder, old))
    made = 0
    seeds = dict(unique(seeds_of(recorder.replies)))
    seeds.update(spliced(seeds))
    for name, data in sorted(seeds.items()):
        seed = SETTINGS + data
        if len(seed) > MAX_SEED_BYTES:
            print("opcua_seeds: %s is %d bytes, left out" % (name, len(seed)))
            continue
        with open(os.path.join(corpus, PREFIX + name), "wb") as out:
            out.write(seed)
        made += 1
    for name, request in PLAN_READS:
        with open(os.path.join(plan_corpus, PREFIX + name), "wb") as out:
            out.write(bytes([PLAN_NODES_PER_READ, request]) + message_body(seeds[name]))
        made += 1
    print("opcua_seeds: %d seeds from %d connections in %s" % (made, len(recorder.replies), root))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""S7 servers (ISO-on-TCP, RFC 1006) that frame their answers the way some
PLCs do, or refuse, for the bridge's tests of S7 framing. Each listens on a
free 127.0.0.1 port and serves byte n of every area (inputs, outputs, flags,
any data block) as (n * 7 + 1) & 0xFF; it grants 240-byte PDUs; it prints
"KIND port N" for each once all listen, and exits after its lifetime.

  split       sends every PDU in data TPDUs of 50 bytes each, only the last
              marked as the end of the unit
  fill        puts a fill byte behind the last item when it is odd, counted
              in the data length
  refuse      answers the connection request with a disconnect request
              (reason 2: no session entity attached to the TSAP), as a PLC
              does for a rack and slot it has not
  disconnect  serves 20 reads, then sends a disconnect request (reason 0x80,
              a normal disconnect) instead of the next reply
  modbus      answers whatever comes with a Modbus/TCP exception reply

Every kind but modbus answers bytes that are no TPKT packet (a Modbus/TCP
request, say) with a TPDU error and closes, as an ISO-on-TCP stack may.
"""
import socket
import struct
import sys
import threading
import time

KINDS = ("split", "fill", "refuse", "disconnect", "modbus")
PDU_BYTES = 240
PART_BYTES = 50
READS_BEFORE_DISCONNECT = 20
LIFETIME_S = 240
SESSION_NOT_ATTACHED = 0x02
NORMAL_DISCONNECT = 0x80
INVALID_TPDU_TYPE = 0x02


def served(n):
    return (n * 7 + 1) & 0xFF


def tpkt(tpdu):
    return struct.pack(">BBH", 3, 0, len(tpdu) + 4) + tpdu


def data_tpdus(pdu, part_bytes):
    out = b""
    for at in range(0, len(pdu), part_bytes):
        last = at + part_bytes >= len(pdu)
        out += tpkt(bytes([2, 0xF0, 0x80 if last else 0x00]) + pdu[at:at + part_bytes])
    return out


def disconnect(reason):
    return tpkt(bytes([6, 0x80, 0x00, 0x01, 0x00, 0x02, reason]))


def confirm():
    return tpkt(bytes([0x0D, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00, 0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00]))


def setup_reply(job):
    reference = job[4:6]
    return b"\x32\x03\x00\x00" + reference + b"\x00\x08\x00\x00\x00\x00" + \
        struct.pack(">BBHHH", 0xF0, 0, 1, 1, PDU_BYTES)


def read_reply(job, kind):
    count = job[11]
    data = b""
    for i in range(count):
        item = job[12 + 12 * i:24 + 12 * i]
        length = struct.unpack(">H", item[4:6])[0]
        start = int.from_bytes(item[9:12], "big") >> 3
        data += struct.pack(">BBH", 0xFF, 0x04, length * 8) + bytes(served(start + k) for k in range(length))
        if length % 2 == 1 and (i + 1 < count or kind == "fill"):
            data += b"\x00"
    return b"\x32\x03\x00\x00" + job[4:6] + struct.pack(">HH", 2, len(data)) + b"\x00\x00" + \
        bytes([0x04, count]) + data


def tpdu_error():
    return tpkt(bytes([4, 0x70, 0x00, 0x00, INVALID_TPDU_TYPE]))


def frames(conn):
    """Each whole TPKT packet the client sends (or the bytes that are none)."""
    buffer = b""
    while True:
        while len(buffer) >= 4:
            size = struct.unpack(">H", buffer[2:4])[0]
            if buffer[0] != 3 or size < 7:
                yield buffer
                return
            if len(buffer) < size:
                break
            yield buffer[:size]
            buffer = buffer[size:]
        chunk = conn.recv(4096)
        if not chunk:
            return
        buffer += chunk


def serve(kind, conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reads = 0
    with conn:
        for frame in frames(conn):
            if kind == "modbus":
                conn.sendall(struct.pack(">HHHBBB", 1, 0, 3, 1, 0x83, 1))
                continue
            if frame[0] != 3 or len(frame) < 7:
                conn.sendall(tpdu_error())
                return
            code = frame[5]
            if code == 0xE0:
                if kind == "refuse":
                    conn.sendall(disconnect(SESSION_NOT_ATTACHED))
                    return
                conn.sendall(confirm())
                continue
            if code != 0xF0:
                return
            job = frame[7:]
            if job[10] == 0xF0:
                pdu = setup_reply(job)
            else:
                reads += 1
                if kind == "disconnect" and reads > READS_BEFORE_DISCONNECT:
                    conn.sendall(disconnect(NORMAL_DISCONNECT))
                    return
                pdu = read_reply(job, kind)
            conn.sendall(data_tpdus(pdu, PART_BYTES if kind == "split" else len(pdu)))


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

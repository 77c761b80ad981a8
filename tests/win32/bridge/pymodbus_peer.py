#!/usr/bin/env python3
"""A Modbus/TCP server on Debian's pymodbus, a stack no one here wrote, for the
bridge's peer test: 200 items in each of the four tables, filled by the same
formulas as peer_tables.h. Prints "port N" once it listens on 127.0.0.1:N.

pymodbus 3.0 (bookworm) needs zero_mode=True for protocol address n to mean
data address n.
"""
import socket
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

ITEMS = 200


def holding(n):
    return (n * 1237 + 5) & 0xFFFF


def input_register(n):
    return 40000 - 3 * n


def coil(n):
    return n % 3 == 0


def discrete(n):
    return n % 4 == 1 or n % 7 == 0


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else free_port()
    store = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, [holding(n) for n in range(ITEMS)]),
        ir=ModbusSequentialDataBlock(0, [input_register(n) for n in range(ITEMS)]),
        co=ModbusSequentialDataBlock(0, [coil(n) for n in range(ITEMS)]),
        di=ModbusSequentialDataBlock(0, [discrete(n) for n in range(ITEMS)]),
        zero_mode=True)
    print("port %d" % port, flush=True)
    StartTcpServer(context=ModbusServerContext(slaves=store, single=True), address=("127.0.0.1", port))


if __name__ == "__main__":
    main()

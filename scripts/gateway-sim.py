#!/usr/bin/env python3
"""A Modbus TCP gateway for benchmarks, on 127.0.0.1 only: modules at the
stations given answer at once; for any other station it waits its own wait on
the line and answers exception 11 (gateway target device failed to respond),
one request at a time, as real gateways do.

usage: gateway-sim.py PORT WAIT_MS STATION=ID ...
"""
import socket
import struct
import sys
import time


def main():
    port, wait = int(sys.argv[1]), int(sys.argv[2]) / 1000.0
    modules = {int(s): int(i, 0) for s, i in (a.split("=") for a in sys.argv[3:])}
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(5)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
            while len(data) >= 7:
                tid, _, length, unit = struct.unpack(">HHHB", data[:7])
                if len(data) < 6 + length:
                    break
                pdu, data = data[7:6 + length], data[6 + length:]
                if unit in modules:
                    answer = bytes([pdu[0], 2]) + struct.pack(">H", modules[unit])
                else:
                    time.sleep(wait)
                    answer = bytes([pdu[0] | 0x80, 0x0B])
                conn.sendall(struct.pack(">HHHB", tid, 0, len(answer) + 1, unit) + answer)
        conn.close()


if __name__ == "__main__":
    main()

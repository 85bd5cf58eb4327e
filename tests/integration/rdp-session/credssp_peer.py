#!/usr/bin/env python3
"""A scripted RDP host for one connection: answers the X.224 request as told, upgrades to TLS
and answers the client's first TSRequest as told. Prints the port it listens on, then serves.

Modes: negfail:CODE (RDP_NEG_FAILURE), status:CODE (TSRequest with errorCode), noerror
(TSRequest without errorCode), close (closes after the first TSRequest), short (a TSRequest cut
short, then close), stall-tls (confirms, then never answers the TLS handshake), stall-nla
(completes TLS, then never answers the first TSRequest). CODE is hexadecimal.
"""
import argparse
import socket
import ssl
import struct
import sys


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_tpkt(conn):
    header = read_exact(conn, 4)
    length = struct.unpack(">H", header[2:4])[0]
    return header + read_exact(conn, length - 4)


def read_der(conn):
    head = read_exact(conn, 2)
    length = head[1]
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(read_exact(conn, count), "big")
    return read_exact(conn, length)


def der(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def ts_request(error_code=None):
    fields = der(0xA0, der(0x02, b"\x06"))
    if error_code is not None:
        fields += der(0xA4, der(0x02, struct.pack(">I", error_code)))
    return der(0x30, fields)


def confirm(neg_type, value):
    body = bytes([0x0E, 0xD0, 0, 0, 0x12, 0x34, 0]) + struct.pack("<BBHI", neg_type, 0, 8, value)
    return struct.pack(">BBH", 3, 0, 4 + len(body)) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--mode", required=True)
    parser.add_argument("--protocol", type=lambda v: int(v, 0), default=2)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    conn, _ = listener.accept()
    conn.settimeout(60)
    mode, _, code = args.mode.partition(":")
    try:
        read_tpkt(conn)
        if mode == "negfail":
            conn.sendall(confirm(0x03, int(code, 16)))
            return
        conn.sendall(confirm(0x02, args.protocol))
        if mode == "stall-tls":
            while conn.recv(4096):
                pass
            return
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        tls = context.wrap_socket(conn, server_side=True)
        read_der(tls)
        if mode == "status":
            tls.sendall(ts_request(int(code, 16)))
        elif mode == "noerror":
            tls.sendall(ts_request())
        elif mode == "stall-nla":
            pass
        elif mode == "short":
            tls.sendall(ts_request(0xC000006D)[:-3])
        if mode in ("close", "short"):
            return
        try:
            while tls.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass
    except (EOFError, OSError, ssl.SSLError) as error:
        print(f"peer: {error}", file=sys.stderr)
    finally:
        conn.close()


if __name__ == "__main__":
    main()

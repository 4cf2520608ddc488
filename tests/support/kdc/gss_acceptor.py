#!/usr/bin/python3
"""Kerberos acceptor for the transport tests: one connection on loopback.

Prints "PORT <n>" once listening, reads the 5-byte preamble ("PREAMBLE <hex>"),
accepts the security context from length-framed tokens ("INITIATOR <name>"),
then echoes: raw bytes at level 1, one wrapped token per token at levels 2 and
above ("UNWRAP <length> <encrypted>"). --no-conf wraps replies without
confidentiality whatever the level. Needs KRB5_CONFIG and KRB5_KTNAME.
"""
import argparse
import socket
import struct
import sys

import gssapi


def say(*words):
    print(*words, flush=True)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_frame(conn):
    head = recv_exact(conn, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">I", head)
    return recv_exact(conn, length)


def send_frame(conn, token):
    conn.sendall(struct.pack(">I", len(token)) + token)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-conf", action="store_true")
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(args.timeout)
    say("PORT", listener.getsockname()[1])
    conn, _ = listener.accept()
    conn.settimeout(args.timeout)

    preamble = recv_exact(conn, 5)
    if preamble is None:
        say("ERROR no preamble")
        return 1
    say("PREAMBLE", preamble.hex())
    level = preamble[4]

    ctx = gssapi.SecurityContext(usage="accept")
    while not ctx.complete:
        token = recv_frame(conn)
        if token is None:
            say("ERROR closed during context establishment")
            return 1
        reply = ctx.step(token)
        if reply:
            send_frame(conn, reply)
    say("INITIATOR", ctx.initiator_name)

    if level == 1:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
        return 0

    while True:
        token = recv_frame(conn)
        if token is None:
            break
        message, encrypted, _ = ctx.unwrap(token)
        say("UNWRAP", len(message), int(encrypted))
        confidential = level == 3 and not args.no_conf
        send_frame(conn, ctx.wrap(message, confidential).message)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as exc:  # report to the test rather than dying silently
        say("ERROR", type(exc).__name__, exc)
        sys.exit(1)

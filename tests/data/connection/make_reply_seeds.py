#!/usr/bin/python3
"""Writes reply_seeds.tsv, the replay seeds of the connection reply fuzzer: handshake
replies and login replies built from the list format by hand.
Run: python3 make_reply_seeds.py > reply_seeds.tsv
"""
import struct


def item(type_byte, payload):
    n = len(payload)
    if n <= 253:
        return bytes([n + 2, type_byte]) + payload
    return struct.pack('<BHB', 0, n + 1, type_byte) + payload


def integer(v):
    raw = b''
    while v:
        raw += bytes([v & 0xFF])
        v >>= 8
    if raw and raw[-1] & 0x80:
        raw += b'\x00'
    return item(4, raw)


def text(s):
    return item(1, s.encode('latin-1'))


def wide(s):
    return item(2, s.encode('utf-16-le'))


SEEDS = [
    ('handshake_unicode', bytes([69, 0, 3, 0])),
    ('handshake_latin1', bytes([64, 0, 2, 0]) + text('Latin1')),
    ('handshake_old', bytes([60, 0, 1, 0])),
    ('handshake_short', bytes([69, 0])),
    ('login_reply', text('TAVO Version 2024.1.0|/opt/srv') + integer(1) + integer(0) + integer(2) + text('4711')
     + text('x') + integer(33)),
    ('gi_reply', wide('Version 3.12|/d') + integer(0) + integer(1) + text('12') + text('') + integer(32)),
    ('refusal', wide('Access Denied')),
]


def main():
    print('# name\tbody (hex); made by make_reply_seeds.py')
    for name, body in SEEDS:
        print(f'{name}\t{body.hex().upper()}')


if __name__ == '__main__':
    main()

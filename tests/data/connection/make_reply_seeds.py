#!/usr/bin/python3
"""Writes reply_seeds.tsv, the replay seeds of the connection reply fuzzer:
handshake replies and login, session-initialisation and refusal replies,
with the items made by the fake server's list codec
(tests/support/listcodec.py).
Run: python3 make_reply_seeds.py > reply_seeds.tsv
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from listcodec import encode, encode_one  # noqa: E402

SEEDS = [
    ('handshake_unicode', bytes([69, 0, 3, 0])),
    ('handshake_latin1', bytes([64, 0, 2, 0]) + encode_one(['str', 'Latin1'])),
    ('handshake_old', bytes([60, 0, 1, 0])),
    ('handshake_short', bytes([69, 0])),
    ('login_reply', encode([['str', 'TAVO Version 2024.1.0|/opt/srv'], ['int', 1], ['int', 0], ['int', 2],
                            ['str', '4711'], ['str', 'x'], ['int', 33]])),
    ('gi_reply', encode([['wstr', 'Version 3.12|/d'], ['int', 0], ['int', 1], ['str', '12'], ['str', ''],
                         ['int', 32]])),
    ('refusal', encode_one(['wstr', 'Access Denied'])),
]


def main():
    print('# name\tbody (hex); made by make_reply_seeds.py')
    for name, body in SEEDS:
        print(f'{name}\t{body.hex().upper()}')


if __name__ == '__main__':
    main()

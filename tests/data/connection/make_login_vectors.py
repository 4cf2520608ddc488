#!/usr/bin/python3
"""Writes login_vectors.tsv: login ("CN") request bodies for a few sets of
arguments, built here from the list format and the credential scramble as
they are described, independently of the C++ codec.
Run: python3 make_login_vectors.py > login_vectors.tsv
The connection tests also run it as
  python3 make_login_vectors.py --credential TEXT --codec CODEC --mask M --rotation R
which prints the login item of one scrambled credential (hex), so that the
fake server checks what the build's own scramble settings make.
Columns: name, server locale (0 Unicode, else the character set number),
Python codec of that code page, ns, user, password, shared-memory name
(- for none), autocommit (1/0), isolation level, feature options, body hex.
The client facts are fixed: alice, host1, prog (each with its trailing 0).
"""
import struct
import sys

MASK = 0x5A
ROTATION = 3


def item(type_byte, payload):
    n = len(payload)
    if n <= 253:
        return bytes([n + 2, type_byte]) + payload
    if n <= 65534:
        return struct.pack('<BHB', 0, n + 1, type_byte) + payload
    return struct.pack('<BHIB', 0, 0, n + 1, type_byte) + payload


def integer(v):
    assert v >= 0
    raw = b''
    while v:
        raw += bytes([v & 0xFF])
        v >>= 8
    if raw and raw[-1] & 0x80:
        raw += b'\x00'
    return item(4, raw)


def text(units):
    """Wide units: one byte each when all fit a byte, else UTF-16LE."""
    if all(u <= 0xFF for u in units):
        return item(1, bytes(units))
    return item(2, b''.join(struct.pack('<H', u) for u in units))


def scramble_byte(value, position):
    mixed = ((value ^ MASK) + (position & 0xFF)) & 0xFF
    return ((mixed >> ROTATION) | (mixed << (8 - ROTATION))) & 0xFF


def scramble(units):
    n = len(units)
    out = [0] * n
    for i, u in enumerate(units):
        p = n - 1 - i
        out[p] = (u & 0xFF00) | scramble_byte(u & 0xFF, p)
    return out


def credential(value, codec):
    if codec == '-':
        return text(scramble([ord(c) for c in value]))
    return item(1, bytes(scramble(list(value.encode(codec)))))


def login(locale, codec, ns, user, password, shm, autocommit, isolation, features):
    body = text([ord(c) for c in ns])
    body += credential(user, codec) + credential(password, codec)
    for fact in ('alice\0', 'host1\0', 'prog\0'):
        body += text([ord(c) for c in fact])
    body += item(1, bytes(12))
    body += text([ord(c) for c in shm]) if shm != '-' else item(1, b'')
    body += item(1, b'')
    body += integer(1 if autocommit else 2) + integer(isolation) + integer(features)
    return body


CASES = [
    ('unicode_ascii', 0, '-', 'USER', '_SYSTEM', 'SYS', '-', 1, 0, 32),
    ('unicode_wide', 0, '-', 'SAMPLES', '\u00fcber', '\u043f\u0430\u0440\u043e\u043b\u044c', 'SHM|a|b|name|x',
     0, 1, 33),
    ('unicode_empty_password', 0, '-', 'USER', 'u', '', '-', 1, 0, 0),
    ('latin1', 24, 'latin-1', 'USER', 'Jos\u00e9', '\u00f1and\u00fa', '-', 1, 0, 32),
]


def main():
    print('# name\tlocale\tcodec\tns\tuser\tpassword\tshm\tautocommit\tisolation\tfeatures\tbody'
          f'\t(mask 0x{MASK:02X}, rotation {ROTATION}); made by make_login_vectors.py')
    for name, locale, codec, ns, user, password, shm, ac, iso, feat in CASES:
        body = login(locale, codec, ns, user, password, shm, ac, iso, feat)
        fields = [name, str(locale), codec, ns, user, password, shm, str(ac), str(iso), str(feat), body.hex().upper()]
        print('\t'.join(fields))


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] == '--credential':
        args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
        MASK = int(args['--mask'], 0)
        ROTATION = int(args['--rotation'], 0)
        print(credential(args['--credential'], args.get('--codec', '-')).hex().upper())
    else:
        main()

#!/usr/bin/python3
"""Writes login_vectors.tsv: login ("CN") request bodies for a few sets of
arguments, built from the credential scramble as it is described and the
fake server's own list codec (tests/support/listcodec.py), independently of
the C++ codec.
Run: python3 make_login_vectors.py > login_vectors.tsv
Columns: name, server locale (0 Unicode, else the character set number),
Python codec of that code page (- for a Unicode server), ns, user, password,
shared-memory name (- for none), autocommit (1/0), isolation level, feature
options, body hex. The client facts are fixed: alice, host1, prog (each with
its trailing 0).
The connection tests also run it as
  python3 make_login_vectors.py --credential TEXT --codec CODEC --mask M --rotation R
which prints the login item of one scrambled credential (hex), so that the
fake server checks what the build's own scramble settings make.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
import listcodec  # noqa: E402

MASK = 0x5A
ROTATION = 3


def text(units):
    """Wide units: one byte each when all fit a byte, else UTF-16LE."""
    if all(u <= 0xFF for u in units):
        return listcodec.item(listcodec.TYPE_BYTES, bytes(units))
    return listcodec.item(listcodec.TYPE_UNICODE, b''.join(struct.pack('<H', u) for u in units))


def scramble_byte(value, position):
    mixed = ((value ^ MASK) + (position & 0xFF)) & 0xFF
    return ((mixed >> ROTATION) | (mixed << (8 - ROTATION))) & 0xFF


def scramble(units):
    """The unit read at i goes to len-1-i; its low byte is scrambled with
    that position, its high byte kept."""
    n = len(units)
    out = [0] * n
    for i, u in enumerate(units):
        p = n - 1 - i
        out[p] = (u & 0xFF00) | scramble_byte(u & 0xFF, p)
    return out


def credential(value, codec):
    if codec == '-':
        return text(scramble([ord(c) for c in value]))
    return listcodec.item(listcodec.TYPE_BYTES, bytes(scramble(list(value.encode(codec)))))


def login(codec, ns, user, password, shm, autocommit, isolation, features):
    body = listcodec.encode_one(['text', ns])
    body += credential(user, codec) + credential(password, codec)
    body += listcodec.encode([['text', fact] for fact in ('alice\0', 'host1\0', 'prog\0')])
    body += listcodec.encode_one(['bytes', '00' * 12])
    body += listcodec.encode_one(['text', shm] if shm != '-' else ['str', ''])
    body += listcodec.encode([['str', ''], ['int', 1 if autocommit else 2], ['int', isolation], ['int', features]])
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
        body = login(codec, ns, user, password, shm, ac, iso, feat)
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

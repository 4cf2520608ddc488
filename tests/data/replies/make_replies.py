#!/usr/bin/python3
"""Seed reply streams for the reply stream's fuzz target.

Each line: a name, then the fuzz input in hex: three control bytes (the
reading entry point, the awaited sequence number, flags: 1 log, 2 gateway,
4 carried row, 8 cursor) and the bytes the server sends, made with the fake
server's own list codec. Writes replies.tsv beside this script.
Run: python3 make_replies.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'support'))
import listcodec  # noqa: E402

OK = 0xCA00


def header(length, seq, typ, stmt=0, more=False):
    return struct.pack('<iiIH', length, seq, stmt | (0x80000000 if more else 0), typ)


def msg(seq, typ, items=(), stmt=0):
    body = listcodec.encode(list(items))
    return header(len(body), seq, typ, stmt) + body


def pieces(seq, typ, body, sizes):
    out, at = b'', 0
    for i, n in enumerate(sizes):
        out += header(n, seq, typ, more=i + 1 < len(sizes)) + body[at:at + n]
        at += n
    return out


def letters(t):
    return ord(t[0]) | ord(t[1]) << 8


def main():
    ping = letters('YQ')
    cases = [
        ('sysio ok', 0, 1, 3, msg(1, OK, [['str', 'ok']]) + msg(3, OK + 1009)),
        ('sysio error', 0, 1, 1, msg(1, OK + 5, [['text', 'caf\u00e9 error']])),
        ('sysio request first', 0, 7, 3, msg(8, letters('YU'), [['int', 5]]) + msg(0, ping) +
         msg(7, OK, [['int', 42]])),
        ('sysio out of order', 0, 7, 1, msg(9, OK, [['int', 1]])),
        ('sysio disconnect', 0, 7, 3, msg(0, letters('Y4'))),
        ('negative length', 0, 1, 1, header(-5, 1, OK)),
        ('huge length', 4, 1, 1, header(0x7FFFFFF0, 1, 0) + b'\x03\x04\x01' * 40),
        ('gateway requests', 1, 5, 1, msg(2, letters('YV'), [['int', 1]]) + header(0, 3, 0) +
         msg(7, 0, [['wstr', 'version']])),
        ('fetch pieces', 2, 1, 13, pieces(1, 0, listcodec.encode([['int', i] for i in range(400)]),
                                           [500, 500, len(listcodec.encode([['int', i] for i in range(400)])) - 1000])
         + msg(3, 100, [['int', 1]])),
        ('fetch carried row', 2, 1, 12, msg(1, 100, [['int', 1], ['str', 'ab']]) + msg(3, 100, [['int', 2]])),
        ('byte stream request', 3, 1, 3, msg(2, letters('YU'), [['int', 1]])),
        ('oob fetch', 5, 1, 0x39, msg(1, 100, [['list', [['int', 1], ['null']]]], stmt=3)),
        ('passphrase', 6, 0, 1, struct.pack('<i', 0) + b'password' + b'\x00\x00'),
    ]
    with open(os.path.join(HERE, 'replies.tsv'), 'w') as f:
        f.write('# name\tfuzz input (hex): mode, awaited sequence number, flags, wire; made by make_replies.py\n')
        for name, mode, seq, flags, wire in cases:
            f.write('%s\t%s\n' % (name, (bytes([mode, seq & 0xFF, flags]) + wire).hex().upper()))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Writes reply_seeds.tsv: seed inputs of the native reply fuzz target. Each
input is one control byte (bits 0-4: the result type, bit 5: a global code)
followed by a reply body built with the fake server's list codec.
Run: python3 make_reply_seeds.py > reply_seeds.tsv
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
import listcodec  # noqa: E402

SEEDS = [
    ('string', 6, [['str', 'abc']]),
    ('integer_and_boxes', 3, [['int', 42], ['str', 'one'], ['wstr', 'two\u0101']]),
    ('variant_oref', 8, [['oref', '77'], ['int', 1], ['int', 2]]),
    ('variant_woref', 16, [['woref', '18446744073709551615']]),
    ('string_oref', 6, [['oref', '12']]),
    ('junk_oref', 8, [['oref', '12x']]),
    ('tuple', 17, [['str', 'Name'], ['double', 1.5]]),
    ('list', 7, [['list', [['int', 1], ['str', 'x']]]]),
    ('decimal', 5, [['dec', 125, -2]]),
    ('undefined', 3, [['undef']]),
    ('empty', 8, []),
    ('global', 32 | 8, [['str', 'v']]),
    ('release_reply', 0, [['wstr', '5,7,9']]),
    ('new_object_error', 0, [['wstr', 'error'], ['wstr', '<CLASS DOES NOT EXIST>']]),
]


def main():
    print('# name\tinput (hex): control byte, then the reply body; made by make_reply_seeds.py')
    for name, control, items in SEEDS:
        print('%s\t%s' % (name, (bytes([control]) + listcodec.encode(items)).hex().upper()))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Writes request_seeds.tsv, the replay seeds of the gateway request fuzzer:
each seed is the two letters of a request type followed by its body, with
the items made by the fake server's list codec (tests/support/listcodec.py).
Run: python3 make_request_seeds.py > request_seeds.tsv
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from listcodec import encode  # noqa: E402

CONNECT_HEAD = [['int', 0], ['int', 1], ['str', 'UNICODE'], ['wstr', '4711'], ['wstr', 'USER'],
                ['int', 2], ['wstr', 'pkg.a'], ['wstr', 'pkg.b'], ['int', 0], ['int', 0]]

SEEDS = [
    ('connect_70', b'Y0' + encode(CONNECT_HEAD + [['int', 70]])),
    ('connect_61_full', b'Y0' + encode(CONNECT_HEAD + [['int', 61], ['wstr', '/opt/srv'],
                                                       ['wstr', 'SHM|a|b|c|d'], ['int', 1]])),
    ('connect_latin1', b'Y0' + encode([['int', 0], ['int', 0], ['str', 'Latin1'], ['wstr', '1'], ['wstr', 'NS'],
                                       ['int', 0], ['int', 1], ['int', 0], ['int', 65]])),
    ('connect_huge_count', b'Y0' + encode(CONNECT_HEAD[:5] + [['int', 2**40]])),
    ('packages_system', b'YP' + encode([['wstr', '3:system'], ['wstr', 'a'], ['wstr', 'b'], ['wstr', 'c']])),
    ('packages_plain', b'YP' + encode([['wstr', '2'], ['wstr', 'a'], ['wstr', 'b']])),
    ('packages_bad_count', b'YP' + encode([['wstr', 'x:system']])),
    ('packages_big_count', b'YP' + encode([['wstr', '99999999999']])),
    ('shutdown_stop', b'Y6' + encode([['int', 1]])),
    ('shutdown_empty', b'Y6'),
    ('ping', b'YQ'),
    ('echo', b'YY' + encode([['bytes', '00FF']])),
    ('disconnect', b'Y4'),
    ('unknown', b'ZZ' + encode([['int', 5]])),
    ('construct', b'YA' + encode([['int', 0], ['int', 42], ['wstr', 'Demo.Point'], ['int', 3], ['int', 3],
                                  ['str', '4'], ['oref', '7']])),
    ('construct_huge_count', b'YA' + encode([['int', 0], ['int', 42], ['wstr', 'Demo.Point'], ['int', 2**40]])),
    ('closed_then_get', b'YV' + encode([['int', 2], ['int', 5], ['int', 6], ['wstr', '42@Demo.Point'],
                                        ['wstr', 'label']])),
    ('closed_huge_count', b'YV' + encode([['int', 2**62], ['int', 5]])),
    ('set_object', b'YB' + encode([['int', 0], ['wstr', '42'], ['wstr', 'label'], ['woref', '9']])),
    ('method_args', b'YU' + encode([['int', 0], ['wstr', '42'], ['wstr', 'mix'], ['int', 12], ['oref', '1'],
                                    ['oref', '2'], ['int', 3], ['oref', '4'], ['bytes', '00FF'], ['null'],
                                    ['list', [['int', 1]]], ['double', 1.5], ['dec', 125, -2], ['str', 'x'],
                                    ['int', 1], ['str', '2026-01-01 00:00:00']])),
    ('method_null_scope', b'YU' + encode([['int', 0], ['null'], ['null'], ['int', 0]])),
    ('method_bad_oref', b'YU' + encode([['int', 0], ['wstr', '99999999999999999999999@X'], ['wstr', 'm'],
                                        ['int', 1], ['oref', '12x']])),
    ('setall', b'YU' + encode([['int', 0], ['wstr', '42'], ['wstr', '%setall'], ['int', 1],
                               ['oref', '800@%Library.ListOfDataTypes']])),
]


def main():
    print('# name\ttype letters and body (hex); made by make_request_seeds.py')
    for name, body in SEEDS:
        print(f'{name}\t{body.hex().upper()}')


if __name__ == '__main__':
    main()

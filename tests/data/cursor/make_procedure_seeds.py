#!/usr/bin/python3
"""Writes procedure_seeds.tsv: procedure descriptions (kind, column
descriptions, parameter count and entries) and output values, the seeds of
the procedure fuzz target. The items are made by the fake server's list
codec (tests/support/listcodec.py), independent of the C++ writer.
Run: python3 make_procedure_seeds.py > procedure_seeds.tsv
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from listcodec import encode  # noqa: E402


def column(name):
    return [['text', name], ['int', 12], ['int', 10], ['int', 0], ['int', 1],
            ['text', name], ['text', 'T'], ['text', 'S'], ['text', 'C'], ['text', '']]


def entries(count):
    out = [['int', count]]
    for i in range(count):
        out += [['int', 12], ['int', 10], ['int', 0], ['int', 1], ['text', f'P{i}'], ['int', 0]]
    return out


SEEDS = [
    ('update_two_params', [['int', 0]] + entries(2) + [['int', 5], ['int', 1]]),
    ('rows_one_column', [['int', 1], ['int', 1]] + column('C1') + entries(1) + [['int', 7]]),
    ('rows_and_return', [['int', 3], ['int', 1]] + column('C1') + entries(3) + [['undef'], ['int', 2]]),
    ('several_results', [['int', -1]] + entries(1) + [['int', 4], ['int', -1]]),
    ('several_with_return', [['int', -3]] + entries(4) + [['sqlempty'], ['null'], ['int', -2]]),
    ('count_beyond_reply', [['int', 2], ['int', 2**40]]),
    ('outputs_undefined', [['int', 0]] + entries(3) + [['int', 1], ['undef'], ['undef']]),
]


def main():
    print('# name\tbody (hex); made by make_procedure_seeds.py')
    for name, items in SEEDS:
        print(f'{name}\t{encode(items).hex().upper()}')


if __name__ == '__main__':
    main()

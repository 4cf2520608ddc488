#!/usr/bin/python3
"""Writes descriptions.tsv: reply bodies with feature blocks, column
descriptions and parameter descriptions, for the cursor's description tests
and as the seeds of its fuzz target. The items are made by the fake server's
list codec (tests/support/listcodec.py), independent of the C++ writer.
Run: python3 make_descriptions.py > descriptions.tsv
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from listcodec import encode  # noqa: E402


def column(name, sqltype, precision, scale, nullable, label, table, schema, catalog, flags, slot=None):
    items = [['text', name], ['int', sqltype], ['int', precision], ['int', scale], ['int', nullable],
             ['text', label], ['text', table], ['text', schema], ['text', catalog], ['text', flags]]
    return items + ([['int', slot]] if slot is not None else [])


def param(sqltype, precision, scale, nullable):
    return [['int', sqltype], ['int', precision], ['int', scale], ['int', nullable]]


def fast_insert_param(sqltype, precision, scale, nullable, slot, truncate, table, name):
    items = [['int', sqltype], ['int', precision], ['int', scale], ['int', nullable], ['int', slot],
             ['int', truncate]]
    return items + ([['text', table]] if table is not None else []) + [['text', name]]


def procedure_param(sqltype, precision, scale, nullable, name):
    return param(sqltype, precision, scale, nullable) + [['text', name], ['int', 0]]


AUTO_READONLY = '\x01\x00\x00\x01'           # four flags: no row-id position
ROW_ID = '\x00' * 11 + '\x01'                # twelve flags, the last one the row id
CASE_CURRENCY = '\x00\x01\x01'

SEEDS = [
    # feature block (fast select, 3 items); two columns with slots; one
    # parameter; flags: cached, batch errors row by row.
    ('prepare_fast_select',
     [['int', 1], ['int', 3], ['int', 2]]
     + column('ID', 4, 10, 0, 0, 'ID', 'T', 'SQLUser', '', AUTO_READONLY, 2)
     + column('RID', 12, 64, 0, 1, 'RID', 'T', 'SQLUser', '', ROW_ID, 1)
     + [['int', 1]] + param(12, 50, 0, 1) + [['int', 5]]),
    # no feature block; one column; two parameters; no flags.
    ('prepare_plain',
     [['int', 1]] + column('NAME', 12, 255, 0, 1, 'Name', 'P', 'S', 'C', CASE_CURRENCY)
     + [['int', 2]] + param(4, 10, 0, 0) + param(12, 20, 0, 1) + [['int', 0]]),
    ('columns_none', [['int', 0]]),
    ('columns_negative', [['int', -3]]),
    # two columns announced, one there.
    ('columns_cut', [['int', 2]] + column('A', 4, 10, 0, 0, 'A', 'T', 'S', '', '')),
    # feature block (fast insert, 4 items); two parameters named after the
    # table given with the first; flags: cached.
    ('fast_insert_params',
     [['int', 2], ['int', 4], ['int', 2]]
     + fast_insert_param(4, 10, 0, 0, 1, 0, 'Sample.Person', 'Age')
     + fast_insert_param(12, 50, 0, 1, 2, 1, None, 'Name') + [['int', 1]]),
    # two parameter entries in the procedure form.
    ('procedure_params', procedure_param(4, 10, 0, 1, 'AGE') + procedure_param(12, 50, 0, 1, 'NAME')),
    # a feature the client does not know: no item count follows.
    ('feature_other', [['int', 3], ['int', 99]]),
    # low 32 bits 1: an item count follows.
    ('feature_high_bits', [['int', 2**32 + 1], ['int', 7]]),
    ('params_count_mismatch', [['int', 2]] + param(4, 10, 0, 0) + param(4, 10, 0, 0) + [['int', 0]]),
]


def main():
    print('# name\tbody (hex); made by make_descriptions.py')
    for name, items in SEEDS:
        print(f'{name}\t{encode(items).hex().upper()}')


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Writes batch_rows.tsv: per-row batch results (an int count of failed
rows, then one inner list per failure) with the results the cursor must
make of them, for the batch result tests and as the seeds of their fuzz
target. Each input is one byte, the number of parameter sets, then the
reply body, whose items come from the fake server's list codec
(tests/support/listcodec.py), independent of the C++ writer.
The expected column is the per-set results joined by '|' (1, or the row's
text), then ';' and the rows counted as failed, or "error <code>".
Run: python3 make_batch_rows.py > batch_rows.tsv
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from listcodec import encode  # noqa: E402


def failure(row, code=None, message=None):
    items = [['int', row]]
    if code is not None:
        items += [['int', code], ['wstr', message]]
    return ['list', items]


def text(row, code, message):
    return 'Batch Row %d [ SQLCODE: <-%d>:%s]' % (row, code, message)


SEEDS = [
    ('none_failed', 3, [['int', 0]], '1|1|1;0'),
    ('last_row', 2, [['int', 1], failure(2, 30, 'locked')], '1|' + text(2, 30, 'locked') + ';1'),
    ('out_of_order', 3, [['int', 2], failure(3, 104, 'bad three'), failure(1, 105, 'bad one')],
     text(1, 105, 'bad one') + '|1|' + text(3, 104, 'bad three') + ';2'),
    ('repeats_previous', 3, [['int', 2], failure(2, 7, 'dup'), failure(3)],
     '1|' + text(2, 7, 'dup') + '|' + text(3, 7, 'dup') + ';2'),
    ('first_repeats_nothing', 2, [['int', 1], failure(1)], text(1, 0, '') + '|1;1'),
    ('row_counted_once', 2, [['int', 2], failure(1, 5, 'first'), failure(1, 6, 'second')],
     text(1, 5, 'first') + '|1;1'),
    ('row_zero', 2, [['int', 1], failure(0, 5, 'x')], 'error 1039'),
    ('row_past_sets', 2, [['int', 1], failure(3, 5, 'x')], 'error 1039'),
    ('negative_count', 2, [['int', -1]], 'error 1039'),
    # A null item, which is also how an empty inner list is written.
    ('null_entry', 2, [['int', 1], ['null']], 'error 1039'),
    ('cut_short', 2, [['int', 2], failure(1, 5, 'x')], 'error 1035'),
]


def main():
    print('# name\texpected\tinput (hex: sets byte, then body); made by make_batch_rows.py')
    for name, sets, items, expected in SEEDS:
        print('%s\t%s\t%s' % (name, expected, (bytes([sets]) + encode(items)).hex().upper()))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Writes the fuzzer's seed corpus from the known-answer table: one file per
written item, plus a few short lists of items back to back.
Run: python3 make_corpus.py WRITERS_TSV OUTPUT_DIR
"""
import os
import sys


def main():
    table, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    items = []
    with open(table) as f:
        for line in f:
            if not line.strip() or line.startswith('#'):
                continue
            hexed = line.rstrip('\n').split('\t')[-1]
            if hexed and not hexed.startswith('!'):
                items.append(bytes.fromhex(hexed))
    for i, item in enumerate(items):
        with open(os.path.join(out, 'item%04d' % i), 'wb') as f:
            f.write(item)
    for i in range(0, len(items), 16):
        with open(os.path.join(out, 'list%04d' % i), 'wb') as f:
            f.write(b''.join(items[i:i + 16]))


if __name__ == '__main__':
    main()

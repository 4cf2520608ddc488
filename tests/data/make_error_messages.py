#!/usr/bin/env python3
"""Turns the error-code table (markdown rows of the form
| code | `ENUMERATOR` | "message text" |) read on standard input into
error_messages.tsv: code, enumerator and text separated by tabs.

Usage: python3 make_error_messages.py < table.md > error_messages.tsv
"""
import re
import sys

ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*`(\w+)`\s*\|\s*"(.*)"\s*\|\s*$')

for line in sys.stdin:
    m = ROW.match(line.strip())
    if m:
        code, name, text = m.groups()
        assert '\t' not in text
        print(f"{code}\t{name}\t{text}")

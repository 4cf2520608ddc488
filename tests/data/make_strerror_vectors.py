#!/usr/bin/env python3
"""Writes strerror_vectors.txt: one line per error number, the number, a tab
and the system's message for it as Python's os.strerror gives it. The
transport's error texts quote these messages after "Reason: (n) "."""
import os

CODES = [1, 2, 4, 9, 11, 12, 13, 22, 32, 98, 104, 110, 111, -1]

with open(os.path.join(os.path.dirname(__file__), "strerror_vectors.txt"), "w") as out:
    for code in CODES:
        out.write(f"{code}\t{os.strerror(code)}\n")

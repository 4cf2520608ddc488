#!/usr/bin/env python3
"""Writes double_tostring.tsv: a double (as a hexadecimal float literal) and
its display text, made with Python's '%f' (six decimals, the C library's
rounding of the exact binary value), then trailing '0's and a trailing '.'
removed.

Usage: python3 make_double_tostring.py > double_tostring.tsv
"""
import math
import random
import struct

def display(d):
    text = '%f' % d
    if '.' in text:
        text = text.rstrip('0').rstrip('.')
    return text

fixed = [0.0, -0.0, 1.0, -1.0, 1.5, 2.0, 100.0, 0.25, 0.1, -0.1, 1 / 3, 2 / 3,
         0.5e-6, 1.5e-6, 2.5e-6, 0.4e-6, -0.4e-6, 1e-7, 5e-324, -5e-324,
         0.0000005, 0.0000015, 1.0000005, 123.456, -123.456, 1e15, 1e16,
         123456789012345678.0, 2.0 ** 63, -2.0 ** 63, 1e20, 1e22, 1e100,
         1.7976931348623157e308, -1.7976931348623157e308, 2.2250738585072014e-308,
         0.125, 0.9999995, 0.9999994, 9.5, 99.9999999, math.pi, math.e,
         math.inf, -math.inf, math.nan]

rng = random.Random(20261219)
randoms = []
for _ in range(60):
    bits = rng.getrandbits(64)
    d = struct.unpack('<d', struct.pack('<Q', bits))[0]
    if math.isfinite(d) and abs(d) < 1e30:
        randoms.append(d)
for exp in range(-12, 25):
    randoms.append(rng.uniform(-1, 1) * 10.0 ** exp)

for d in fixed + randoms:
    print(f"{d.hex()}\t{display(d)}")

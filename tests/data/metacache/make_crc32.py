#!/usr/bin/env python3
"""Writes crc32.tsv: CRC-32 known answers (zlib.crc32) for texts as the
signature cache hashes them: 8-bit text over its bytes, UTF-16 text over its
2-byte little-endian units, wide text over its 4-byte little-endian units.
Also writes crc32_collision.tsv: two different 8-bit names with one CRC-32,
found by a seeded search, to prove that equal hashes never share an entry.

Columns of crc32.tsv: kind (cchars, uchars, wchars, bytes), hex of the
units' bytes, CRC as 8 hex digits."""
import os
import random
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TEXTS = [
    "", "a", "abc", "123456789", "%Library.ListOfDataTypes", "Sample.Person",
    "getGatewayThreadCount", "caf\u00e9", "\u03c0\u2248\u0033", "\U0001F600 face",
    "The quick brown fox jumps over the lazy dog",
]


def rows():
    for text in TEXTS:
        if all(ord(c) < 256 for c in text):
            yield "cchars", text.encode("latin-1")
        yield "uchars", text.encode("utf-16-le")
        yield "wchars", text.encode("utf-32-le")
    rng = random.Random(20261219)
    for n in (1, 255, 256, 4096):
        yield "bytes", bytes(rng.randrange(256) for _ in range(n))
    yield "bytes", bytes(range(256))


def collision():
    rng = random.Random(7)
    seen = {}
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    while True:
        name = "".join(rng.choice(alphabet) for _ in range(10))
        crc = zlib.crc32(name.encode())
        if crc in seen and seen[crc] != name:
            return seen[crc], name, crc
        seen[crc] = name


with open(os.path.join(HERE, "crc32.tsv"), "w") as out:
    out.write("# kind\tunits as hex\tcrc32 (zlib.crc32)\n")
    for kind, data in rows():
        out.write("%s\t%s\t%08X\n" % (kind, data.hex().upper(), zlib.crc32(data)))

with open(os.path.join(HERE, "crc32_collision.tsv"), "w") as out:
    a, b, crc = collision()
    out.write("# two 8-bit names with the same CRC-32 (zlib.crc32)\n")
    out.write("%s\t%s\t%08X\n" % (a, b, crc))

#!/usr/bin/python3
"""Writes seeds.tsv, the seed scripts of the list-operations fuzzer
(tests/fuzz_listops/listops_fuzz.cpp), in the byte form its header
describes: one script a line, a name, a tab and the script's hex.
Run: python3 make_seeds.py > seeds.tsv
"""
import struct

NEW, GET, ADD, SET, REMOVE, CLEAR, COUNT, SIZE, EQUALS, TO_STRING, GET_BUFFER, COMPACT, LOCALE = range(13)
UNKNOWN, OPTIONS = 13, 14
# Locale table indexes of the fuzzer.
UNICODE, ASCII, UTF8, ISO8859_2, ISO8859_7, ISO8859_12, LATINT, CP874, CP1251, CP1252, CP1255, LATIN10 = range(12)
# Length boundaries of the fuzzer, by index.
BOUNDARY = {n: 224 + i for i, n in enumerate(
    [63, 64, 126, 127, 128, 252, 253, 254, 255, 4096, 16383, 16384, 32767, 32768, 65534, 65535])}
# MetaTypes, as the fuzzer reads them (the byte minus one).
METATYPES = range(-1, 23)


def op(code, slot=0):
    return bytes([code | slot << 4])


def length(n):
    assert n in BOUNDARY or n < 32
    return bytes([BOUNDARY[n] if n in BOUNDARY else n])


# Character classes of the fuzzer: ASCII, Latin-1, code page, astral, high
# and low surrogate, control, BMP, beyond Unicode, U+FFFE/F.
def chars(n, *pattern):
    return length(n) + bytes([len(pattern) - 1]) + b''.join(bytes(c) for c in pattern)


def text(n, pattern):
    return length(n) + bytes([len(pattern) - 1]) + pattern


def integer(v):
    return bytes([3]) + struct.pack('<q', v)


def double(d):
    return bytes([5]) + struct.pack('<d', d)


def decimal(mantissa, shift, scale):
    return bytes([6]) + struct.pack('<q', mantissa) + bytes([shift, scale])


def wide(n, *pattern, oref=False):
    return bytes([12 if oref else 11]) + chars(n, *pattern)


def utf16(n, *pattern, oref=False):
    return bytes([14 if oref else 13]) + chars(n, *pattern)


def array(*values):
    return bytes([17, len(values)]) + b''.join(values)


def nested(slot):
    return bytes([18, slot])


def new_empty(slot=0):
    return op(NEW, slot) + b'\x00'


def new_bytes(raw, locale=UNICODE, compact=0, slot=0):
    return op(NEW, slot) + bytes([1, 0, len(raw)]) + raw + bytes([locale, compact])


def new_copy(source, slot):
    return op(NEW, slot) + bytes([2 | source << 2])


def get(index, meta, slot=0):
    return op(GET, slot) + bytes([index, meta + 1])


def add(value, slot=0):
    return op(ADD, slot) + value


def set_(index, value, slot=0):
    return op(SET, slot) + bytes([index]) + value


def of_kind(k):
    """A short value of each kind the fuzzer builds, by its kind byte."""
    short = text(3, b'12')
    if k in (0, 1, 15, 16, 19):
        return bytes([k])
    if k == 2:
        return bytes([k | 0x80])
    if k in (3, 5):
        return bytes([k]) + struct.pack('<q', 0x3FF0000000000000)
    if k == 6:
        return decimal(125, 0, 256 - 66)
    if k == 7:
        return bytes([k]) + short + bytes([66])
    if k in (4, 8, 9, 10, 20, 21, 22):
        return bytes([k]) + short
    if k in (11, 12, 13, 14, 25):
        return bytes([k]) + chars(4, (1, 0x69), EMOJI)
    if k == 17:
        return array(integer(1), of_kind(11))
    if k == 18:
        return nested(0)
    if k == 23:
        return bytes([k]) + short + bytes([ISO8859_2])
    return bytes([k, 19])  # a METATYPE


EMOJI = (3, 0xF0)
HIGH, LOW = (4, 0x3D), (5, 0x00)
LATIN, EURO, THAI = (1, 0x69), (2, 4), (2, 3)

SEEDS = {
    'edit': b'\x00' + new_empty() + add(integer(1)) + add(integer(2)) + get(2, 3) + set_(5, integer(7))
            + op(REMOVE) + b'\x03' + op(TO_STRING) + op(COUNT) + op(SIZE) + op(GET_BUFFER),
    'astral near the header boundaries': b'\x00' + new_empty() + add(wide(63, EMOJI)) + add(wide(64, EMOJI))
            + add(wide(127, EMOJI)) + add(wide(16383, EMOJI)) + add(wide(16384, EMOJI)) + set_(1, wide(128, EMOJI)),
    'astral in arrays and replacements': b'\x00' + new_empty() + add(array(integer(1), wide(127, EMOJI, (0, 0x21))))
            + set_(9, wide(254, EMOJI)) + set_(1, array(wide(64, EMOJI), wide(63, LATIN))),
    'from bytes, every MetaType': b'\x02' + new_bytes(bytes.fromhex('0304010201010A08000000000000F83F'), compact=1)
            + b''.join(get(1 + i % 4, m) for i, m in enumerate(METATYPES)),
    'nested lists': b'\x00' + new_empty(0) + add(integer(1), 0) + new_empty(1) + add(nested(0), 1)
            + add(nested(1), 1) + get(2, 7, 1) + op(EQUALS, 1) + b'\x00' + op(TO_STRING, 1),
    'surrogates and non-Unicode': b'\x00' + new_empty() + add(wide(3, HIGH)) + add(wide(2, LOW, HIGH))
            + add(utf16(5, HIGH)) + add(wide(1, (8, 1))) + add(wide(4, LATIN, EURO, oref=True)),
    'code pages': b'\x02' + new_bytes(b'', ISO8859_2) + add(wide(3, LATIN, (2, 0))) + add(wide(2, EURO))
            + add(utf16(2, (2, 0))) + b''.join(get(i, m) for i in (1, 2, 3) for m in (6, 8, 14))
            + new_bytes(bytes.fromhex('040161AE'), ISO8859_7, slot=1) + get(1, 6, 1) + op(OPTIONS) + b'\x02'
            + get(1, 6, 1) + new_bytes(bytes.fromhex('0401A180'), LATINT, slot=2) + get(1, 8, 2),
    'far indexes': b'\x00' + new_empty() + add(integer(1)) + b''.join(
            op(c) + bytes([200 + i]) + (bytes([4]) if c == GET else integer(5) if c == SET else b'')
            for c in (GET, SET, REMOVE) for i in range(8)) + op(GET) + b'\xF8\x04' + op(GET) + b'\xFC\x04',
    'numbers': b'\x00' + new_bytes(b'', UNICODE, 1) + add(double(0.1)) + add(double(-0.0)) + add(double(1.0))
            + add(decimal(125, 0, 256 - 66)) + add(decimal(-1, 0, 200)) + add(decimal(5, 0, 128 + 7))
            + add(bytes([7]) + text(22, b'9') + b'\x85') + add(bytes([4]) + text(30, b'1'))
            + b''.join(get(i, m) for i in range(1, 9) for m in (3, 4, 5, 6)),
    'every kind': b'\x01' + new_empty() + b''.join(add(of_kind(k)) for k in range(26))
            + b''.join(set_(1 + k, of_kind(k)) for k in range(26)) + op(TO_STRING) + op(GET_BUFFER),
    'long bytes': b'\x00' + new_empty() + add(bytes([8]) + text(65534, b'a')) + add(bytes([8]) + text(65535, b'b'))
            + add(bytes([9]) + text(253, b'c')) + add(bytes([9]) + text(254, b'\xE9')) + op(REMOVE) + b'\x01',
    'creation arguments': b'\x00' + b''.join(op(NEW) + bytes([3 | k << 2]) for k in range(5))
            + new_empty() + add(integer(3)) + new_copy(0, 1) + op(NEW, 2) + bytes([1, 1]) + bytes([UNICODE, 1])
            + op(UNKNOWN) + b'\x01' + op(CLEAR) + op(COMPACT) + op(LOCALE),
}

if __name__ == '__main__':
    print('# name\tscript (hex); made by make_seeds.py')
    for name, script in SEEDS.items():
        print('%s\t%s' % (name, script.hex().upper()))

#!/usr/bin/python3
"""Known-answer vectors for the list item writers.

An encoder of the item format written on its own with struct, independent of
the C++ code. Writes writers.tsv beside this script: one case a line,
tab-separated, the writer kind, its arguments and the expected item in hex
(or "!code" when the writer must fail with that error code).
Run: python3 make_vectors.py
"""
import math
import os
import random
import struct

INT64_MIN, INT64_MAX = -2**63, 2**63 - 1


def header(length, typ):
    if length <= 253:
        return struct.pack('<BB', length + 2, typ)
    if length <= 65534:
        return struct.pack('<BHB', 0, length + 1, typ)
    return struct.pack('<BHIB', 0, 0, length + 1, typ)


def int_payload(v):
    """Low-order bytes of v by the shortest-length rule, and the type."""
    if v >= 0:
        n = 0
        while v >= 2 ** (8 * n - 1) if n else v > 0:
            n += 1
        return struct.pack('<q', v)[:n], 4
    n = 0
    while v < -(2 ** (8 * n)):
        n += 1
    return struct.pack('<q', v)[:n], 5


def enc_int(v):
    payload, typ = int_payload(v)
    return header(len(payload), typ) + payload


def strip_low_zeros(raw):
    """Drop little-endian low-order zero bytes (the start of the string)."""
    i = 0
    while i < len(raw) and raw[i] == 0:
        i += 1
    return raw[i:]


def enc_double(d, compact):
    raw = struct.pack('<d', d)
    if not compact:
        return header(8, 8) + raw
    if not math.isnan(d) and (math.isinf(d) or abs(d) <= 3.4028234663852886e38):
        f = struct.unpack('<f', struct.pack('<f', d))[0]
        if f == d:
            p = strip_low_zeros(struct.pack('<f', d))
            return header(len(p), 8) + p
    p = strip_low_zeros(raw)
    return header(len(p), 9) + p


def enc_float(bits, compact):
    raw = struct.pack('<I', bits)
    if not compact:
        return header(4, 8) + raw
    if bits & 0x7FFFFFFF == 0:
        return header(0, 8)
    if raw[0]:
        p = raw
    elif raw[1]:
        p = raw[1:]
    else:
        p = raw[2:]
    return header(len(p), 8) + p


SPECIAL = {'NAN': 0x7FF8000000000000, '-NAN': 0xFFF8000000000000,
           'INF': 0x7FF0000000000000, '-INF': 0xFFF0000000000000}


class Fail(Exception):
    pass


def enc_decimal_text(text, scale):
    neg = text.startswith('-')
    body = text[1:] if neg else text
    if not body or not body.isdigit() or not body.isascii():
        if text in SPECIAL:
            return header(8, 8) + struct.pack('<Q', SPECIAL[text])
        raise Fail(1019)
    digits = body.lstrip('0')
    if not digits:
        return enc_int(0)
    exp = scale
    limit = 2**63 if neg else 2**63 - 1
    kept, dropped = digits[:19], digits[19:]
    exp += len(dropped)
    up = 1 if dropped and dropped[0] > '4' else 0
    if int(kept) + up > limit:
        up = 1 if kept[-1] > '4' else 0
        kept = kept[:-1]
        exp += 1
    mag = int(kept) + up
    if exp > 127:
        mag *= 10 ** (exp - 127)
        if mag > limit:
            raise Fail(1022)
        exp = 127
    elif exp < -128:
        d = -128 - exp
        if d < len(kept):
            mag = int(kept[:len(kept) - d]) + (1 if kept[len(kept) - d] > '4' else 0)
        elif d == len(kept):
            mag = 1 if kept[0] > '4' else 0
        else:
            mag = 0
        exp = -128
    if mag == 0:
        return enc_int(0)
    m = -mag if neg else mag
    payload, typ = int_payload(m)
    return header(len(payload) + 1, typ + 2) + struct.pack('<b', exp) + payload


def enc_text7(raw, oref):
    if any(b >= 0x80 for b in raw):
        raise Fail(1025)
    return header(len(raw), 25 if oref else 1) + raw


def valid_surrogates(units):
    i = 0
    while i < len(units):
        if 0xD800 <= units[i] <= 0xDBFF:
            if i + 1 == len(units) or not 0xDC00 <= units[i + 1] <= 0xDFFF:
                return False
            i += 1
        i += 1
    return True


def enc_wide(cps, codec, oref):
    btype = 25 if oref else 1
    if all(c <= 127 for c in cps):
        raw = bytes(cps)
        return header(len(raw), btype) + raw
    if codec == 'unicode':
        if all(c <= 255 for c in cps):
            return header(len(cps), btype) + bytes(cps)
        if any(c > 0x10FFFF for c in cps):
            raise Fail(1025)
        units = []
        for c in cps:
            if c > 0xFFFF:
                c -= 0x10000
                units += [0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)]
            else:
                units.append(c)
        if not valid_surrogates(units):
            raise Fail(1025)
        raw = struct.pack('<%dH' % len(units), *units)
        return header(len(raw), 26 if oref else 2) + raw
    if codec is None:
        raise Fail(1029)
    try:
        raw = ''.join(chr(c) for c in cps).encode(codec)
    except (UnicodeEncodeError, ValueError):
        raise Fail(1025)
    return header(len(raw), btype) + raw


def main():
    rows = []

    def add(kind, args, fn):
        try:
            out = fn().hex().upper()
        except Fail as e:
            out = '!%d' % e.args[0]
        rows.append('\t'.join([kind] + [str(a) for a in args] + [out]))

    rows.append('undef\t01')
    rows.append('null\t0201')
    rows.append('empty\t0201')
    rows.append('sqlempty\t030100')

    ints = [0, 1, 127, 128, 255, 256, 32767, 32768, 2**23 - 1, 2**23, 2**31 - 1, 2**31,
            2**39 - 1, 2**39, 2**47 - 1, 2**47, 2**55 - 1, 2**55, INT64_MAX,
            -1, -2, -128, -129, -255, -256, -257, -2**16, -2**16 - 1, -2**24, -2**24 - 1,
            -2**32, -2**32 - 1, -2**40, -2**40 - 1, -2**48, -2**48 - 1, -2**56, -2**56 - 1,
            INT64_MIN]
    rng = random.Random(5)
    ints += [rng.randint(INT64_MIN, INT64_MAX) >> rng.randint(0, 63) for _ in range(60)]
    for v in ints:
        add('int', [v], lambda v=v: enc_int(v))
    for v in [0, 1, 2**63 - 1, 2**63, 2**64 - 1, 2**64 - 256]:
        add('uint', [v], lambda v=v: enc_int(v - 2**64 if v >= 2**63 else v))
    for v in [0, 1]:
        add('bool', [v], lambda v=v: enc_int(v))

    doubles = [0.0, -0.0, 1.0, 0.5, 2.0, -2.0, 0.1, 1.25, 3.0e38, 3.5e38, 1e300, -1e-300,
               5e-324, 1.17549435e-38, 16777216.0, 16777217.0, math.inf, -math.inf, math.nan,
               -math.nan, 123456.789, 2.0**-149, 0.15625]
    doubles += [struct.unpack('<d', struct.pack('<Q', rng.getrandbits(64)))[0] for _ in range(30)]
    doubles += [float(struct.unpack('<f', struct.pack('<I', rng.getrandbits(32)))[0]) for _ in range(30)]
    for d in doubles:
        bits = struct.unpack('<Q', struct.pack('<d', d))[0]
        for c in (0, 1):
            add('double', ['%016X' % bits, c], lambda d=d, c=c: enc_double(d, c))

    floats = [0x00000000, 0x80000000, 0x3F800000, 0x3F000000, 0x3FC00000, 0x40490FDB,
              0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001, 0x00000100, 0x00010000,
              0x3F800001, 0x3F800100]
    floats += [rng.getrandbits(32) for _ in range(20)]
    for b in floats:
        for c in (0, 1):
            add('float', ['%08X' % b, c], lambda b=b, c=c: enc_float(b, c))

    dec_texts = [('125', -2), ('-125', -2), ('0', -128), ('0', 127), ('-0', 5), ('000', 0),
                 ('1', 0), ('-1', 0), ('007', 1),
                 ('123456789012345678901', 0), ('123456789012345678951', 0),
                 ('999999999999999999999', 0), ('-999999999999999999999', 0),
                 ('9223372036854775807', 0), ('9223372036854775808', 0),
                 ('-9223372036854775808', 0), ('-9223372036854775809', 0),
                 ('92233720368547758075', 0), ('9999999999999999999', 0),
                 ('1', 127), ('1', 128), ('1', 145), ('9', 145), ('10', 145), ('1', 146),
                 ('922', 144), ('923', 144), ('-9223372036854775808', 127),
                 ('1', -128), ('5', -129), ('4', -129), ('15', -130), ('55', -130),
                 ('123456', -131), ('123556', -131), ('-55', -130), ('5', -130), ('1', -200),
                 ('12345678901234567890123', -140),
                 ('NAN', 0), ('-NAN', 0), ('INF', 3), ('-INF', 0), ('', 0), ('-', 0),
                 ('12a', 0), ('abc', 0), ('1.5', 0), ('+1', 0), ('nan', 0)]
    for _ in range(60):
        n = rng.randint(1, 25)
        t = ('-' if rng.random() < 0.4 else '') + str(rng.randint(1, 9)) + ''.join(
            rng.choice('0123456789') for _ in range(n - 1))
        dec_texts.append((t, rng.randint(-160, 150)))
    for t, s in dec_texts:
        add('decstr', [t if t else '<empty>', s], lambda t=t, s=s: enc_decimal_text(t, s))

    dec_ints = [(125, -2), (-125, -2), (0, 3), (1, 127), (1, 200), (-5, -129), (INT64_MIN, 0),
                (INT64_MAX, 0), (INT64_MAX, 127), (10, 126)]
    for _ in range(30):
        dec_ints.append((rng.randint(INT64_MIN, INT64_MAX) >> rng.randint(0, 63),
                         rng.randint(-140, 130)))
    for m, s in dec_ints:
        add('decint', [m, s], lambda m=m, s=s: enc_decimal_text(str(m), s))

    # 8-bit text: one byte a character, 7-bit only.
    for text, oref in [('abc', 0), ('abc', 1), ('', 0), ('', 1), ('a\x7f', 0), ('x' * 254, 0),
                       ('ab\x80', 0), ('\xe9', 1)]:
        raw = text.encode('latin-1')
        add('text7', [raw.hex().upper() or '-', oref],
            lambda raw=raw, oref=oref: enc_text7(raw, oref))

    # Wide (UTF-32 code points) and UTF-16 text, for a Unicode server
    # (locale 0) and for 8-bit servers through Python's codecs. None: the
    # server's code page has no converter on this platform.
    wide_codecs = {0: 'unicode', 2: None, 4: 'iso8859_2', 5: None, 37: 'cp1251', 38: None}
    utf16_codecs = {0: 'unicode', 2: None, 4: 'iso8859_2', 5: 'iso8859_3', 23: None,
                    37: 'cp1251', 38: 'cp1252'}
    texts = [[], [0x61, 0x62, 0x63], [0xE9], [0xFF], [0x100], [0x61, 0x100], [0xD83D, 0xDE00],
             [0xD83D], [0xDE00], [0xDE00, 0xD83D], [0x141], [0x61, 0x141], [0x20AC], [0x125],
             [0x416, 0x430], [0xE01], [0x1F600], [0x110000], [0x61, 0x1F600, 0xE9]]
    for kind, codecs in (('wide', wide_codecs), ('utf16', utf16_codecs)):
        for locale, codec in codecs.items():
            for cps in texts:
                if kind == 'utf16' and any(c > 0xFFFF for c in cps):
                    continue
                for oref in ((0, 1) if cps in ([0x100], [0x61]) or not cps else (0,)):
                    add(kind, [locale, oref, ','.join('%X' % c for c in cps) or '-'],
                        lambda cps=cps, codec=codec, oref=oref: enc_wide(cps, codec, oref))

    # Header boundaries: a payload of N bytes of 0xAB; only the header is listed.
    for n in [0, 1, 253, 254, 255, 65533, 65534, 65535, 65536, 100000]:
        for uni, oref in [(0, 0), (1, 0), (0, 1), (1, 1)]:
            typ = (26 if oref else 2) if uni else (25 if oref else 1)
            rows.append('bytes\t%d\t%d\t%d\t%s' % (n, uni, oref, header(n, typ).hex().upper()))

    # The by-reference mark on items of each header form.
    for item in [enc_int(5), header(300, 1) + b'\xAB' * 300, header(70000, 2) + b'\xAB' * 70000,
                 b'\x01']:
        marked = bytearray(item)
        if item[0] >= 2:
            marked[1] += 32
        elif item[0] == 0:
            marked[3 if item[1:3] != b'\0\0' else 7] += 32
        rows.append('byref\t%d\t%s\t%s' % (len(item), item[:8].hex().upper(),
                                           bytes(marked[:8]).hex().upper()))

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'writers.tsv')
    with open(path, 'w') as f:
        f.write('# kind\targs...\texpected item (hex) or !error code; made by make_vectors.py\n')
        f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Writes conversions.tsv: value conversions of the core's Variable worked
out with Python's decimal module (ROUND_HALF_UP, i.e. half away from zero)
and float parsing, as independent references for VariableConversions_test.

Each line: source kind, source value, target, expected result. Doubles are
given by repr() (which reads back exactly) and expected doubles by their
IEEE bits in hex. Run: python3 make_conversions.py > conversions.tsv
"""
import decimal
import struct
from decimal import Decimal, ROUND_HALF_UP, ROUND_DOWN

decimal.getcontext().prec = 200

INT64_MIN, INT64_MAX = -2**63, 2**63 - 1


def bits(d):
    return struct.pack('<d', d)[::-1].hex().upper()


def plain(dec):
    """Plain decimal text: no exponent, no 0 before the point, no trailing
    fraction zeros, zero as 0."""
    if dec == 0:
        return '0'
    s = format(dec, 'f')
    if '.' in s:
        s = s.rstrip('0').rstrip('.')
    if s.startswith('0.'):
        s = s[1:]
    elif s.startswith('-0.'):
        s = '-' + s[2:]
    return s


def integer_result(value):
    if INT64_MIN <= value <= INT64_MAX:
        return 'INT64 %d' % value
    return 'INTEGER_CCHARS %d' % value


def round_to_integer(dec):
    return int(dec.quantize(Decimal(1), rounding=ROUND_HALF_UP))


def decimal19(dec):
    """The exact value's digits (trailing zeros moved into the exponent) cut
    to 19 and rounded half away from zero on the first digit cut; when that
    does not fit 64 bits, cut to 18 instead."""
    if dec == 0:
        return 'DECIMAL 0 0'
    sign, digits, exp = dec.normalize().as_tuple()
    text = ''.join(map(str, digits))
    limit = 2**63 if sign else 2**63 - 1
    take = min(len(text), 19)
    m = int(text[:take]) + (take < len(text) and text[take] >= '5')
    if m > limit:
        take -= 1
        m = int(text[:take]) + (text[take] >= '5')
    return 'DECIMAL %d %d' % (-m if sign else m, exp + len(text) - take)


def double_text(d):
    """The double printed with 25 significant digits, cut to 20: a 20th digit
    followed by anything but zeros is raised from 0 to 1 or 5 to 6."""
    if d == 0:
        return '0'
    s = '%.25G' % d
    mant, _, expo = s.partition('E')
    chars = list(mant)
    count, stop = 0, None
    for i, c in enumerate(chars):
        if c.isdigit():
            if count or c != '0':
                count += 1
            if count == 20:
                stop = i
                break
    if stop is not None:
        rest = [i for i in range(stop + 1, len(chars)) if chars[i].isdigit()]
        nonzero = any(chars[i] != '0' for i in rest)
        for i in rest:
            chars[i] = '0'
        if nonzero and chars[stop] in '05':
            chars[stop] = chr(ord(chars[stop]) + 1)
    text = ''.join(chars) + ('E' + expo if expo else '')
    return plain(Decimal(text))


def double_to_decimal(d):
    return decimal19(Decimal('%.25G' % d))


rows = []

doubles = [12.9, -12.9, 2.5, -2.5, 0.5, -0.5, 1.5, 0.49999999999999994, 1e19, -1e19, 9.2233720368547758e18,
           -9.2233720368547758e18, 1e300, 0.1, 1.0 / 3, 12345.678, 100.0, 1e21, 1e-5, 123456789012345.67, -7.0]
for d in doubles:
    r = repr(d)
    exact = Decimal(d)
    if -2**63 <= exact < 2**63:
        rows.append(('DOUBLE', r, 'integer', integer_result(round_to_integer(exact))))
    else:
        rows.append(('DOUBLE', r, 'integer', 'INTEGER_CCHARS %s' % ('%f' % d).split('.')[0]))
    rows.append(('DOUBLE', r, 'string', 'CCHARS ' + double_text(d)))
    if abs(d) < 1e127:
        rows.append(('DOUBLE', r, 'decimal', double_to_decimal(d)))

decimals = [(25, -1), (-25, -1), (5, -1), (4, -1), (5, -3), (9, 18), (10, 18), (125, -2), (-125, -2),
            (9223372036854775807, -1), (15, -1), (-15, -1), (1, 19), (314159, -5), (7, 0)]
for m, e in decimals:
    dec = Decimal(m).scaleb(e)
    src = '%d %d' % (m, e)
    value = round_to_integer(dec)
    if e >= 0 and not (INT64_MIN <= value <= INT64_MAX):
        rows.append(('DECIMAL', src, 'integer', 'INTEGER_CCHARS %d' % value))
    else:
        rows.append(('DECIMAL', src, 'integer', integer_result(value)))
    rows.append(('DECIMAL', src, 'double', 'DOUBLE ' + bits(float(dec))))
    rows.append(('DECIMAL', src, 'string', 'CCHARS ' + plain(dec)))

texts = ['12.9', '-12.9', '42', '4.2E1', '1E3', '9223372036854775807', '9223372036854775808', '1E19',
         '-9223372036854775809', '0.5', '123.45', '100', '-0.5', '99999999999999999999', '1E130',
         '55E-130', '12abc', '3.14159265358979323846264338', '.5', '1e-5', '-.25']
for t in texts:
    # The parsers read the numeric prefix only.
    dec = Decimal(t if t != '12abc' else '12')
    rows.append(('CCHARS', t, 'integer', integer_result(int(dec.to_integral_value(rounding=ROUND_DOWN)))))
    rows.append(('CCHARS', t, 'double', 'DOUBLE ' + bits(float(dec))))
    if t not in ('1E130', '55E-130'):  # the exponent range is the parser's own table
        rows.append(('CCHARS', t, 'decimal', decimal19(dec)))

for v in [0, 1, -1, 42, INT64_MAX, INT64_MIN]:
    rows.append(('INT64', str(v), 'string', 'CCHARS %d' % v))
    rows.append(('INT64', str(v), 'decimal', 'DECIMAL %d 0' % v))
    rows.append(('INT64', str(v), 'double', 'DOUBLE ' + bits(float(v))))

print('# source-kind\tsource\ttarget\texpected (made by make_conversions.py)')
for row in rows:
    print('\t'.join(row))

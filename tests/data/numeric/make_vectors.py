#!/usr/bin/python3
"""Reference model of the core's number text conversions.

The rounding and the double conversions come from Python itself: decimal
(19 digits, ROUND_HALF_UP) for decimals and integers, float() for text to
double, and '%.25G' for double to text (glibc and Python round alike).

    make_vectors.py                 > vectors.tsv     the fixed table
    make_vectors.py --random N SEED > file            N random doubles

Each line: an operation letter, its input fields, then the expected
result, tab-separated. Results are a value, "BIG <digits>" for an integer
beyond 64 bits, or "ERR <code>". Doubles are their 16 hex digits of IEEE
bits ("nan" / "-nan" for not-a-numbers, whose payload is not compared).
"""

import multiprocessing
import random
import re
import struct
import sys
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_DOWN, MAX_EMAX, MIN_EMIN

INT64_MAX = 2**63 - 1
INT32_MAX = 2**31 - 1
INT32_MIN = -(2**31)
MAX_PLAIN = 4096  # most digits any plain text may hold
PREC = 19

# Arithmetic wide enough to be exact; rounding is always explicit.
EXACT = Context(prec=100000, rounding=ROUND_HALF_UP, Emax=MAX_EMAX, Emin=MIN_EMIN)


class ModelError(Exception):
    def __init__(self, code, not_finite=''):
        super().__init__(code)
        self.code = code
        self.not_finite = not_finite


def limit(negative):
    return INT64_MAX + 1 if negative else INT64_MAX


UPPER = str.maketrans('abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')


def ascii_upper(s):
    return s.translate(UPPER)


# ---- the numeric prefix ----

NUMBER = re.compile(r'([+-]*)(\d*\.?\d*)')
EXPONENT = re.compile(r'E([+-]?\d+)')


def numeric_text(s):
    """(special, negative, mantissa, exponent text or None)."""
    u = ascii_upper(s)
    for name in ('INF', 'NAN', '-INF', '-NAN', 'SNAN', '-SNAN'):
        if u.startswith(name):
            return name, False, '', None
    m = NUMBER.match(u)
    negative = m.group(1).count('-') % 2 == 1
    mantissa = m.group(2)
    e = EXPONENT.match(u, m.end())
    return None, negative, mantissa, (e.group(1) if e else None)


def numeric_string(s):
    special, negative, mantissa, exponent = numeric_text(s)
    if special:
        return special
    return ('-' if negative else '') + mantissa + ('E' + exponent if exponent is not None else '')


def exponent_value(text):
    """Leading sign and digits of the text after E, as a 64-bit integer."""
    m = re.match(r'[+-]?\d+', text)
    if not m or not -(2**63) <= int(m.group(0)) <= INT64_MAX:
        raise ModelError(1022)
    return int(m.group(0))


def components(mantissa, exponent):
    """The exact magnitude as a normalised Decimal and its kind: 'none'
    (no digit), 'zero', 'value', or 'tiny' for a value whose exponent falls
    below the 32-bit range (read as zero where a number is rounded). The
    exponent must not pass the range above."""
    e = exponent_value(exponent) if exponent is not None else 0
    if exponent is not None and mantissa == '':
        return Decimal(0), 'zero'
    digits = mantissa.replace('.', '')
    if digits == '':
        return Decimal(0), 'none'
    significant = digits.lstrip('0').rstrip('0')
    if significant == '':
        return Decimal(0), 'zero'
    frac = len(mantissa) - mantissa.index('.') - 1 if '.' in mantissa else 0
    total = e - frac + (len(digits.lstrip('0')) - len(significant))
    if total > INT32_MAX:
        raise ModelError(1022)
    if total < INT32_MIN:
        return Decimal(0), 'tiny'
    return Decimal((0, tuple(map(int, significant)), total)), 'value'


def power(e):
    return Decimal((0, (1,), e))


def digits_exponent(value):
    t = value.as_tuple()
    return ''.join(map(str, t.digits)), t.exponent


def check_plain(count):
    """The 4096-digit bound on the digits a plain text holds."""
    if count > MAX_PLAIN:
        raise ModelError(1022)


def plain_digits(value):
    """Digits of the plain text of a normalised non-zero Decimal."""
    digits, e = digits_exponent(value)
    return len(digits) + e if e >= 0 else max(len(digits), -e)


def plain(value, negative):
    """Plain decimal text of a normalised non-zero Decimal, within the
    4096-digit bound."""
    check_plain(plain_digits(value))
    text = format(value, 'f')
    if '.' in text:
        text = text.rstrip('0').rstrip('.')
    if text.startswith('0.'):
        text = text[1:]
    return ('-' if negative else '') + text


# ---- the routines ----

def parse_decimal(s):
    special, negative, mantissa, exponent = numeric_text(s)
    if special:
        return 0, 0, special
    if not negative and mantissa == '' and exponent is None:
        return 0, 0, ''
    value, kind = components(mantissa, exponent)
    if kind == 'none':
        raise ModelError(1019)
    if kind in ('zero', 'tiny'):
        return 0, 0, ''
    digits, e = digits_exponent(value)
    d = len(digits)
    lim = limit(negative)
    take = min(d, PREC)

    def rounded(take):
        # Round to `take` digits keeping the exponent, so that a carry
        # shows as one digit more (the mantissa 10^18 with exponent 2).
        qexp = e + d - take
        q = value.quantize(power(qexp), rounding=ROUND_HALF_UP, context=EXACT)
        return int(q.scaleb(-qexp, EXACT)), qexp

    coeff, qexp = rounded(take)
    if coeff > lim:  # one digit fewer when the int64 range is passed
        take -= 1
        coeff, qexp = rounded(take)
    if qexp > 127:
        k = qexp - 127
        if take + k > PREC or coeff * 10**k > lim:
            raise ModelError(1022, numeric_string(s))
        return (-1 if negative else 1) * coeff * 10**k, 127, ''
    if qexp < -128:
        r = value.quantize(power(-128), rounding=ROUND_HALF_UP, context=EXACT)
        c = int(r.scaleb(128, EXACT))
        return (-c if negative else c), (-128 if c else 0), ''
    return (-coeff if negative else coeff), qexp, ''


def parse_int(s):
    special, negative, mantissa, exponent = numeric_text(s)
    if special or mantissa == '' and exponent is None:
        return 0
    if exponent is None and '.' not in mantissa:
        check_plain(len(mantissa.lstrip('0')))
        n = int(mantissa)
    else:
        value, kind = components(mantissa, exponent)
        if kind != 'value':
            return 0
        digits, e = digits_exponent(value)
        check_plain(len(digits) + e)  # the digits of the integer part
        n = int(value.to_integral_value(rounding=ROUND_DOWN, context=EXACT))
    n = -n if negative else n
    return n if -(2**63) <= n <= INT64_MAX else 'BIG %d' % n


def parse_double(s):
    special, negative, mantissa, exponent = numeric_text(s)
    if special:
        return {'INF': float('inf'), '-INF': float('-inf')}.get(special,
               -float('nan') if special.startswith('-') else float('nan'))
    try:
        value = float(mantissa + ('E' + exponent if exponent is not None else ''))
    except ValueError:
        return 0.0
    return -value if negative else value


def remove_scientific(s):
    special, negative, mantissa, exponent = numeric_text(s)
    value, kind = components(mantissa, exponent)
    if kind == 'none':
        return ''
    if kind == 'tiny':
        raise ModelError(1022)
    if kind == 'zero':
        return ('-' if negative else '') + '0'
    return plain(value, negative)


def print25(x):
    return '%.25G' % x


def double_text(x):
    if x == 0:
        return '0'
    if x != x:
        return 'NAN'
    if x in (float('inf'), float('-inf')):
        return 'INF' if x > 0 else '-INF'
    text = print25(x)
    # Keep 20 significant digits; when anything but zeros follows the
    # 20th, a 20th digit of 0 or 5 moves up by one.
    m = re.match(r'(-?[0.]*+)((?:\.?\d){20})([\d.]*)(.*)', text)
    if m:
        head, kept, rest, tail = m.groups()
        if rest.strip('0.') and kept[-1] in '05':
            kept = kept[:-1] + chr(ord(kept[-1]) + 1)
        text = head + kept + re.sub(r'\d', '0', rest) + tail
    return remove_scientific(text)


def double_to_decimal(x):
    if x != x:
        return 0, 0, '-NAN' if struct.pack('>d', x)[0] & 0x80 else 'NAN'
    if x in (float('inf'), float('-inf')):
        return 0, 0, 'INF' if x > 0 else '-INF'
    if x == 0:
        return 0, 0, '-0' if struct.pack('>d', x)[0] & 0x80 else ''
    return parse_decimal(print25(x))


def double_to_integer(x):
    if x != x:
        raise ModelError(1023)
    if x in (float('inf'), float('-inf')):
        raise ModelError(1024)
    if -(2.0**63) <= x < 2.0**63:
        return int(Decimal(x).to_integral_value(rounding=ROUND_HALF_UP, context=EXACT))
    return 'BIG %d' % int(x)


def decimal_integer(digits_text, e):
    """toInteger of a mantissa (digit text with an optional '-') and e."""
    negative = digits_text.startswith('-')
    digits = digits_text.lstrip('-').lstrip('0')
    if digits == '':
        # Zero with an exponent of 19 or more is digit text, as every
        # value with such an exponent is.
        return 'BIG 0' if e >= 19 else 0
    check_plain(len(digits) + e - 1)  # no carry can add more than one digit
    n = int(EXACT.scaleb(Decimal(int(digits)), e).to_integral_value(rounding=ROUND_HALF_UP, context=EXACT))
    n = -n if negative else n
    if -(2**63) <= n <= INT64_MAX:
        return n
    check_plain(len(str(abs(n))))
    return 'BIG %d' % n


def decimal_text(digits_text, e):
    """toString of a mantissa digit text and an exponent: the digits as
    given, scaled."""
    negative = digits_text.startswith('-')
    digits = digits_text.lstrip('-')
    sign = '-' if negative else ''
    if e >= 0:
        check_plain(len(digits) + e)
        return sign + digits + '0' * e
    value = EXACT.scaleb(Decimal(int(digits)), e)
    if value == 0:
        return sign + '0'
    return plain(value.normalize(EXACT), negative)


def decimal_double(digits_text, e):
    if digits_text == '0':
        return 0.0
    return parse_double(digits_text + ('E%d' % e if e else ''))


# ---- output ----

def bits(x):
    if x != x:
        return '-nan' if struct.pack('>d', x)[0] & 0x80 else 'nan'
    return struct.pack('>d', x).hex()


def from_bits(h):
    return struct.unpack('>d', bytes.fromhex(h))[0]


def result(fn, *args):
    try:
        r = fn(*args)
    except ModelError as e:
        return 'ERR %d%s' % (e.code, (' ' + e.not_finite) if e.not_finite else '')
    if isinstance(r, tuple):
        return ' '.join(str(v) for v in r).rstrip()
    if isinstance(r, float):
        return bits(r)
    return str(r)


TEXTS = [
    # prefixes, signs and names
    '', 'abc', '12abc', '+12', '--12', '-+-5', '12-3', '1.2.3', '1e5', '1E+05', '1E-05', '1E', '1E+',
    '1E-', '1.E5', '.5', '-.5', '-', '+', '.', '-.', '.E5', 'E5', '-E5', 'e', ' 5', '5 ', '\x7f5',
    'Infinity', 'INF', '-INF', 'inf', '-inFinity', 'NAN', '-nan', 'nan(123)', 'SNAN', 'snan', '-SNAN',
    '-snanx', '+INF', '--INF', 'IN', 'NA', '-IN', 'SNA', '1.5X', '1..5', '1.5.E3', '1E5E6', '1E5.5',
    # decimals and rounding
    '123.45', '100', '-0.5', '0', '-0', '0.000', '-0.000E5', '00.0E5', '000123', '-000.00100', '1.50',
    '0000000000000000000000000001', '9' * 19, '9' * 20, '-' + '9' * 20, '9' * 25, '99999999999999999991',
    '99999999999999999995', '1' + '0' * 30, '1' * 30, '12345678901234567895', '12345678901234567894',
    '-12345678901234567895', '1.2345678901234567890123456789', '-0.00000000000000000000000012345678901234567895',
    '0.1', '0.5', '-0.49', '2.5', '-2.5', '0.9999999999999999999999',
    # 2^63 neighbours
    '9223372036854775806', '9223372036854775807', '9223372036854775808', '9223372036854775809',
    '-9223372036854775807', '-9223372036854775808', '-9223372036854775809', '-9223372036854775810',
    '9223372036854775807.4', '9223372036854775807.5', '-9223372036854775808.5', '-9223372036854775808.4',
    '92233720368547758075', '92233720368547758074', '-92233720368547758085', '922337203685477580.75E1',
    '18446744073709551616', '-18446744073709551616', '9223372036854775807E1', '9.223372036854775808E18',
    # exponent range
    '1E127', '1E128', '12E126', '12E127', '1E130', '1E145', '1E146', '1E200', '-1E200',
    '1234567890123456789E108', '123456789012345678E109', '922337203685477580E109', '922337203685477581E109',
    '1E-128', '1E-129', '5E-129', '4E-129', '9.5E-129', '-5E-129', '55E-130', '15E-130', '1E-130',
    '-55E-130', '99E-130', '999E-131', '1.23456789E-120', '123456789012345678901234E-150',
    '99999999999999999999E-147', '1E19', '1E18', '-1E19', '1.5E3', '-4.2E1', '4.2E1', '12.9', '-12.9',
    '1E-1', '1E-20', '5E-1', '-5E-1',
    # exponents that overflow or underflow
    '1E2147483647', '1E2147483648', '10E2147483646', '10E2147483647', '1E-2147483648', '1E-2147483649',
    '1.5E-2147483648', '1.5E-2147483647', '1E9223372036854775807', '1E9223372036854775808',
    '1E-9223372036854775808', '1E-9223372036854775809', '0E9999999999999999999', '1E99999999999999999999',
    '1.0E2147483647', '1E4095', '1E4096', '12E4094', '12E4095', '1E-4096', '1E-4097', '5E-99999',
    # doubles
    '1.5', '-2E-3', '1E400', '-1E400', '1E-400', '-1E-400', '1E308', '1.7976931348623157E308',
    '1.7976931348623158E308', '1.797693134862315807E308', '1.7976931348623159E308',
    '2.2250738585072014E-308', '2.2250738585072011E-308', '2.2250738585072012E-308',
    '4.9406564584124654E-324', '2.4703282292062327E-324', '2.4703282292062328E-324', '3E-324',
    '9007199254740993', '9007199254740992.5', '123456789012345678901234567890', '0.30000000000000004',
    '1' * 400, '0.' + '0' * 400 + '1', '1.' + '0' * 50 + '1', '1' + '0' * 4100, '1' + '0' * 4100 + 'E1',
    '-1' + '0' * 4100 + '.5',
    # the 4096-digit bound counts the digits produced, however they arise
    '1' + '0' * 4095, '1' + '0' * 4096, '1' + '0' * 4094 + 'E1', '1' + '0' * 4095 + 'E1', '9' * 4097,
    '.' + '0' * 4095 + '1', '.' + '0' * 4096 + '1', '1E4095', '1E-4096',
]


def random_texts(rng, n):
    out = []
    for _ in range(n):
        t = rng.choice(['', '', '-', '+', '--', '-+'])
        digits = ''.join(rng.choice('0123456789') for _ in range(rng.randint(0, 30)))
        if digits and rng.random() < 0.5:
            p = rng.randint(0, len(digits))
            digits = digits[:p] + '.' + digits[p:]
        t += digits
        r = rng.random()
        if r < 0.4:
            t += rng.choice('Ee') + rng.choice(['', '+', '-']) + str(rng.randint(0, 400))
        elif r < 0.5:
            t += rng.choice(['x', ' 1', '-2', '.', 'E', 'e+'])
        out.append(t)
    return out


DOUBLES = [
    0.0, -0.0, float('inf'), float('-inf'), float('nan'), -float('nan'), 1.5, 100.0, 0.1, 1 / 3, 12345.678,
    1e21, 1e100, 1e-100, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 2.0**63, -2.0**63,
    2.0**63 - 1024, -2.0**63 - 2048, 2.5, -2.5, 0.5, -0.5, 0.49999999999999994, 1e19, -1e19,
    123456789.987654321, 1e-5, 1e-7, 1e24, 1e25, 1e26, 9.999999999999999e24, 1e127, 1e146, 1e147, 1e-128,
    1e-129, 5e-129, 4.9e-129, 1e-200, 9007199254740993.0, 0.3, 2.0 / 3, 1e15 + 0.3, 4503599627370495.5,
    1.0000000000000002, 0.9999999999999999, 3.141592653589793, 2.718281828459045, 1e308,
]

DECIMALS = [
    (12345, -2), (5, -1), (-5, -1), (5, 2), (0, 2), (0, -2), (0, 0), (100, -2), (1, -3), (25, -1), (-25, -1),
    (4, -1), (5, -3), (9, 18), (10, 18), (-9, 18), (-10, 18), (1, 19), (-1, 19), (INT64_MAX, 0),
    (-INT64_MAX - 1, 0), (INT64_MAX, -1), (-INT64_MAX - 1, -1), (INT64_MAX, 1), (-INT64_MAX - 1, 1),
    (-INT64_MAX - 1, -19), (-INT64_MAX - 1, -20), (INT64_MAX, -19), (15, -1), (-15, -1), (149, -2),
    (150, -2), (-150, -2), (1, 4095), (1, 4096), (12, 4095), (0, 4096), (1, -4096), (1, -4097),
    (123, -2147483648), (123, 2147483647), (1, 127), (1, -128), (1000000000000000056, -19), (7, 300),
    (5, -5000), (5, -4096), (5, -4097), (0, 18), (0, 19), (0, 40),
]

DIGIT_DECIMALS = [
    ('92233720368547758075', -1), ('-92233720368547758085', -1), ('92233720368547758074', -1),
    ('123456789012345678901234', -2), ('-123456789012345678901234', -2), ('123456789012345678901234', 0),
    ('-0', 0), ('-0', 5), ('0', 3), ('1', 25), ('-5', -1), ('5', -1), ('49', -2),
    ('99999999999999999999', -1), ('1' * 100, -50), ('1' * 100, -99), ('1' * 100, -100), ('1' * 100, -101),
    ('0', 18), ('0', 19), ('-0', 19), ('000', 25), ('5', -5000), ('9' * 4096, -1), ('9' * 4097, -1),
    ('1' + '0' * 4096, -1),
]


def fixed_vectors(out):
    rng = random.Random(20240601)
    texts = TEXTS + random_texts(rng, 300)
    for t in texts:
        out.write('N\t%s\t%s\n' % (t, numeric_string(t)))
        out.write('D\t%s\t%s\n' % (t, result(parse_decimal, t)))
        out.write('I\t%s\t%s\n' % (t, result(parse_int, t)))
        out.write('F\t%s\t%s\n' % (t, result(parse_double, t)))
        if not numeric_text(t)[0]:
            out.write('R\t%s\t%s\n' % (t, result(remove_scientific, numeric_string(t))))
    for x in DOUBLES:
        h = struct.pack('>d', x).hex()
        out.write('S\t%s\t%s\n' % (h, double_text(x)))
        out.write('T\t%s\t%s\n' % (h, result(double_to_decimal, x)))
        out.write('Z\t%s\t%s\n' % (h, result(double_to_integer, x)))
    for m, e in DECIMALS:
        out.write('X\t%d\t%d\t%s\n' % (m, e, result(decimal_text, str(m) if m else '0', e)))
        out.write('Y\t%d\t%d\t%s\n' % (m, e, result(decimal_integer, str(m), e)))
        out.write('Q\t%d\t%d\t%s\n' % (m, e, result(decimal_double, str(m), e)))
    for m, e in DIGIT_DECIMALS:
        out.write('x\t%s\t%d\t%s\n' % (m, e, result(decimal_text, m, e)))
        out.write('y\t%s\t%d\t%s\n' % (m, e, result(decimal_integer, m, e)))
        out.write('q\t%s\t%d\t%s\n' % (m, e, result(decimal_double, m, e)))


def random_line(x):
    h = struct.pack('>d', x).hex()
    text17 = '%.17G' % x
    return '%s\t%s\t%s\t%s\t%s\n' % (h, double_text(x), result(double_to_decimal, x), text17,
                                       result(parse_double, text17))


def random_doubles(out, n, seed):
    """Doubles from random bit patterns (every exponent) and from short
    decimal texts; per double its text, its decimal and the double read
    back from its 17-digit text. Lines keep their order across workers."""
    rng = random.Random(seed)
    xs = []
    for i in range(n):
        if i % 2:
            x = from_bits('%016x' % rng.getrandbits(64))
        else:
            x = float('%d.%dE%d' % (rng.randint(0, 99999), rng.randint(0, 9999), rng.randint(-30, 30)))
            x = -x if rng.random() < 0.5 else x
        xs.append(x)
    with multiprocessing.Pool() as pool:
        out.writelines(pool.imap(random_line, xs, chunksize=1000))


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == '--random':
        random_doubles(sys.stdout, int(sys.argv[2]), int(sys.argv[3]))
    else:
        fixed_vectors(sys.stdout)

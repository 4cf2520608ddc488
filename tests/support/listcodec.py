#!/usr/bin/python3
"""List items of the message bodies, encoded and decoded on their own.

Written from the item format alone with struct, independent of the C++
codec, so that a fault shared by the C++ writer and reader still shows in a
test that talks to the fake server. Items are written the way the JSON
scripts of fake_server.py name them:

  ["undef"]            01
  ["null"]             02 01 (also the empty text)
  ["sqlempty"]         03 01 00
  ["int", n]           integer (type 4 or 5, shortest form)
  ["dec", m, e]        decimal m * 10^e (type 6 or 7; m 0 gives 02 04)
  ["double", x]        IEEE double, 8 bytes (type 8)
  ["cdouble", x]       compact double (type 8 float form or type 9)
  ["str", "text"]      8-bit text, Latin-1 bytes (type 1)
  ["wstr", "text"]     UTF-16 text (type 2)
  ["text", "text"]     as a Unicode server's writer does: type 1 when every
                       character is at most U+00FF, else type 2
  ["bytes", "hex"]     bytes (type 1)
  ["oref", "123"]      object reference as 8-bit text (type 25)
  ["woref", "123"]     object reference as UTF-16 text (type 26)
  ["list", [items]]    a nested list (type 1 holding the items)
  ["fill", n, start]   n bytes (type 1) of the fill pattern, byte i of the
                       whole pattern = 7i+1, starting at pattern byte
                       `start` (for long streams that a script cannot spell)
  ["raw", "hex"]       the item's bytes as given
  ["any"]              (matching only) any one item

Run with --selfcheck <writers.tsv> to check this codec against the known
answers kept for the C++ writers.
"""
import math
import struct
import sys

TYPE_BYTES, TYPE_UNICODE, TYPE_POSINT, TYPE_NEGINT = 1, 2, 4, 5
TYPE_POSNUM, TYPE_NEGNUM, TYPE_DOUBLE, TYPE_COMPACT = 6, 7, 8, 9
TYPE_OREF_BYTES, TYPE_OREF_UNICODE = 25, 26


class ListError(ValueError):
    pass


def item_header(length, typ):
    """The header of an item with a payload of `length` bytes."""
    if length <= 253:
        return bytes([length + 2, typ])
    if length <= 65534:
        return struct.pack('<BHB', 0, length + 1, typ)
    return struct.pack('<BHIB', 0, 0, length + 1, typ)


def item(typ, payload):
    return item_header(len(payload), typ) + payload


def int_payload(v):
    """The value's low-order bytes by the shortest rule, and the type."""
    if not -2**63 <= v < 2**63:
        raise ListError('integer beyond 64 bits: %d' % v)
    if v >= 0:
        n = 0
        while v > 0 and n < 8 and v >= 2 ** (8 * n - 1 if n else 0):
            n += 1
        return struct.pack('<q', v)[:n], TYPE_POSINT
    n = 0
    while n < 8 and v < -(2 ** (8 * n)):
        n += 1
    return struct.pack('<q', v)[:n], TYPE_NEGINT


def strip_low_zeros(raw):
    i = 0
    while i < len(raw) and raw[i] == 0:
        i += 1
    return raw[i:]


def compact_double(x):
    if not math.isnan(x) and (math.isinf(x) or abs(x) <= 3.4028234663852886e38):
        f = struct.unpack('<f', struct.pack('<f', x))[0]
        if f == x:
            return item(TYPE_DOUBLE, strip_low_zeros(struct.pack('<f', x)))
    return item(TYPE_COMPACT, strip_low_zeros(struct.pack('<d', x)))


# One period of the fill pattern: 7i+1 modulo 256 repeats every 256 bytes.
FILL_PERIOD = bytes((i * 7 + 1) & 0xFF for i in range(256))


def fill_bytes(n, start=0):
    """Bytes start .. start+n-1 of the pattern byte i = 7i+1."""
    start %= 256
    reps = (start + n) // 256 + 1
    return (FILL_PERIOD * reps)[start:start + n]


def encode_one(desc):
    kind = desc[0]
    if kind == 'undef':
        return b'\x01'
    if kind == 'null':
        return b'\x02\x01'
    if kind == 'sqlempty':
        return b'\x03\x01\x00'
    if kind == 'int':
        payload, typ = int_payload(int(desc[1]))
        return item(typ, payload)
    if kind == 'dec':
        m, e = int(desc[1]), int(desc[2])
        if m == 0:
            return b'\x02\x04'
        payload, typ = int_payload(m)
        return item(TYPE_POSNUM if m > 0 else TYPE_NEGNUM, struct.pack('<b', e) + payload)
    if kind == 'double':
        return item(TYPE_DOUBLE, struct.pack('<d', float(desc[1])))
    if kind == 'cdouble':
        return compact_double(float(desc[1]))
    if kind == 'str':
        return item(TYPE_BYTES, desc[1].encode('latin-1'))
    if kind == 'wstr':
        return item(TYPE_UNICODE, desc[1].encode('utf-16-le', 'surrogatepass'))
    if kind == 'text':
        if all(ord(c) <= 0xFF for c in desc[1]):
            return item(TYPE_BYTES, desc[1].encode('latin-1'))
        return item(TYPE_UNICODE, desc[1].encode('utf-16-le', 'surrogatepass'))
    if kind == 'bytes':
        return item(TYPE_BYTES, bytes.fromhex(desc[1]))
    if kind == 'oref':
        return item(TYPE_OREF_BYTES, desc[1].encode('latin-1'))
    if kind == 'woref':
        return item(TYPE_OREF_UNICODE, desc[1].encode('utf-16-le'))
    if kind == 'list':
        return item(TYPE_BYTES, encode(desc[1]))
    if kind == 'fill':
        return item(TYPE_BYTES, fill_bytes(int(desc[1]), int(desc[2]) if len(desc) > 2 else 0))
    if kind == 'raw':
        return bytes.fromhex(desc[1])
    raise ListError('unknown item kind %r' % (kind,))


def encode(specs):
    return b''.join(encode_one(s) for s in specs)


def split(body):
    """The items of a list as (offset, whole item bytes, type, payload);
    ListError when an item reaches past the end."""
    out = []
    pos = 0
    while pos < len(body):
        first = body[pos]
        if first == 1:
            out.append((pos, body[pos:pos + 1], None, b''))
            pos += 1
            continue
        if first >= 2:
            start, end, typ_at = pos + 2, pos + first, pos + 1
        else:
            if pos + 3 > len(body):
                raise ListError('item header cut off at offset %d' % pos)
            n = struct.unpack_from('<H', body, pos + 1)[0]
            if n:
                typ_at, start = pos + 3, pos + 4
                end = start + n - 1
            else:
                if pos + 7 > len(body):
                    raise ListError('item header cut off at offset %d' % pos)
                n = struct.unpack_from('<I', body, pos + 3)[0]
                if n == 0:
                    raise ListError('item of length 0 at offset %d' % pos)
                typ_at, start = pos + 7, pos + 8
                end = start + n - 1
        if end > len(body) or typ_at >= len(body):
            raise ListError('item at offset %d reaches past the end' % pos)
        out.append((pos, body[pos:end], body[typ_at], body[start:end]))
        pos = end
    return out


def decode_payload(typ, payload):
    """An item as the JSON form above (the closest kind)."""
    if typ is None:
        return ['undef']
    base = typ & ~32 if typ & 32 and (typ & ~32) in (1, 2, 4, 5, 6, 7, 8, 9, 25, 26) else typ
    if base == TYPE_BYTES:
        if not payload:
            return ['null']
        return ['str', payload.decode('latin-1')] if all(32 <= b < 127 for b in payload) \
            else ['bytes', payload.hex().upper()]
    if base in (TYPE_UNICODE, TYPE_OREF_UNICODE):
        text = payload[:len(payload) & ~1].decode('utf-16-le', 'surrogatepass')
        return ['wstr' if base == TYPE_UNICODE else 'woref', text]
    if base in (TYPE_POSINT, TYPE_NEGINT):
        if len(payload) > 8:
            raise ListError('integer of %d bytes' % len(payload))
        fill = b'\xff' if base == TYPE_NEGINT else b'\x00'
        return ['int', struct.unpack('<q', payload + fill * (8 - len(payload)))[0]]
    if base in (TYPE_POSNUM, TYPE_NEGNUM):
        if not payload or len(payload) > 9:
            raise ListError('decimal of %d bytes' % len(payload))
        fill = b'\xff' if base == TYPE_NEGNUM else b'\x00'
        m = struct.unpack('<q', payload[1:] + fill * (9 - len(payload)))[0]
        return ['dec', m, struct.unpack('<b', payload[:1])[0]]
    if base in (TYPE_DOUBLE, TYPE_COMPACT):
        if len(payload) > 8:
            raise ListError('double of %d bytes' % len(payload))
        if base == TYPE_DOUBLE and len(payload) == 8:
            return ['double', struct.unpack('<d', payload)[0]]
        word = b'\x00' * (8 - len(payload)) + payload
        if base == TYPE_DOUBLE:
            return ['cdouble', struct.unpack('<f', word[4:])[0]]
        return ['cdouble', struct.unpack('<d', word)[0]]
    if base == TYPE_OREF_BYTES:
        return ['oref', payload.decode('latin-1')]
    return ['raw', item(typ, payload).hex().upper()]


def decode(body):
    return [decode_payload(typ, payload) for _, _, typ, payload in split(body)]


def selfcheck(path):
    """Encodes and decodes the known answers this codec has kinds for."""
    checked = failed = 0

    def check(desc, want_hex, row):
        nonlocal checked, failed
        checked += 1
        got = encode_one(desc).hex().upper()
        back = decode(bytes.fromhex(want_hex))
        ok = got == want_hex and len(back) == 1 and encode_one(back[0]).hex().upper() == want_hex
        if not ok:
            failed += 1
            print('MISMATCH %s: encoded %s, decoded %r' % (row, got, back))

    with open(path) as f:
        for row in f:
            row = row.rstrip('\n')
            if not row or row.startswith('#'):
                continue
            cols = row.split('\t')
            kind, want = cols[0], cols[-1]
            if want.startswith('!'):
                continue
            if kind in ('undef', 'null', 'sqlempty'):
                check([kind], want, row)
            elif kind in ('int', 'uint', 'bool'):
                v = int(cols[1])
                check(['int', v - 2**64 if v >= 2**63 else v], want, row)
            elif kind == 'decint':
                m, e = int(cols[1]), int(cols[2])
                if -128 <= e <= 127 and -2**63 <= m < 2**63:
                    check(['dec', m, e], want, row)
            elif kind == 'double':
                x = struct.unpack('>d', bytes.fromhex(cols[1]))[0]
                if not math.isnan(x):
                    check(['cdouble' if cols[2] == '1' else 'double', x], want, row)
            elif kind == 'text7' and cols[1] != '-':
                text = bytes.fromhex(cols[1]).decode('latin-1')
                check(['oref' if cols[2] == '1' else 'str', text], want, row)
            elif kind in ('wide', 'utf16') and cols[1] == '0' and cols[2] == '0' and cols[3] != '-':
                text = ''.join(chr(int(u, 16)) for u in cols[3].split(','))
                check(['text', text], want, row)
    print('%d known answers checked, %d mismatches' % (checked, failed))
    return failed == 0 and checked > 0


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--selfcheck':
        sys.exit(0 if selfcheck(sys.argv[2]) else 1)
    print(__doc__)
    sys.exit(2)

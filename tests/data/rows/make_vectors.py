#!/usr/bin/python3
"""Known-answer row blocks for the result-row indexer and its row values.

Items are encoded with the independent struct-based list encoder of
../listitems/make_vectors.py; dates and times are computed with Python's
datetime and decimal. Writes blocks.tsv and long_blocks.tsv (blocks with items of the long
header forms) beside this script, one block a line, tab-separated:

  block <name> <column types> <item ends> <rows> <end state> <hex>
  fast  <name> <column types> <slot positions> <slots per row> <rows> <hex>

<item ends> lists the offset after every item (the row boundaries among them);
<rows> holds each row's expected cells ("|" between cells, ";" between rows);
<end state> is "end" (the block ends after a whole row), "partial" (inside a
row, at an item boundary) or "!1002" (an item runs past the end). A cell is
i:<int>, s:<text>, f:<double repr>, b:<hex bytes>, n: (none), x:<mantissa>e<exp>
(decimal), D:<date>, T:<time>, S:<timestamp>. Fast-select blocks hold one
item a row whose payload is the row's slot items.
Run: python3 make_vectors.py
"""
import datetime
import decimal
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
_source = importlib.util.spec_from_file_location(
    "listitems_vectors", os.path.join(HERE, "..", "listitems", "make_vectors.py"))
items = importlib.util.module_from_spec(_source)
_source.loader.exec_module(items)

DAY0 = datetime.date(1840, 12, 31)
EPOCH = datetime.datetime(1970, 1, 1)


def text(s):
    return items.enc_text7(s.encode("ascii"), False)


def raw(b):
    return items.header(len(b), 1) + b


NULL = items.header(0, 1)          # the empty item: SQL null
EMPTY_STRING = raw(b"\x00")        # the server's empty string


def decimal_item(mantissa, exp):
    return items.enc_decimal_text(str(mantissa), exp)


def day_cell(n):
    return "D:" + (DAY0 + datetime.timedelta(days=n)).isoformat()


def time_text(seconds, micros):
    out = "%02d:%02d:%02d" % (seconds // 3600, seconds % 3600 // 60, seconds % 60)
    return out + (".%06d" % micros if micros else "")


def time_cell(seconds):
    return "T:" + time_text(seconds, 0)


def decimal_time_cell(mantissa, exp):
    # Seconds and microseconds of mantissa * 10^exp; digits past the sixth
    # after the point are dropped.
    value = decimal.Decimal(mantissa).scaleb(exp)
    seconds = int(value)
    micros = int((value - seconds) * 1000000)
    return "T:" + time_text(seconds, micros)


def stamp(t):
    """The marked form of t microseconds since 1970 and its expected cell."""
    moment = EPOCH + datetime.timedelta(microseconds=t)
    out = "%04d-%02d-%02d %02d:%02d:%02d" % (moment.year, moment.month, moment.day,
                                             moment.hour, moment.minute, moment.second)
    if moment.microsecond:
        out += ".%06d" % moment.microsecond
    return items.enc_int(t + (1 << 60) if t >= 0 else t), "S:" + out


def block(name, types, rows, tail=b"", state=None):
    """rows: lists of (item bytes, expected cell)."""
    data = b""
    ends = []
    for row in rows:
        for item, _ in row:
            data += item
            ends.append(len(data))
    data += tail
    cells = ";".join("|".join(cell for _, cell in row) for row in rows)
    return "\t".join(["block", name, ",".join(map(str, types)), ",".join(map(str, ends)),
                      cells, state or "end", data.hex().upper()])


def fast(name, types, slots, per_row, rows):
    """rows: (slot items, expected cells in column order)."""
    data = b""
    for slot_items, _ in rows:
        payload = b"".join(slot_items)
        data += items.header(len(payload), 1) + payload
    cells = ";".join("|".join(cells) for _, cells in rows)
    return "\t".join(["fast", name, ",".join(map(str, types)), ",".join(map(str, slots)),
                      str(per_row), cells, data.hex().upper()])


def main():
    lines = []
    # Columns (integer, varchar, double), two rows in 26 bytes.
    two_rows = [
        [(items.enc_int(1234), "i:1234"), (text("ab"), "s:ab"), (items.enc_double(2.5, False), "f:2.5")],
        [(items.enc_int(-5), "i:-5"), (EMPTY_STRING, "s:"), (NULL, "n:")],
    ]
    line = block("two_rows", [4, 12, 8], two_rows)
    assert len(bytes.fromhex(line.split("\t")[-1])) == 26, line
    lines.append(line)
    # The same block cut after the first two items of the second row.
    lines.append(block("cut_inside_row", [4, 12, 8], [two_rows[0]],
                       tail=items.enc_int(-5) + EMPTY_STRING, state="partial"))
    # An item whose length runs past the end of the block.
    lines.append(block("item_past_end", [4, 12, 8], [two_rows[0]],
                       tail=items.enc_int(7) + bytes([9, 1]) + b"ab", state="!1002"))
    # Items of the 16-bit and 32-bit header forms; kept apart from the fuzz
    # seeds, whose replay tries every prefix.
    long_text = "x" * 300
    long_bytes = bytes(range(256)) * 260
    long_lines = [block("header_forms", [12, -3], [
        [(text(long_text), "s:" + long_text), (raw(long_bytes), "b:" + long_bytes.hex().upper())],
    ])]
    # Conversions by SQL type: a double read as an integer is rounded, a lone
    # zero byte is the empty string (as bytes or as text), binary columns
    # give bytes.
    lines.append(block("conversions", [4, 5, -6, -5, -3, -2, 12, 1], [
        [(items.enc_double(2.5, False), "i:3"), (items.enc_double(-2.5, False), "i:-3"), (text("12"), "i:12"),
         (decimal_item(1999, -3), "i:2"), (raw(b"\x00"), "b:"), (text("hi"), "b:6869"),
         (EMPTY_STRING, "s:"), (EMPTY_STRING, "s:")],
        [(NULL, "n:"), (NULL, "n:"), (NULL, "n:"), (NULL, "n:"), (NULL, "n:"), (NULL, "n:"), (NULL, "n:"),
         (text("z"), "s:z")],
    ]))
    # Dates, times and time stamps against datetime.
    day_rows = []
    for n, seconds, t in [(47117, 0, 0), (1, 3723, 1), (0, 86399, -1), (21914, 45296, 1704067200000000),
                          (2980013, 1, 253402300799999999), (-1, 59, -62135596800000000)]:
        item, cell = stamp(t)
        day_rows.append([(items.enc_int(n), day_cell(n)), (items.enc_int(seconds), time_cell(seconds)), (item, cell),
                         (text("2024-02-29 12:00:00"), "S:2024-02-29 12:00:00")])
    day_rows.append([(NULL, "n:"), (NULL, "n:"), (NULL, "n:"), (NULL, "n:")])
    day_rows.append([(text("x"), "s:x"), (items.enc_double(1.5, False), "f:1.5"), (text("y"), "s:y"), (items.enc_int(3), "i:3")])
    lines.append(block("dates", [1091, 1092, 1093, 11], day_rows))
    # Times of day as decimal seconds: six digits after the point, fewer,
    # more (cut), none, no whole seconds, and a negative one (kept as it is).
    times = [(3723123456, -6), (37231, -1), (37231234567, -7), (5, -6), (3723, 0), (62, 1),
             (12, -20)]
    rows = [[(decimal_item(m, e), decimal_time_cell(m, e))] for m, e in times]
    rows.append([(decimal_item(-5, -1), "x:-5e-1")])
    lines.append(block("decimal_times", [1092], rows))
    # Fast select: columns read slots 3 and 1 of three; a row whose payload
    # stops after one slot leaves column 0 absent; an empty payload gives a
    # row without columns.
    lines.append(fast("fast_select", [12, 4], [3, 1], 3, [
        ([items.enc_int(10), text("mid"), text("last")], ["s:last", "i:10"]),
        ([items.enc_int(11)], ["n:", "i:11"]),
        ([], []),
    ]))
    for name, content in [("blocks.tsv", lines), ("long_blocks.tsv", long_lines)]:
        with open(os.path.join(HERE, name), "w") as f:
            f.write("# made by make_vectors.py\n")
            for line in content:
                f.write(line + "\n")


if __name__ == "__main__":
    main()

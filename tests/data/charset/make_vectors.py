#!/usr/bin/python3
"""Writes the known-answer vectors of the text and date conversions, using
Python's codecs, datetime and base64 as the reference.

Run from anywhere: /usr/bin/python3 make_vectors.py  (writes beside itself).
"""
import base64
import datetime
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

# Server character set number -> Python codec of the platform locale's
# character set (the wide conversion); None where the locale is "unknown".
WIDE = {
    1: "latin_1",      # en_US
    3: "latin_1", 4: "iso8859_2", 7: "iso8859_5", 8: "iso8859_6", 9: "iso8859_7",
    10: "iso8859_8", 11: "iso8859_9", 15: "iso8859_13", 16: "iso8859_14", 17: "iso8859_15",
    19: "iso8859_6", 20: "iso8859_5", 21: "iso8859_7", 22: "iso8859_8",
    23: "tis_620",     # th_TH
    24: "latin_1", 25: "iso8859_2", 28: "iso8859_9", 30: "iso8859_13", 31: "iso8859_14",
    32: "iso8859_15",
    35: "tis_620",     # th_TH
    37: "cp1251",      # bg_BG
    41: "cp1255",      # yi_US
}

# Server character set number -> Python codec of its iconv code set.
UTF16 = {
    1: "ascii",
    3: "iso8859_1", 4: "iso8859_2", 5: "iso8859_3", 6: "iso8859_4", 7: "iso8859_5",
    8: "iso8859_6", 9: "iso8859_7", 10: "iso8859_8", 11: "iso8859_9", 12: "iso8859_10",
    13: "iso8859_11", 15: "iso8859_13", 16: "iso8859_14", 17: "iso8859_15", 18: "iso8859_16",
    19: "iso8859_6", 20: "iso8859_5", 21: "iso8859_7", 22: "iso8859_8",
    24: "iso8859_1", 25: "iso8859_2", 26: "iso8859_3", 27: "iso8859_4", 28: "iso8859_9",
    29: "iso8859_10", 30: "iso8859_13", 31: "iso8859_14", 32: "iso8859_15", 33: "iso8859_16",
    34: "cp866", 35: "cp874",
    36: "cp1250", 37: "cp1251", 38: "cp1252", 39: "cp1253", 40: "cp1254", 41: "cp1255",
    42: "cp1256", 43: "cp1257", 44: "cp1258",
}


def decode_table(codec):
    """Each byte value decoded on its own; None where the codec has no character."""
    table = []
    for b in range(256):
        try:
            table.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            table.append(None)
    return table


def wide_table(codec):
    table = decode_table(codec)
    if codec == "tis_620":
        # Python gives 0x80-0x9F the C1 controls; the TIS-620 standard and the
        # platform's th_TH locale leave them undefined.
        table[0x80:0xA0] = [None] * 0x20
    return table


def write_codepages():
    with open(os.path.join(HERE, "codepages.txt"), "w") as f:
        f.write("# kind locale then 256 units, one per byte value; '-' = no character\n")
        for kind, mapping, make in (("wide", WIDE, wide_table), ("utf16", UTF16, decode_table)):
            for locale, codec in sorted(mapping.items()):
                units = ["-" if u is None else "%X" % u for u in make(codec)]
                f.write("%s %d %s\n" % (kind, locale, " ".join(units)))


DAY0 = datetime.date(1840, 12, 31)
EPOCH = datetime.datetime(1970, 1, 1)


def write_dates():
    rng = random.Random(1841)
    days = [0, 1, -1, 21914, 47117, 66840, 94963, 2980013, -672045, 59, 60, 424, 58439,
            -672045 + 59, 21974, 57888]
    days += [rng.randint(-672045, 2980013) for _ in range(200)]
    times = [(0, 0), (45296, 0), (45296, 500000), (90000, 0), (86399, 999999), (3723, 1),
             (360000, 0), (359999, 123456)]
    stamps = [0, 1, 1234567, -1, -86400000000, -86400000001, 1704067200000000,
              -62135596800000000, 253402300799999999]
    stamps += [rng.randint(-62135596800000000, 253402300799999999) for _ in range(200)]
    with open(os.path.join(HERE, "dates.txt"), "w") as f:
        f.write("# day <number> <text> | time <seconds> <micros> <text> | stamp <value> <text>\n")
        for n in days:
            f.write("day %d %s\n" % (n, (DAY0 + datetime.timedelta(days=n)).isoformat()))
        for seconds, micros in times:
            span = datetime.timedelta(seconds=seconds)
            hours = span.days * 24 + span.seconds // 3600
            text = "%02d:%02d:%02d" % (hours, span.seconds % 3600 // 60, span.seconds % 60)
            if micros:
                text += ".%06d" % micros
            f.write("time %d %d %s\n" % (seconds, micros, text))
        for t in stamps:
            moment = EPOCH + datetime.timedelta(microseconds=t)
            text = "%04d-%02d-%02d %02d:%02d:%02d" % (moment.year, moment.month, moment.day,
                                                     moment.hour, moment.minute, moment.second)
            if moment.microsecond:
                text += ".%06d" % moment.microsecond
            # Not-negative counts travel with bit 60 set; negative ones as they are.
            value = t + (1 << 60) if t >= 0 else t
            f.write("stamp %d %s\n" % (value, text))


ALPHABET = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")


def reference_base64(text):
    """Decodes the characters before the first '=' or foreign character."""
    data = bytearray()
    for c in text.encode("ascii"):
        if c not in ALPHABET:
            break
        data.append(c)
    if len(data) % 4 == 1:
        data = data[:-1]
    data += b"=" * (-len(data) % 4)
    return base64.b64decode(bytes(data), validate=True)


def write_base64():
    rng = random.Random(64)
    inputs = ["", "TWFu", "TWE=", "TWE", "TQ==", "TQ", "T", "=TWFu", "TWFu!xyz", "TWFuTWE=junk",
              "TW Fu", "TWFu\nTWFu", "////", "++++", "AAAA", "TWFuT"]
    for _ in range(40):
        raw = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
        inputs.append(base64.b64encode(raw).decode())
        inputs.append(base64.b64encode(raw).decode().rstrip("="))
    with open(os.path.join(HERE, "base64.txt"), "w") as f:
        f.write("# input as hex <TAB> decoded bytes as hex ('.' for none)\n")
        for text in inputs:
            out = reference_base64(text)
            f.write("%s\t%s\n" % (text.encode().hex() or ".", out.hex() or "."))


def write_utf8():
    texts = ["", "ab", "caf\u00e9", "\u20ac100", "\u65e5\u672c\u8a9e", "\U0001F600",
             "a\U00010000b\U0010FFFFc", "\u007f\u0080\u07ff\u0800\uffff", "\ud7ff\ue000",
             "Z\u00fcrich \U0001D11E"]
    with open(os.path.join(HERE, "utf8.txt"), "w") as f:
        f.write("# UTF-8 as hex <TAB> its UTF-16 units as hex, comma-separated ('.' for none)\n")
        for text in texts:
            raw = text.encode("utf-8")
            units = text.encode("utf-16-le")
            words = [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)]
            f.write("%s\t%s\n" % (raw.hex() or ".", ",".join("%X" % w for w in words) or "."))


if __name__ == "__main__":
    write_codepages()
    write_dates()
    write_base64()
    write_utf8()

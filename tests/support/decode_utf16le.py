#!/usr/bin/python3
"""Reads a log file as UTF-16LE with Python's own codec and writes its text
as UTF-32LE, so that the log tests check the file with a decoder that is not
the one that wrote it. Fails on a byte-order mark, an odd byte count or any
ill-formed UTF-16.

Usage: decode_utf16le.py LOGFILE OUTFILE
"""
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data.startswith(b"\xff\xfe"):
        sys.exit("unexpected byte-order mark")
    text = data.decode("utf-16-le", errors="strict")
    with open(sys.argv[2], "wb") as f:
        f.write(text.encode("utf-32-le"))


if __name__ == "__main__":
    main()

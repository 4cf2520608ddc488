#!/usr/bin/python3
"""Writes the system's message texts for the error numbers the device tests
meet (refused connect, reset by peer, broken pipe, and the resolver's -2),
one "number<TAB>text" line each, as Python's os.strerror gives them.

Usage: errno_texts.py > errno_texts.txt
"""
import errno
import os

for number in (errno.ECONNREFUSED, errno.ECONNRESET, errno.EPIPE, -2):
    print("%d\t%s" % (number, os.strerror(number)))

#!/usr/bin/python3
"""Writes the system's message texts the device tests meet, one
"number<TAB>text" line each.

Usage: errno_texts.py > errno_texts.txt
         the error numbers (refused connect, reset by peer, broken pipe, and
         the number -2) as Python's os.strerror gives them;
       errno_texts.py gai > gai_texts.txt
         the resolver's codes (no such name, temporary failure) as the C
         library's gai_strerror gives them, called through ctypes.
"""
import ctypes
import errno
import os
import socket
import sys

if sys.argv[1:] == ["gai"]:
    gai_strerror = ctypes.CDLL(None).gai_strerror
    gai_strerror.restype = ctypes.c_char_p
    gai_strerror.argtypes = [ctypes.c_int]
    for code in (socket.EAI_NONAME, socket.EAI_AGAIN):
        print("%d\t%s" % (code, gai_strerror(code).decode()))
else:
    for number in (errno.ECONNREFUSED, errno.ECONNRESET, errno.EPIPE, -2):
        print("%d\t%s" % (number, os.strerror(number)))

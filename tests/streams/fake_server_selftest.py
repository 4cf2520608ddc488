#!/usr/bin/python3
"""Checks the fake server itself, talking to it with plain sockets: that it
passes a correct exchange, fails a wrong one with the step and a dump, never
prints a login's credentials, frames pieces and truncated bodies, answers the
load tests' echo and plays the connecting role as the README says.
Run: python3 fake_server_selftest.py
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support')
sys.path.insert(0, SUPPORT)
import listcodec  # noqa: E402

HEADER = struct.Struct('<iiIH')


def message(seq, typ, items=(), stmt=0):
    body = listcodec.encode(list(items))
    return HEADER.pack(len(body), seq, stmt, typ) + body


def letters(t):
    return ord(t[0]) | ord(t[1]) << 8


class FakeServer:
    def __init__(self, steps, *extra):
        self.dir = tempfile.TemporaryDirectory()
        script = os.path.join(self.dir.name, 'script.json')
        with open(script, 'w') as f:
            json.dump(steps, f)
        self.proc = subprocess.Popen([sys.executable, os.path.join(SUPPORT, 'fake_server.py'), '--script', script,
                                      '--timeout', '3'] + list(extra),
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        self.port = int(first.split()[1]) if first.startswith('PORT ') else None

    def connect(self):
        return socket.create_connection(('127.0.0.1', self.port), timeout=5)

    def verdict(self):
        out = self.proc.stdout.read()
        self.proc.wait(timeout=10)
        self.dir.cleanup()
        return self.proc.returncode, out


def recv_exactly(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class FakeServerTest(unittest.TestCase):
    def test_correct_exchange_passes(self):
        server = FakeServer([{'op': 'expect', 'type': 'PQ', 'seq': 1, 'items': [['str', 'abc'], ['any']]},
                             {'op': 'reply', 'status': 0xCA00, 'items': [['int', 5]]}])
        with server.connect() as s:
            s.sendall(message(1, letters('PQ'), [['str', 'abc'], ['int', 7]]))
            reply = recv_exactly(s, HEADER.size + 3)
        self.assertEqual(HEADER.unpack(reply[:HEADER.size]), (3, 1, 0, 0xCA00))
        self.assertEqual(listcodec.decode(reply[HEADER.size:]), [['int', 5]])
        self.assertEqual(server.verdict(), (0, 'PASS\n'))

    def test_mismatch_names_the_step_and_dumps_what_arrived(self):
        server = FakeServer([{'op': 'expect', 'seq': 1}, {'op': 'expect', 'seq': 3, 'items': [['int', 1]]}])
        with server.connect() as s:
            s.sendall(message(1, 0) + message(5, 0, [['int', 2]]))
            time.sleep(0.2)
        code, out = server.verdict()
        self.assertEqual(code, 1)
        self.assertIn('FAIL step 1 (expect): sequence number 5, expected 3; item 0 is 030402, expected 030401', out)
        self.assertIn('  0000:  03 00 00 00 05 00 00 00', out)

    def test_login_credentials_are_never_printed(self):
        server = FakeServer([{'op': 'expect', 'type': 'CN', 'items': [['str', 'USER'], ['str', 'x'], ['str', 'y']]}])
        with server.connect() as s:
            s.sendall(message(1, letters('CN'), [['str', 'USER'], ['str', 'alice'], ['str', 'Sesame42']]))
            time.sleep(0.2)
        code, out = server.verdict()
        self.assertEqual(code, 1)
        self.assertNotIn('alice', out)
        self.assertNotIn('Sesame', out)
        self.assertNotIn('53 65 73', out)
        self.assertIn('item 2 (a credential, not shown) differs', out)

    def test_pieces_truncation_and_length_override(self):
        server = FakeServer([{'op': 'expect'}, {'op': 'reply', 'status': 0, 'fill': 5, 'pieces': [2, 3], 'stmt': 9},
                             {'op': 'expect'}, {'op': 'reply', 'status': 0, 'length': -5},
                             {'op': 'expect'}, {'op': 'reply', 'status': 0, 'fill': 10, 'truncate': 4}])
        with server.connect() as s:
            s.sendall(message(1, 0))
            first = recv_exactly(s, 2 * HEADER.size + 5)
            self.assertEqual(HEADER.unpack(first[:14]), (2, 1, 0x80000009, 0))
            self.assertEqual(first[14:16], bytes([1, 8]))
            self.assertEqual(HEADER.unpack(first[16:30]), (3, 1, 9, 0))
            s.sendall(message(3, 0))
            self.assertEqual(HEADER.unpack(recv_exactly(s, 14))[0], -5)
            s.sendall(message(5, 0))
            cut = recv_exactly(s, 100)
            self.assertEqual(len(cut), 14 + 4)
            self.assertEqual(HEADER.unpack(cut[:14])[0], 10)
        self.assertEqual(server.verdict()[0], 0)

    def test_connecting_role_sends_the_passphrase_header(self):
        listener = socket.socket()
        listener.bind(('127.0.0.1', 0))
        listener.listen(1)
        server = FakeServer([{'op': 'passphrase', 'hex': '3132333435363738'}, {'op': 'expect_eof'}],
                            '--connect', '127.0.0.1:%d' % listener.getsockname()[1])
        conn, _ = listener.accept()
        self.assertEqual(recv_exactly(conn, 14), bytes(4) + b'12345678' + bytes(2))
        conn.close()
        listener.close()
        self.assertEqual(server.verdict()[0], 0)

    def test_echo_answers_new_objects_and_native_requests_and_checks_sequence(self):
        server = FakeServer([{'op': 'echo', 'count': 3, 'first_oref': 7}])
        with server.connect() as s:
            s.sendall(message(1, letters('Y9'), [['int', 1], ['str', '%Net.Remote.Object']]))
            reply = recv_exactly(s, HEADER.size + 4)
            self.assertEqual(HEADER.unpack(reply[:14]), (4, 1, 0, 0))
            self.assertEqual(listcodec.decode(reply[14:]), [['wstr', '7']])
            s.sendall(message(3, 0xC240 + 8, [['str', 'fn'], ['int', 2]]))
            reply = recv_exactly(s, HEADER.size + 7)
            self.assertEqual(HEADER.unpack(reply[:14]), (7, 3, 0, 0xCA00))
            self.assertEqual(listcodec.decode(reply[14:]), [['str', 'fn'], ['int', 2]])
            s.sendall(message(3, 0xC240 + 8))  # a repeated sequence number
            time.sleep(0.2)
        code, out = server.verdict()
        self.assertEqual(code, 1)
        self.assertIn('FAIL step 0 (echo): message 2: sequence number 3 after 3', out)


if __name__ == '__main__':
    unittest.main()

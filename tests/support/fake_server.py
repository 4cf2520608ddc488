#!/usr/bin/python3
"""Scripted fake server: speaks the protocol's real bytes over a real socket.

Listens on 127.0.0.1 port 0 (or connects to --connect HOST:PORT, to play the
server's side against the gateway), optionally under TLS, and runs a script
of steps (a JSON list, see README.md) against one connection at a time. It
prints "PORT <n>" (or "CONNECTED") when ready, then, at the end, "PASS" or
"FAIL step <i> (<op>): <reason>" followed by a hex dump of what arrived.
Exit status 0 for PASS, 1 for FAIL, 2 for a bad script.

Python 3 standard library only; the list items come from listcodec.py.
"""
import argparse
import json
import os
import socket
import ssl
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listcodec  # noqa: E402

HEADER = struct.Struct('<iiIH')  # length, sequence, statement id, type/status
HIGH_BIT = 0x80000000
# Item positions of credentials in request bodies, by message type: the
# login's user name and password. Their bytes are never printed.
CREDENTIAL_ITEMS = {'CN': (1, 2)}


class Failure(Exception):
    def __init__(self, reason, data=b'', masked=()):
        super().__init__(reason)
        self.reason, self.data, self.masked = reason, data, masked


class ScriptError(Exception):
    pass


def type_code(value):
    """A message type as its 16-bit number: two letters (first letter in
    the low byte) or a number."""
    if isinstance(value, str):
        if len(value) != 2:
            raise ScriptError('a message type has two letters: %r' % value)
        return ord(value[0]) | ord(value[1]) << 8
    return int(value) & 0xFFFF


def type_name(code):
    lo, hi = code & 0xFF, code >> 8
    if 0x30 <= lo < 0x7F and 0x30 <= hi < 0x7F:
        return '"%s%s" (%d)' % (chr(lo), chr(hi), code)
    return '0x%04X' % code


def hexdump(data, masked=()):
    """Offset, hex bytes and characters, 16 bytes a line; bytes inside a
    masked (offset, length) range show as ** and *."""
    hidden = set()
    for off, n in masked:
        hidden.update(range(off, off + n))
    lines = []
    for row in range(0, len(data), 16):
        chunk = data[row:row + 16]
        hx = ' '.join('**' if row + i in hidden else '%02X' % b for i, b in enumerate(chunk))
        tx = ''.join('*' if row + i in hidden else chr(b) if 32 <= b < 127 else '.'
                     for i, b in enumerate(chunk))
        lines.append('  %04X:  %-47s  %s' % (row, hx, tx))
    return '\n'.join(lines)


def credential_ranges(type_code_value, body):
    letters = chr(type_code_value & 0xFF) + chr(type_code_value >> 8)
    wanted = CREDENTIAL_ITEMS.get(letters, ())
    if not wanted:
        return ()
    try:
        items = listcodec.split(body)
    except listcodec.ListError:
        return ((0, len(body)),)  # cannot tell where they are: hide it all
    return tuple((items[i][0], len(items[i][1])) for i in wanted if i < len(items))


def body_of(step):
    if 'items' in step:
        return listcodec.encode(step['items'])
    if 'hex' in step:
        return bytes.fromhex(step['hex'])
    if 'fill' in step:
        return listcodec.fill_bytes(int(step['fill']))
    return b''


class Conversation:
    def __init__(self, sock, default_timeout):
        self.sock = sock
        self.timeout = default_timeout
        self.last_seq = 0
        self.received = b''  # everything read so far, for the dump

    def recv_exactly(self, n, timeout):
        data = b''
        deadline = time.monotonic() + timeout
        while len(data) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure('timed out after %.1f s waiting for %d bytes, got %d' % (timeout, n, len(data)),
                              data)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(min(n - len(data), 1 << 20))
            except socket.timeout:
                continue
            except (ConnectionError, ssl.SSLError) as e:
                raise Failure('connection failed while %d of %d bytes were read: %s' % (len(data), n, e), data)
            if not chunk:
                raise Failure('the peer closed the connection after %d of %d bytes' % (len(data), n), data)
            data += chunk
            self.received += chunk
        return data

    def send(self, data):
        self.sock.sendall(data)

    # ---- steps

    def step_expect(self, step):
        timeout = float(step.get('timeout', self.timeout))
        raw = self.recv_exactly(HEADER.size, timeout)
        length, seq, stmt, typ = HEADER.unpack(raw)
        if length < 0 or length > int(step.get('max_length', 64 << 20)):
            raise Failure('implausible body length %d' % length, raw)
        try:
            body = self.recv_exactly(length, timeout)
        except Failure as f:
            # A body cut short cannot be split into items: hide all of it
            # when its message may carry credentials.
            letters = chr(typ & 0xFF) + chr(typ >> 8)
            if letters in CREDENTIAL_ITEMS or step.get('mask_items'):
                f.data, f.masked = raw + f.data, ((HEADER.size, len(f.data)),)
            else:
                f.data = raw + f.data
            raise
        masked = tuple((HEADER.size + o, n) for o, n in credential_ranges(typ, body))
        masked += tuple((HEADER.size + o, n) for o, n in step.get('mask', ()))
        if step.get('mask_items'):
            try:
                items = listcodec.split(body)
                masked += tuple((HEADER.size + items[i][0], len(items[i][1]))
                                for i in step['mask_items'] if i < len(items))
            except listcodec.ListError:
                masked += ((HEADER.size, len(body)),)
        whole = raw + body
        self.last_seq = seq
        problems = []
        if 'sysio' in step:
            step = dict(step, type=(0xC240 + int(step['sysio'])) & 0xFFFF)
        if 'type' in step and type_code(step['type']) != typ:
            problems.append('type %s, expected %s' % (type_name(typ), type_name(type_code(step['type']))))
        if 'seq' in step and int(step['seq']) != seq:
            problems.append('sequence number %d, expected %d' % (seq, int(step['seq'])))
        if 'stmt' in step and int(step['stmt']) != stmt:
            problems.append('statement id %d, expected %d' % (stmt, int(step['stmt'])))
        if 'length' in step and int(step['length']) != length:
            problems.append('body length %d, expected %d' % (length, int(step['length'])))
        if 'hex' in step and bytes.fromhex(step['hex']) != body:
            problems.append('body differs from %s' % step['hex'].upper())
        if 'items' in step:
            letters = chr(typ & 0xFF) + chr(typ >> 8)
            hidden = set(CREDENTIAL_ITEMS.get(letters, ())) | set(step.get('mask_items', ()))
            problems += self.match_items(step['items'], body, hidden)
        if problems:
            raise Failure('; '.join(problems), whole, masked)

    @staticmethod
    def match_items(expected, body, hidden=()):
        """Problems of `body` against the expected items; the bytes of the
        items at the `hidden` positions are never shown."""
        try:
            got = listcodec.split(body)
        except listcodec.ListError as e:
            return ['body is not a list: %s' % e]
        problems = []
        if len(got) != len(expected):
            problems.append('%d items, expected %d' % (len(got), len(expected)))
        for i, (desc, found) in enumerate(zip(expected, got)):
            if desc[0] == 'any':
                continue
            want = listcodec.encode_one(desc)
            if want != found[1]:
                if i in hidden:
                    problems.append('item %d (a credential, not shown) differs' % i)
                else:
                    problems.append('item %d is %s, expected %s (%s)' % (i, found[1].hex().upper(),
                                                                         want.hex().upper(), json.dumps(desc)))
        return problems

    def step_send(self, step, default_seq):
        seq = int(step.get('seq', default_seq))
        if 'status' in step:
            typ = int(step['status']) & 0xFFFF
        else:
            typ = type_code(step.get('type', 0))
        stmt = int(step.get('stmt', 0)) & 0x7FFFFFFF
        body = body_of(step)
        pieces = step.get('pieces')
        if pieces:
            if sum(pieces) != len(body):
                raise ScriptError('pieces %r do not add up to the body of %d bytes' % (pieces, len(body)))
            data, at = b'', 0
            for i, n in enumerate(pieces):
                more = HIGH_BIT if i + 1 < len(pieces) else 0
                data += HEADER.pack(n, seq, stmt | more, typ) + body[at:at + n]
                at += n
        else:
            length = int(step.get('length', len(body)))
            data = HEADER.pack(length, seq, stmt | (HIGH_BIT if step.get('more') else 0), typ) + body
        if 'truncate' in step:  # the body cut short: header and n body bytes, then close
            data = data[:HEADER.size + int(step['truncate'])]
            self.send(data)
            return 'close'
        if 'close_after' in step:  # n bytes of the message, then close
            self.send(data[:int(step['close_after'])])
            return 'close'
        self.send(data)
        return None

    def step_echo(self, step):
        """Answers `count` messages in the order they come: a "Y9" with the
        next object reference (from `first_oref`, default 1), a native
        request with its own body and the success status. Sequence numbers
        must be odd and rise from message to message."""
        timeout = float(step.get('timeout', self.timeout))
        next_oref = int(step.get('first_oref', 1))
        for i in range(int(step['count'])):
            raw = self.recv_exactly(HEADER.size, timeout)
            length, seq, _, typ = HEADER.unpack(raw)
            if length < 0 or length > (1 << 20):
                raise Failure('message %d: implausible body length %d' % (i, length), raw)
            body = self.recv_exactly(length, timeout)
            self.received = b''  # a long run: keep only the current message for the dump
            if seq % 2 == 0 or seq <= self.last_seq:
                raise Failure('message %d: sequence number %d after %d' % (i, seq, self.last_seq), raw + body)
            self.last_seq = seq
            if typ == type_code('Y9'):
                reply, status = listcodec.encode([['wstr', str(next_oref)]]), 0
                next_oref += 1
            elif 0xC241 <= typ <= 0xC240 + 30:
                reply, status = body, 0xCA00
            else:
                raise Failure('message %d: type %s is neither "Y9" nor native' % (i, type_name(typ)), raw + body)
            self.send(HEADER.pack(len(reply), seq, 0, status) + reply)

    def step_passphrase(self, step):
        phrase = bytes.fromhex(step['hex'])
        if len(phrase) != 8:
            raise ScriptError('a passphrase has 8 bytes')
        self.send(struct.pack('<i', 0) + phrase + struct.pack('<H', type_code(step.get('type', 0))))

    def step_expect_eof(self, step):
        timeout = float(step.get('timeout', self.timeout))
        deadline = time.monotonic() + timeout
        extra = b''
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure('the connection is still open after %.1f s' % timeout, extra)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except (ConnectionError, ssl.SSLError):
                chunk = b''
            if not chunk:
                if extra:
                    raise Failure('%d bytes arrived before the end of the stream' % len(extra), extra)
                return
            extra += chunk

    def step_shm_handover(self, step, shm_listener):
        """The client moves to the shared-memory stand-in: accept its
        connection on the Unix socket, check its first line and go on there."""
        if shm_listener is None:
            raise ScriptError('shm_handover needs --shm-socket')
        shm_listener.settimeout(float(step.get('timeout', self.timeout)))
        try:
            channel, _ = shm_listener.accept()
        except socket.timeout:
            raise Failure('the client did not move to shared memory')
        line = b''
        while not line.endswith(b'\n') and len(line) < 512:
            channel.settimeout(self.timeout)
            chunk = channel.recv(1)
            if not chunk:
                break
            line += chunk
        fields = dict(f.split('=', 1) for f in line.decode('latin-1').split() if '=' in f)
        problems = []
        for key in ('job', 'name'):
            if key in step and str(step[key]) != fields.get(key):
                problems.append('%s %r, expected %r' % (key, fields.get(key), str(step[key])))
        close_socket(self.sock)  # the client leaves TCP
        self.sock = channel
        if problems:
            raise Failure('shared-memory channel: ' + '; '.join(problems), line)

    def step_close(self, step):
        if 'after_reading' in step:
            self.recv_exactly(int(step['after_reading']), float(step.get('timeout', self.timeout)))
        return 'close'


def close_socket(sock):
    try:
        if isinstance(sock, ssl.SSLSocket):
            sock.settimeout(1.0)  # a peer that never answers close_notify
            sock.unwrap()
    except (OSError, ValueError):
        pass
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def run(args, steps, out):
    server_ctx = client_ctx = None
    if args.tls_cert:
        server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_ctx.load_cert_chain(args.tls_cert, args.tls_key)
        if args.tls_ca:  # ask the client for a certificate
            server_ctx.load_verify_locations(args.tls_ca)
            server_ctx.verify_mode = ssl.CERT_REQUIRED
    if args.connect and args.tls_ca:
        client_ctx = ssl.create_default_context(cafile=args.tls_ca)
        client_ctx.check_hostname = False

    listener = None
    if args.connect:
        host, _, port = args.connect.rpartition(':')

        def next_connection():
            sock = socket.create_connection((host, int(port)), timeout=args.timeout)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return client_ctx.wrap_socket(sock) if client_ctx else sock
        conn_sock = next_connection()
        print('CONNECTED', file=out, flush=True)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(('127.0.0.1', 0))
        listener.listen(8)
        print('PORT %d' % listener.getsockname()[1], file=out, flush=True)

        def next_connection():
            listener.settimeout(args.timeout)
            sock, _ = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return server_ctx.wrap_socket(sock, server_side=True) if server_ctx else sock
        conn_sock = None

    shm_listener = None
    if args.shm_socket:  # the shared-memory stand-in library connects here
        shm_listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        shm_listener.bind(args.shm_socket)
        shm_listener.listen(2)

    conv = None
    index, step = -1, {}
    try:
        for index, step in enumerate(steps):
            op = step.get('op')
            if conv is None and op not in ('accept', 'sleep', 'silence'):
                conv = Conversation(conn_sock or next_connection(), args.timeout)
                conn_sock = None
            if op == 'accept':
                if conv is not None:
                    close_socket(conv.sock)
                conv = Conversation(next_connection(), args.timeout)
                continue
            if op in ('sleep', 'silence'):
                time.sleep(float(step.get('ms', 1000)) / 1000)
                continue
            if op == 'expect':
                conv.step_expect(step)
                result = None
            elif op == 'reply':
                result = conv.step_send(step, conv.last_seq)
            elif op in ('send', 'request'):
                if 'seq' not in step:
                    raise ScriptError('a send step names its sequence number')
                result = conv.step_send(step, 0)
            elif op == 'echo':
                conv.step_echo(step)
                result = None
            elif op == 'raw':
                conv.send(bytes.fromhex(step['hex']))
                result = None
            elif op == 'passphrase':
                conv.step_passphrase(step)
                result = None
            elif op == 'expect_eof':
                conv.step_expect_eof(step)
                result = 'closed'
            elif op == 'shm_handover':
                conv.step_shm_handover(step, shm_listener)
                result = None
            elif op == 'close':
                result = conv.step_close(step)
            else:
                raise ScriptError('unknown op %r' % (op,))
            if result in ('close', 'closed'):
                close_socket(conv.sock)
                conv = None
        print('PASS', file=out, flush=True)
        return 0
    except Failure as f:
        print('FAIL step %d (%s): %s' % (index, step.get('op'), f.reason), file=out)
        if f.data:
            print('what arrived in this step (%d bytes):' % len(f.data), file=out)
            print(hexdump(f.data, f.masked), file=out)
        out.flush()
        return 1
    except (OSError, ssl.SSLError) as e:
        print('FAIL step %d (%s): %s' % (index, step.get('op'), e), file=out, flush=True)
        return 1
    except (ScriptError, KeyError, ValueError, listcodec.ListError) as e:
        print('FAIL step %d (%s): bad script: %s' % (index, step.get('op'), e), file=out, flush=True)
        return 2
    finally:
        if conv is not None:
            close_socket(conv.sock)
        if listener is not None:
            listener.close()
        if shm_listener is not None:
            shm_listener.close()
            os.unlink(args.shm_socket)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--script', required=True, help='JSON file with the list of steps ("-" reads stdin)')
    p.add_argument('--connect', help='HOST:PORT to connect to instead of listening')
    p.add_argument('--tls-cert', help='serve TLS with this certificate chain (PEM)')
    p.add_argument('--tls-key', help='the certificate\'s key (PEM)')
    p.add_argument('--tls-ca', help='CA to check the peer against (client certificates when serving)')
    p.add_argument('--shm-socket', help='Unix socket path the shared-memory stand-in connects to')
    p.add_argument('--timeout', type=float, default=10.0, help='seconds each wait may take')
    args = p.parse_args()
    with (sys.stdin if args.script == '-' else open(args.script)) as f:
        steps = json.load(f)
    sys.exit(run(args, steps, sys.stdout))


if __name__ == '__main__':
    main()

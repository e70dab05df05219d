#!/usr/bin/env python3
"""Evaluates a script in a page of the program under test through WebKitGTK's remote inspector
(the program runs with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>) and prints its value as JSON.

usage: page_eval.py <port> <page file, e.g. index.html> <script> [seconds]

The script is an expression; a promise is waited for, up to the given seconds (default 60).
Exit 0 with the value printed, 2 when the page or the answer isn't there in time, 1 on a script
error (its text on stderr)."""
import base64, json, os, re, socket, struct, sys, time, urllib.request


def targets(port):
    page = urllib.request.urlopen(f'http://127.0.0.1:{port}/', timeout=5).read().decode('utf-8', 'replace')
    # Each row: the page's address, then the button that opens its socket.
    return re.findall(r'class="targeturl">([^<]*)</div>.*?(/socket/\d+/\d+/WebPage)', page)


class Socket:
    """A WebSocket client for text messages, enough for the inspector's protocol."""

    def __init__(self, port, path, deadline):
        self.deadline = deadline
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f'GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n'
                           f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
        head = b''
        while b'\r\n\r\n' not in head:
            head += self._recv(1)
        if b' 101 ' not in head.split(b'\r\n', 1)[0]:
            raise ConnectionError(head.decode('latin-1'))

    def _recv(self, n):
        out = b''
        while len(out) < n:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError('no answer in time')
            self.sock.settimeout(min(left, 5))
            try:
                chunk = self.sock.recv(n - len(out))
            except socket.timeout:
                continue
            if not chunk:
                raise ConnectionError('the inspector closed the socket')
            out += chunk
        return out

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack('>H', n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack('>Q', n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        parts = []
        while True:
            b0, b1 = self._recv(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack('>H', self._recv(2))[0]
            elif n == 127:
                n = struct.unpack('>Q', self._recv(8))[0]
            payload = self._recv(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError('the inspector closed the socket')
            if opcode in (0, 1, 2):
                parts.append(payload)
                if b0 & 0x80:
                    return b''.join(parts).decode('utf-8', 'replace')


def main():
    port, page_file, script = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    deadline = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) > 4 else 60)
    path = None
    while path is None:
        try:
            path = next((p for url, p in targets(port) if url.split('?')[0].endswith('/' + page_file)), None)
        except OSError:
            pass
        if path is None:
            if time.monotonic() > deadline:
                print(f'no page {page_file} on the inspector', file=sys.stderr)
                return 2
            time.sleep(0.05)
    ws = Socket(port, path, deadline)
    # The page's own target is announced first; messages for it go through the page's socket.
    target = None
    while target is None:
        msg = json.loads(ws.receive())
        if msg.get('method') == 'Target.targetCreated' and msg['params']['targetInfo'].get('type') == 'page':
            target = msg['params']['targetInfo']['targetId']
    # The value is always made a promise and awaited, so scripts may answer either.
    sent = 0

    def ask(method, params):
        nonlocal sent
        sent += 1
        ws.send(json.dumps({'id': sent, 'method': 'Target.sendMessageToTarget',
                            'params': {'targetId': target, 'message': json.dumps({'id': sent, 'method': method, 'params': params})}}))
        while True:
            msg = json.loads(ws.receive())
            if msg.get('method') != 'Target.dispatchMessageFromTarget':
                continue
            answer = json.loads(msg['params']['message'])
            if answer.get('id') == sent:
                return answer

    def failed(answer):
        result = answer.get('result', {})
        if 'error' in answer or result.get('wasThrown'):
            print(json.dumps(answer.get('error') or result.get('result')), file=sys.stderr)
            return True
        return False

    answer = ask('Runtime.evaluate', {'expression': f'Promise.resolve(({script}))', 'objectGroup': 'eval'})
    if failed(answer):
        return 1
    promise = answer['result']['result']['objectId']
    answer = ask('Runtime.awaitPromise', {'promiseObjectId': promise, 'returnByValue': True})
    if failed(answer):
        return 1
    print(json.dumps(answer['result']['result'].get('value')))
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except (TimeoutError, ConnectionError, OSError) as e:
        print(e, file=sys.stderr)
        sys.exit(2)

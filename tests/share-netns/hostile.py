#!/usr/bin/env python3
"""The hosts of the hostile network in tests/share-netns/hostile.sh, run inside its namespace.

  flood FROM COUNT            Hellos of COUNT made-up PCs from address FROM, over and over
  announce FROM ID NAME       one real PC's Hello from FROM, every second
  guess SERVER CODE A.B.C.X-Y one wrong pairing code from each address; prints what was answered
  trickle SERVER CODE A.B.C.X-Y STOP  a burst of wrong codes, one from each address, then one a
                              second from the next address in turn, until the file STOP exists
  slow SERVER A.B.C.X-Y N READY  N connections from each address, each sending a pairing body a
                              byte at a time; touches READY once all are sending
Every run ends by itself within a minute.
"""
import json
import os
import socket
import sys
import time

PORT = 47613
RAN_OUT = "That QR code has run out."
TOO_MANY = "Too many tries right now."


def hello(pc_id, name):
    return json.dumps({"ostrolune": 1, "id": pc_id, "name": name, "port": PORT}, separators=(",", ":")).encode()


def udp_from(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((address, 0))
    return s


def addresses(spec):
    base, span = spec.rsplit(".", 1)
    first, last = span.split("-")
    return [f"{base}.{n}" for n in range(int(first), int(last) + 1)]


def flood(source, count):
    s = udp_from(source)
    datagrams = [hello(f"fake{n:012d}", f"Fake {n}") for n in range(int(count))]
    end = time.monotonic() + 60
    while time.monotonic() < end:
        for d in datagrams:
            s.sendto(d, ("255.255.255.255", PORT))
        time.sleep(0.2)


def announce(source, pc_id, name):
    s = udp_from(source)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        s.sendto(hello(pc_id, name), ("255.255.255.255", PORT))
        time.sleep(1)


def request(server, source, body):
    host = server.split("//", 1)[1]
    ip, port = host.split(":")
    c = socket.create_connection((ip, int(port)), timeout=20, source_address=(source, 0))
    head = (f"POST /api/pair HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    c.sendall(head.encode() + body)
    answer = b""
    while True:
        piece = c.recv(4096)
        if not piece:
            break
        answer += piece
    c.close()
    return answer.decode(errors="replace")


def guess(server, code, spec):
    body = json.dumps({"code": code, "name": "guess"}).encode()
    compared = refused = other = 0
    for source in addresses(spec):
        answer = request(server, source, body)
        if RAN_OUT in answer:
            compared += 1
        elif TOO_MANY in answer:
            refused += 1
        else:
            other += 1
    print(f"compared {compared}, refused {refused}, other {other}")


def trickle(server, code, spec, stop):
    body = json.dumps({"code": code, "name": "guess"}).encode()
    pool = addresses(spec)
    for source in pool:
        request(server, source, body)
    end = time.monotonic() + 60
    n = 0
    while not os.path.exists(stop) and time.monotonic() < end:
        request(server, pool[n % len(pool)], body)
        n += 1
        time.sleep(1)
    print(f"{len(pool) + n} wrong codes")


def slow(server, spec, per_address, ready):
    host = server.split("//", 1)[1]
    ip, port = host.split(":")
    head = (f"POST /api/pair HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
            f"Content-Length: 4096\r\n\r\n{{").encode()
    held = []
    for source in addresses(spec):
        for _ in range(int(per_address)):
            c = socket.create_connection((ip, int(port)), timeout=10, source_address=(source, 0))
            c.sendall(head)
            held.append(c)
    open(ready, "w").close()
    end = time.monotonic() + 60
    while held and time.monotonic() < end:
        time.sleep(2)
        for c in list(held):
            try:
                c.sendall(b" ")
            except OSError:
                held.remove(c)
    print(f"{len(held)} still open")


if __name__ == "__main__":
    modes = {"flood": flood, "announce": announce, "guess": guess, "trickle": trickle, "slow": slow}
    modes[sys.argv[1]](*sys.argv[2:])

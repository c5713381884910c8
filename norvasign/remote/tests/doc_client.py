#!/usr/bin/env python3
"""A client written from docs/remote-methods.md alone, run against the echo
test server: proves that the document is enough to speak the protocol."""

import json
import socket
import struct
import subprocess
import sys
import zlib

COMPRESS_MORE_THAN = 1024


class Session:
    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.next_id = 1

    def close(self):
        self.sock.close()

    def send_message(self, text, compress=None):
        data = text.encode("utf-8") if isinstance(text, str) else text
        if compress is None:
            compress = len(data) > COMPRESS_MORE_THAN
        payload = zlib.compress(data) if compress else data
        self.sock.sendall(struct.pack(">IB", len(payload) + 1, 1 if compress else 0) + payload)

    def _read_exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def read_frame(self):
        """(flags, message) of the next frame, or None when the server closed."""
        head = self._read_exactly(5)
        if head is None:
            return None
        length, flags = struct.unpack(">IB", head)
        payload = self._read_exactly(length - 1)
        message = zlib.decompress(payload) if flags == 1 else payload
        return flags, json.loads(message.decode("utf-8"))

    def call(self, method, params=None):
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        self.next_id += 1
        if params is not None:
            request["params"] = params
        self.send_message(json.dumps(request, separators=(",", ":"), ensure_ascii=False))
        _, reply = self.read_frame()
        assert reply["id"] == request["id"], reply
        if "error" in reply:
            raise RpcError(reply["error"]["code"], reply["error"]["message"])
        return reply["result"]


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__(f"{code}: {message}")
        self.code = code


def expect(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok -", what)


def expect_error(session, code, method, params=None):
    try:
        session.call(method, params)
    except RpcError as error:
        expect(error.code == code, f"{method} {params!r:.40} gives {code}")
        return
    raise AssertionError(f"{method} gave no error")


def run(port):
    s = Session(port)
    expect(s.call("TEcho.Echo", {"AText": "olá\r\"x\""}) == "olá\r\"x\"", "named params")
    expect(s.call("TEcho.Join", ["a", "b"]) == "a|b", "positional params in declaration order")
    expect(s.call("techo.JOIN", {"ASecond": "2", "AFirst": "1"}) == "1|2", "names ignore ASCII case")

    # A reply of exactly 1024 bytes travels plain, 1025 compressed.
    overhead = len('{"jsonrpc":"2.0","id":99,"result":""}')
    for size, flags in ((1024, 0), (1025, 1)):
        text = "z" * (size - overhead)
        s.send_message(json.dumps({"jsonrpc": "2.0", "id": 99, "method": "TEcho.Echo",
                                   "params": [text]}, separators=(",", ":")))
        got_flags, reply = s.read_frame()
        expect(got_flags == flags and reply["result"] == text, f"{size}-byte reply has flags {flags}")
    s.send_message('{"jsonrpc":"2.0","id":5,"method":"TEcho.Echo","params":["tiny"]}', compress=True)
    expect(s.read_frame()[1]["result"] == "tiny", "server accepts a small compressed message")
    big = "é" * 100000
    expect(s.call("TEcho.Echo", [big]) == big, "large texts both ways")

    # Pipelining: replies in request order, the notification answered by nothing.
    s.send_message('{"jsonrpc":"2.0","id":"a","method":"TProbe.Count"}')
    s.send_message('{"jsonrpc":"2.0","method":"TProbe.Count"}')
    s.send_message('{"jsonrpc":"2.0","id":"b","method":"TProbe.Count"}')
    replies = [s.read_frame()[1] for _ in range(2)]
    expect([(r["id"], r["result"]) for r in replies] == [("a", "1"), ("b", "3")],
           "pipelined replies in order, notification run silently")

    expect_error(s, -32601, "TEcho.Nothing")
    expect_error(s, -32601, "TNothing.Echo", ["x"])
    expect_error(s, -32602, "TEcho.Join", ["only one"])
    expect_error(s, -32602, "TEcho.Echo", [1])
    s.send_message("{not json")
    expect(s.read_frame()[1]["error"]["code"] == -32700, "unreadable JSON gives -32700")
    s.send_message('{"jsonrpc":"1.0","id":3,"method":"TEcho.Echo"}')
    expect(s.read_frame()[1]["error"]["code"] == -32600, "not a request gives -32600")

    other = Session(port)
    expect(other.call("TProbe.Count") == "1", "a new connection is a new session")

    s.sock.sendall(struct.pack(">IB", 3, 7) + b"{}")
    _, reply = s.read_frame()
    expect(reply["id"] is None and reply["error"]["code"] == -32001, "broken frame gives -32001")
    expect(s.read_frame() is None, "and the server closes the connection")
    expect(other.call("TProbe.Count") == "2", "other sessions go on")
    other.close()

    v6 = None
    try:
        v6 = Session(port, "::1")
    except OSError:
        print("skip - no IPv6 loopback")
    if v6:
        expect(v6.call("TEcho.Echo", ["v6"]) == "v6", "IPv6 loopback")
        v6.close()


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        port = int(server.stdout.readline())
        run(port)
    finally:
        server.stdin.close()
        code = server.wait(timeout=20)
    if code != 0:
        raise SystemExit(f"server exited with {code}")


if __name__ == "__main__":
    main()

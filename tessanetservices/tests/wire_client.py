#!/usr/bin/env python3
"""A client written from tessanetservices/docs/http-interface.md alone, run against the
test server: checks the raw bytes of a few replies. The server offers the XML service
"shutdown-service" (operations isShutdownTime, echo, twoErrors, fail) and the plain
service "plain-service"."""

import socket
import subprocess
import sys
import zlib

EXPIRES = b"Sun, 11 Mar 1984 00:00:00 GMT"  # the tests run at UTC-3
DECLARATION = b'<?xml version="1.0" encoding="utf-8"?>'


class Reply:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(b" ")[1])
        self.fields = []
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            self.fields.append((name.lower(), value.strip()))

    def field(self, name):
        values = self.all(name)
        return values[0] if values else None

    def all(self, name):
        return [value for key, value in self.fields if key == name.lower()]


def request(port, method, path, fields=(), body=b"", host="127.0.0.1"):
    head = [f"{method} {path} HTTP/1.1".encode(), b"Host: test"]
    head += [f"{name}: {value}".encode() for name, value in fields]
    if body:
        head.append(f"Content-Length: {len(body)}".encode())
    with socket.create_connection((host, port), timeout=10) as sock:
        sock.sendall(b"\r\n".join(head) + b"\r\n\r\n" + body)
        raw = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:  # the server closes after every reply
                break
            raw += chunk
    return Reply(raw)


def expect(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok -", what)


def common_fields(reply, what):
    expect(reply.field(b"pyx-version") == b"1.0.1", f"{what}: pyx-version 1.0.1")
    expect(reply.field(b"connection") == b"close", f"{what}: Connection: close")
    expect(int(reply.field(b"content-length")) == len(reply.body), f"{what}: Content-Length")


def run(port):
    banner = request(port, "GET", "/")
    expect(banner.status_line == b"HTTP/1.1 200 OK", "banner status line")
    expect(banner.body == b"Tessaran Network Services Framework\r\nversion: 1.0.1", "banner bytes")
    expect(banner.field(b"content-type") is None, "banner without Content-Type")
    common_fields(banner, "banner")

    missing = request(port, "GET", "/Shutdown-Service/isShutdownTime")
    expect(missing.status == 404, "service names compare with case")
    expect(missing.body == "Serviço Não Encontrado!".encode("latin-1"), "404 body in ISO-8859-1")
    common_fields(missing, "404 of the daemon")

    plain = request(port, "POST", "/shutdown-service/ISSHUTDOWNTIME")
    expect(plain.status == 200, "operation found without regard to case")
    expect(plain.body == DECLARATION + b"<pyx-xml-resposta><isShutdownTime><![CDATA[-1]]>"
           b"</isShutdownTime></pyx-xml-resposta>", "reply document bytes")
    expect(plain.field(b"content-type") == b"text/xml; charset=utf-8", "XML content type")
    expect(plain.field(b"cache-control") == b"no-cache", "Cache-control")
    expect(plain.field(b"expires") == EXPIRES, "Expires")
    common_fields(plain, "XML reply")

    document = '<?xml version="1.0" encoding="windows-1252"?><pedido>ação</pedido>'.encode("cp1252")
    for accept in ("1", "2"):
        packed = request(port, "POST", "/shutdown-service/echo",
                         [("pyx-zlib-uncompressed-size", len(document)),
                          ("pyx-accept-zlib-data", accept)], zlib.compress(document))
        unpacked = request(port, "POST", "/shutdown-service/echo", body=document)
        inflated = zlib.decompress(packed.body)
        expect(packed.status == 200 and inflated == unpacked.body,
               f"compressed both ways at {accept}: inflated reply equals the plain one")
        expect(int(packed.field(b"pyx-zlib-uncompressed-size")) == len(inflated),
               f"compressed at {accept}: size field counts the inflated bytes")
        expect(packed.body == zlib.compress(unpacked.body, 1 if accept == "1" else 6),
               f"compressed at {accept}: zlib's own stream at that level")
        expect(packed.field(b"content-encoding") is None, f"compressed at {accept}: no Content-Encoding")
    expect("<text>ação</text>".encode() in unpacked.body, "request bytes read as windows-1252")

    errors = request(port, "POST", "/shutdown-service/twoErrors")
    expect(errors.status == 200, "errors leave the status")
    expect(errors.all(b"pyx-service-error") == [b"1", b"1"], "one pyx-service-error per error")
    expect(b"<erros><erro><codigo>7</codigo><msg><![CDATA[primeiro]]></msg></erro>"
           b"<erro><codigo>9</codigo><msg><![CDATA[segundo ]]]]><![CDATA[> fim]]></msg></erro></erros>"
           in errors.body, "error list in order, messages in CDATA")

    malformed = request(port, "POST", "/shutdown-service/echo", body=b"<!DOCTYPE a><a/>")
    expect(malformed.status == 400, "a DOCTYPE is a malformed request")
    expect(malformed.body == "XML de requisição mal-formado".encode("latin-1"), "400 body")
    expect(malformed.field(b"content-type") is None, "400 without Content-Type")
    expect(malformed.field(b"expires") == EXPIRES, "400 with Expires")

    unknown = request(port, "GET", "/shutdown-service/nada", [("pyx-accept-zlib-data", "2")])
    expect(unknown.status == 404, "unknown operation")
    expect(unknown.body == "Operação do serviço não encontrada!".encode("utf-8"), "404 text in UTF-8")
    expect(unknown.field(b"content-type") == b"text/xml; charset=utf-8", "404 of an XML service is text/xml")
    expect(unknown.field(b"pyx-zlib-uncompressed-size") is not None, "404 keeps the size field")

    failed = request(port, "GET", "/shutdown-service/fail")
    expect(failed.status == 200 and failed.body == b"<HTML><BODY><B>200 OK</B></BODY></HTML>",
           "a failed operation leaves the default page")

    text = request(port, "DELETE", "/plain-service/errors")
    expect(text.body == b"erro 7: primeiro\r\nerro 9: segundo\r\n", "plain service errors in the text")

    oversize = request(port, "POST", "/shutdown-service/echo", [("X-Fill", "a" * 70000)])
    expect(oversize.status == 431, "header past 64 KiB")
    common_fields(oversize, "431")

    try:
        v6 = request(port, "GET", "/", host="::1")
        expect(v6.status == 200, "IPv6 loopback")
    except OSError:
        print("skip - no IPv6 loopback")


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        port = int(server.stdout.readline())
        run(port)
    finally:
        server.stdin.close()
        server.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())

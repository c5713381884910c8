#!/usr/bin/env python3
"""A small update service and package server for Renovix's tests, on 127.0.0.1.

    update_service.py ROOT [CERTIFICATE KEY]

With a certificate and its key (PEM files) it speaks HTTPS. Prints "PORT n" once it listens on a port that the system chose, and ends when its
standard input closes. Files come from ROOT; the path says how they are served:

    POST /checarVersao         checks the multipart body part by part and answers
                               ROOT/versao.txt (status 500 without it); what
                               it received goes to ROOT/pedido.json; a body it
                               refuses gets status 400
    POST /erro/CODE/...        answers status CODE with an explaining body
    GET  /mox/PATH             ROOT/PATH with its length
    GET  /lento/PATH           the same in 16 KiB pieces, 20 ms apart
    GET  /parado/PATH          announces the length, sends one byte and stalls
    GET  /curto/PATH           announces more than it sends, then closes
    GET  /sem-tamanho/PATH     no length; the end of the body is the closed connection
    GET  /redir/N/PATH         N redirects, then /mox/PATH

Signatures (".minisig") are always served whole and at once.
"""

import email.parser
import email.policy
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
FIELDS = ["cod_franquia", "descr_instalacao", "nome_app", "versao_atual"]


def form_problem(headers, body):
    """What is wrong with a check request, or None; the fields decoded."""
    if headers.get("Transfer-Encoding"):
        return "corpo enviado com Transfer-Encoding %s" % headers["Transfer-Encoding"], None
    if headers.get("Content-Length") is None:
        return "corpo sem Content-Length", None
    if headers.get("Expect") is not None:
        return "pedido com Expect: %s" % headers["Expect"], None
    if headers.get("Accept") != "text/plain":
        return "Accept diferente de text/plain: %r" % headers.get("Accept"), None
    content_type = headers.get("Content-Type", "")
    if not content_type.startswith("multipart/form-data; boundary="):
        return "Content-Type inesperado: %r" % content_type, None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = list(message.iter_parts())
    names = [part.get_param("name", header="content-disposition") for part in parts]
    if names != FIELDS:
        return "partes fora de ordem: %r" % names, None
    fields = {}
    for name, part in zip(names, parts):
        if part.get_content_disposition() != "form-data":
            return "%s sem form-data" % name, None
        if part.get_content_type() != "text/plain":
            return "%s com tipo %s" % (name, part.get_content_type()), None
        if part.get("Content-Transfer-Encoding") != "quoted-printable":
            return "%s sem quoted-printable" % name, None
        raw = part.get_payload(decode=False)
        if any(len(line) > 76 for line in raw.split("\r\n")):
            return "%s com linha codificada acima de 76 caracteres" % name, None
        fields[name] = part.get_payload(decode=True).decode("utf-8")
    return None, fields


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        path = urllib.parse.unquote(self.path)
        if path.startswith("/erro/"):
            code = int(path.split("/")[2])
            self.reply(code, ("Pacote desconhecido neste serviço").encode())
            return
        problem, fields = form_problem(self.headers, body)
        if problem:
            self.reply(400, problem.encode())
            return
        with open(os.path.join(ROOT, "pedido.json"), "w", encoding="utf-8") as out:
            json.dump({"fields": fields, "contentLength": length}, out)
        try:
            with open(os.path.join(ROOT, "versao.txt"), "rb") as version:
                self.reply(200, version.read(), [("Content-Type", "text/plain")])
        except FileNotFoundError:
            self.reply(500, "Nenhuma versão publicada".encode())

    def do_GET(self):
        parts = urllib.parse.unquote(self.path).split("/")
        mode = parts[1] if len(parts) > 1 else ""
        if mode == "redir":
            left = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/redir/%d/%s" % (left - 1, rest) if left > 0 else "/mox/" + rest
            self.reply(302, b"", [("Location", urllib.parse.quote(target))])
            return
        rest = "/".join(parts[2:])
        name = os.path.join(ROOT, rest)
        if ".." in parts or not os.path.isfile(name):
            self.reply(404, b"nao encontrado")
            return
        with open(name, "rb") as source:
            data = source.read()
        if mode == "mox" or rest.endswith(".minisig"):
            self.reply(200, data)
        elif mode == "lento":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for start in range(0, len(data), 16384):
                self.wfile.write(data[start:start + 16384])
                self.wfile.flush()
                time.sleep(0.02)
        elif mode == "parado":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:1])
            self.wfile.flush()
            self.stall()
        elif mode == "curto":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif mode == "sem-tamanho":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        else:
            self.reply(404, b"modo desconhecido")

    def stall(self):
        """Holds the connection until the client goes away, two minutes at most."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                break
        self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Local HTTPS server for the update tests.

It makes its own test certificate authority in --state-dir (ca.pem is what clients
trust through SSL_CERT_FILE), binds 127.0.0.1 on a free port, prints "PORT <n>" and
serves the routes of --routes, a JSON file read again on every request:

  {"/path": {"status": 200, "headers": [["name", "value"]], "body": "text",
             "body_base64": "...", "body_file": "/abs/path",
             "stall_head": false, "stall_body_after": null,
             "content_length": null, "omit_length": false}}

"@BASE@" in a body or header value becomes this server's own base address. A path
that is not listed answers 404. Every request is appended to requests.jsonl in the
state folder as {"method", "path", "headers": [[name, value], ...]}.

--certificate trusted|untrusted|wrong-host chooses the server certificate; --plain
serves plain HTTP. The server stops on SIGTERM.
"""
import argparse
import base64
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(d):
    """CA, a server certificate it signs for localhost, one for another host name, and a
    self-signed one nobody trusts. Kept in the state folder and reused."""
    if os.path.exists(os.path.join(d, "done")):
        return
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "30",
            "-subj", "/CN=Orvex update tests CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(name, san, signer):
        openssl("req", *ec, "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr", "-subj", f"/CN={name}")
        ext = f"{d}/{name}.ext"
        with open(ext, "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        if signer:
            openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
                    "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "30", "-extfile", ext)
        else:
            openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-signkey", f"{d}/{name}.key",
                    "-out", f"{d}/{name}.pem", "-days", "30", "-extfile", ext)

    leaf("trusted", "DNS:localhost,IP:127.0.0.1", True)
    leaf("wrong-host", "DNS:other-host.invalid", True)
    leaf("untrusted", "DNS:localhost,IP:127.0.0.1", False)
    open(os.path.join(d, "done"), "w").close()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "orvex-test"
    sys_version = ""

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        with self.server.log_lock, open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def route(self):
        try:
            with open(self.server.routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        return routes.get(self.path) or routes.get(self.path.split("?", 1)[0])

    def expand(self, text):
        return text.replace("@BASE@", self.server.base)

    def do_GET(self):
        self.record()
        r = self.route()
        if r is None:
            r = {"status": 404, "body": "not found"}
        if r.get("stall_head"):
            time.sleep(3600)
            return
        if "body_file" in r:
            size = os.path.getsize(r["body_file"])
            source = open(r["body_file"], "rb")
        else:
            if "body_base64" in r:
                data = base64.b64decode(r["body_base64"])
            else:
                data = self.expand(r.get("body", "")).encode()
            size = len(data)
            source = None
        status = int(r.get("status", 200))
        self.send_response_only(status, r.get("reason"))
        for name, value in r.get("headers", []):
            self.send_header(name, self.expand(value))
        if not r.get("omit_length"):
            self.send_header("Content-Length", str(r.get("content_length", size)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if status in (204, 304) or 100 <= status < 200:
            return
        stall = r.get("stall_body_after")
        sent = 0
        try:
            while True:
                want = 1 << 20
                if stall is not None:
                    want = min(want, stall - sent)
                chunk = source.read(want) if source else data[sent:sent + want]
                if not chunk:
                    break
                self.wfile.write(chunk)
                sent += len(chunk)
                if stall is not None and sent >= stall:
                    self.wfile.flush()
                    time.sleep(3600)
                    return
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        finally:
            if source:
                source.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--state-dir", required=True)
    p.add_argument("--routes", required=True)
    p.add_argument("--certificate", default="trusted", choices=["trusted", "untrusted", "wrong-host"])
    p.add_argument("--plain", action="store_true")
    a = p.parse_args()
    os.makedirs(a.state_dir, exist_ok=True)

    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    scheme = "http" if a.plain else "https"
    server.base = f"{scheme}://localhost:{port}"
    server.routes_path = a.routes
    server.log_path = os.path.join(a.state_dir, "requests.jsonl")
    server.log_lock = threading.Lock()
    if not a.plain:
        make_certificates(a.state_dir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.set_alpn_protocols(["http/1.1"])
        ctx.load_cert_chain(f"{a.state_dir}/{a.certificate}.pem", f"{a.state_dir}/{a.certificate}.key")
        server.socket = ctx.wrap_socket(server.socket, server_side=True)

    def stop(*_):
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    print(f"PORT {port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the updater tests.

    update_server.py DIR     prints the port on its first line once it listens

It makes a test CA and a server certificate for 127.0.0.1 in DIR (ca.pem is the one to trust),
answers each request from DIR/routes.json, read afresh for every request:
    {"/path": {"status": 200, "body": "text" | "body_file": "name in DIR",
               "mode": "length" | "chunked" | "close" | "stall" | "stall_body",
               "chunk": 4096, "delay": 0.0, "headers": {"name": "value"}}}
("chunk" and "delay": a body goes out in parts of that size, each after a pause in seconds;
"hold": {"after": N, "until": "name"}: after N bytes of the body the reply waits until the file
DIR/name exists.)
and appends every request to DIR/requests.jsonl as {"path", "query", "headers"} (names in
lower case, as received). Unknown paths get 404.
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

state = sys.argv[1]
log_lock = threading.Lock()


def make_certificates():
    if os.path.exists(os.path.join(state, "server.pem")):
        return
    def run(*args):
        subprocess.run(["openssl", *args], cwd=state, check=True, capture_output=True)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Larkspin test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(state, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with log_lock, open(os.path.join(state, "requests.jsonl"), "a") as log:
            headers = {k.lower(): v for k, v in self.headers.items()}
            log.write(json.dumps({"path": url.path, "query": url.query, "headers": headers,
                                  "raw_header_names": list(self.headers.keys())}) + "\n")
        try:
            with open(os.path.join(state, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(url.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        mode = route.get("mode", "length")
        if mode == "stall":
            time.sleep(3600)
            return
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(os.path.join(state, route["body_file"]), "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        status = route.get("status", 200)
        if status in (204, 304):
            self.end_headers()
            return
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = route.get("chunk", 4096)
            for i in range(0, len(body), step):
                time.sleep(route.get("delay", 0.0))
                part = body[i:i + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif mode == "close":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        elif mode == "stall_body":
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(3600)
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            hold = route.get("hold")
            step = route.get("chunk", len(body) or 1)
            for i in range(0, len(body), step):
                if hold and i >= hold["after"]:
                    for _ in range(2400):
                        if os.path.exists(os.path.join(state, hold["until"])):
                            break
                        time.sleep(0.05)
                    hold = None
                time.sleep(route.get("delay", 0.0))
                self.wfile.write(body[i:i + step])
                self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that refuses our certificate is part of the tests


def main():
    make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(state, "server.pem"), os.path.join(state, "server.key"))
    server = Server(("127.0.0.1", 0), Handler)
    # the handshake happens in the request's own thread, so a silent client blocks nobody
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

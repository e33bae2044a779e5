#!/usr/bin/python3
"""Loopback HTTPS server for update-feed tests, with a certificate authority made on the spot.

Usage: https_feed.py DIR ROUTES
Writes DIR/ca.pem (the test CA, to be trusted by the client) and serves ROUTES, a JSON text:
{"/path": {"status": 200, "body": "...", "delay": seconds before the headers,
           "stall": seconds to wait after the first half of the body,
           "pad": that many spaces put before the body's last character,
           "file": a file whose bytes are the body (in place of "body"),
           "location": a Location header (a redirection with "status" 302 by default),
           "no_length": true to send no Content-Length (the body ends with the connection),
           "cut": send only this many bytes of the body, then close,
           "piece": send the body in pieces of this many bytes, "pace" seconds apart}}.
"{origin}" in a body or a location stands for this server's https://127.0.0.1:PORT, "{port}" for PORT.
A route may also be a list of such answers, given in turn (the last one repeats).
Other paths answer 404. Prints its port on the first line of standard output and serves until
its standard input closes.
"""
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Orvendix Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost",
            cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
            cwd=folder)


def main():
    folder, routes = sys.argv[1], json.loads(sys.argv[2])
    make_certificates(folder)
    lock, served = threading.Lock(), {}

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            route = routes.get(self.path)
            if route is None:
                self.send_error(404)
                return
            if isinstance(route, list):
                with lock:
                    turn = served.get(self.path, 0)
                    served[self.path] = turn + 1
                route = route[min(turn, len(route) - 1)]
            time.sleep(route.get("delay", 0))
            port = str(self.server.server_address[1])
            fill = lambda text: text.replace("{origin}", "https://127.0.0.1:" + port).replace("{port}", port)
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            else:
                body = fill(route.get("body", "")).encode()
            if route.get("pad"):
                body = body[:-1] + b" " * route["pad"] + body[-1:]
            self.send_response(route.get("status", 302 if "location" in route else 200))
            self.send_header("Content-Type", "application/json")
            if "location" in route:
                self.send_header("Location", fill(route["location"]))
            if not route.get("no_length"):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if "cut" in route:
                self.wfile.write(body[: route["cut"]])
                self.wfile.flush()
                self.close_connection = True
                return
            if route.get("piece"):
                for i in range(0, len(body), route["piece"]):
                    self.wfile.write(body[i : i + route["piece"]])
                    self.wfile.flush()
                    time.sleep(route.get("pace", 0))
                return
            if route.get("stall"):
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(route["stall"])
            self.wfile.write(body)

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that stops a download mid-body is part of the tests

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

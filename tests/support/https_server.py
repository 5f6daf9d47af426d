#!/usr/bin/python3
"""Loopback https server of the unit tests (support/https_server.h).

Serves the routes of a JSON file, re-read on every request so a test can change
them between requests:

    {"/mac/latest.json": {"status": 200, "reason": "OK", "body": "...",
                          "body_file": "/path/to/package", "headers": {"K": "V"},
                          "chunked": false, "stall": 0}}

"stall": n holds the answer back for n seconds after reading the request (a
host that accepts and then says nothing).

A path without a route answers 404. Every request is appended to the log file
as one JSON line: {"path": "/a?b", "headers": [["Name", "value"], ...]}.
Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import argparse
import http.server
import json
import os
import shutil
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up are part of the tests.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(self.server.log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "headers": list(self.headers.items())}) + "\n")
        with open(self.server.routes_file, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404, "body": "not found"}

        if route.get("stall"):
            time.sleep(route["stall"])
            return
        body_file = None
        if "body_file" in route and not route.get("chunked"):
            # Streamed from the file: packages may be as large as the cap.
            body_file = route["body_file"]
            body = b""
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")

        self.send_response(route.get("status", 200), route.get("reason"))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 65536
            for i in range(0, len(body), step):
                piece = body[i:i + step]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            if "Content-Length" not in route.get("headers", {}):
                length = os.path.getsize(body_file) if body_file else len(body)
                self.send_header("Content-Length", str(length))
            self.end_headers()
            if route.get("status", 200) not in (204, 304):
                if body_file:
                    with open(body_file, "rb") as f:
                        shutil.copyfileobj(f, self.wfile, 1 << 20)
                else:
                    self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.routes_file = args.routes
    server.log_file = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake happens in the request's thread, so a client that refuses
    # the certificate does not hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

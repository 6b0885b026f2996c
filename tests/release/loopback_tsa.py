#!/usr/bin/env python3
"""An RFC 3161 time-stamping authority on 127.0.0.1 for the signing test.

Usage: loopback_tsa.py CONFIG PORT_FILE

Answers each POST with the reply `openssl ts -reply -config CONFIG` makes for the query in its
body (Content-Type application/timestamp-reply). Listens on a port the system picks and writes
it into PORT_FILE once it listens (written whole, then renamed, so a reader never sees half).
Runs until it is killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile

MAX_QUERY = 64 * 1024


def main():
    config, port_file = sys.argv[1], sys.argv[2]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if not 0 < length <= MAX_QUERY:
                self.send_error(400, "no time-stamp query")
                return
            query = self.rfile.read(length)
            with tempfile.TemporaryDirectory() as folder:
                query_file = os.path.join(folder, "query.tsq")
                reply_file = os.path.join(folder, "reply.tsr")
                with open(query_file, "wb") as out:
                    out.write(query)
                made = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file,
                     "-out", reply_file],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
                if made.returncode != 0:
                    sys.stderr.write(made.stdout.decode(errors="replace"))
                    self.send_error(500, "openssl ts -reply failed")
                    return
                with open(reply_file, "rb") as reply:
                    body = reply.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):  # pylint: disable=redefined-builtin
            sys.stderr.write("tsa: " + (format % args) + "\n")

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".new", "w", encoding="ascii") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

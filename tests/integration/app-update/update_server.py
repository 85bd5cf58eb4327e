#!/usr/bin/env python3
"""update_server.py FOLDER PORT_FILE: a loopback update server on a free port, written to PORT_FILE.

It serves FOLDER/manifest.json as the release manifest and FOLDER/package as the package, with its
size announced. The package is held at each whole percentage listed in FOLDER/pauses until the
file FOLDER/go-<percent> appears, so that a test can look at the program at a known point; the
server writes the bytes sent into FOLDER/held-<percent> when it holds there.
"""
import http.server
import os
import sys
import time

folder, port_file = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/update/") and self.path.endswith(".json"):
            self.send_file(os.path.join(folder, "manifest.json"), "application/json", [])
        elif self.path == "/package":
            pauses = []
            if os.path.exists(os.path.join(folder, "pauses")):
                pauses = [int(p) for p in open(os.path.join(folder, "pauses")).read().split()]
            self.send_file(os.path.join(folder, "package"), "application/octet-stream", pauses)
        else:
            self.send_error(404)

    def send_file(self, path, kind, pauses):
        body = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        sent = 0
        for percent in pauses + [100]:
            end = len(body) * percent // 100
            self.wfile.write(body[sent:end])
            self.wfile.flush()
            sent = end
            if percent == 100:
                break
            with open(os.path.join(folder, f"held-{percent}"), "w") as held:
                held.write(str(sent))
            while not os.path.exists(os.path.join(folder, f"go-{percent}")):
                time.sleep(0.05)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()

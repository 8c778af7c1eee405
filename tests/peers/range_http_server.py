#!/usr/bin/python3
"""A loopback HTTP/1.1 file server for download tests.

Serves the files of --root on 127.0.0.1. The first path segment may choose a
behaviour, the rest of the path names the file:

  /files/<name>          200, or 206 for "Range: bytes=N-" (416 past the end)
  /norange/<name>        always 200 with the whole file; Range is ignored
  /status/<code>/<name>  answers <code> (404, 500, ...) with a short body
  /delay/<ms>/<name>     like /files/ after a pause of <ms> before the answer
  /stall/<bytes>/<name>  sends the headers and the first <bytes> of the body
                         (after any Range offset), then goes quiet until the
                         client hangs up
  /oversize/<length>/<extra>/<name>
                         200 announcing a Content-Length of <length> bytes
                         ("none": no length, the body ends when the connection
                         closes), then sends the file and <extra> more bytes,
                         then goes quiet until the client hangs up or 20 s pass

Every request is appended to --log as one JSON line {"path", "range"} before
it is answered. The port is written to --port-file once the server listens.
The server ends when --stop-file appears or after --lifetime seconds.
"""

import argparse
import sys
import http.server
import json
import os
import re
import socketserver
import threading
import time

CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "RangeTestServer/1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        entry = {"path": self.path, "range": self.headers.get("Range")}
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def send_plain(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_oversize(self, path, length, extra):
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        if length == "none":
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", length)
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        try:
            with open(path, "rb") as f:
                self.wfile.write(f.read())
            while extra > 0:
                n = min(CHUNK, extra)
                self.wfile.write(b"\0" * n)
                extra -= n
            self.wfile.flush()
        except OSError:
            return
        self.quiet_until_hang_up(time.monotonic() + 20)

    def quiet_until_hang_up(self, end=None):
        self.connection.settimeout(0.2)
        while not self.server.stopping.is_set() and (end is None or time.monotonic() < end):
            try:
                if not self.connection.recv(1):
                    break
            except OSError as e:
                if isinstance(e, TimeoutError) or "timed out" in str(e):
                    continue
                break

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        parts = self.path.lstrip("/").split("/")
        mode = parts[0] if parts else ""
        stall_after = None
        honour_range = True
        if mode == "files" and len(parts) >= 2:
            name = "/".join(parts[1:])
        elif mode == "norange" and len(parts) >= 2:
            name = "/".join(parts[1:])
            honour_range = False
        elif mode == "status" and len(parts) >= 3:
            return self.send_plain(int(parts[1]), "status %s\n" % parts[1])
        elif mode == "delay" and len(parts) >= 3:
            time.sleep(int(parts[1]) / 1000.0)
            name = "/".join(parts[2:])
        elif mode == "oversize" and len(parts) >= 4:
            name = "/".join(parts[3:])
            path = os.path.join(self.server.root, name)
            if ".." in name.split("/") or not os.path.isfile(path):
                return self.send_plain(404, "no such file\n")
            return self.send_oversize(path, parts[1], int(parts[2]))
        elif mode == "stall" and len(parts) >= 3:
            stall_after = int(parts[1])
            name = "/".join(parts[2:])
        else:
            return self.send_plain(404, "unknown path\n")

        path = os.path.join(self.server.root, name)
        if ".." in name.split("/") or not os.path.isfile(path):
            return self.send_plain(404, "no such file\n")
        size = os.path.getsize(path)

        start = 0
        ranged = False
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if honour_range and m:
            start = int(m.group(1))
            ranged = True
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return

        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(size - start))
        self.send_header("Accept-Ranges", "bytes" if honour_range else "none")
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.end_headers()
        if self.command == "HEAD":
            return

        left = size - start if stall_after is None else min(stall_after, size - start)
        with open(path, "rb") as f:
            f.seek(start)
            while left > 0:
                data = f.read(min(CHUNK, left))
                if not data:
                    break
                self.wfile.write(data)
                left -= len(data)
        self.wfile.flush()
        if stall_after is not None:
            # Quiet until the client goes away (or the server stops).
            self.quiet_until_hang_up()
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--stop-file", required=True)
    ap.add_argument("--lifetime", type=float, default=600)
    args = ap.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.stopping = threading.Event()

    def watch():
        end = time.monotonic() + args.lifetime
        # Ends on the stop file, or once the test's folder is gone (under wine
        # the test cannot wait for this process and may remove it first).
        while time.monotonic() < end and not os.path.exists(args.stop_file) and os.path.isdir(args.root):
            time.sleep(0.1)
        server.stopping.set()
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever(poll_interval=0.1)
    # A handler may still be stalling on purpose; nothing it holds (the test's
    # output pipe among them) may outlive the stop.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()

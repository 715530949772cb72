#!/usr/bin/env python3
"""The embed wrapper page's policy in Chromium: the page as the embed server renders it runs its relay
script without a policy violation; the same page with one statement added to the script is refused.
Both are served on loopback with the server's own headers; the provider frame is pointed at
about:blank so nothing leaves the machine.
Usage: wrapper_policy_chromium.py <embed_wrapper_page binary>"""
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading

# Chromium words it "Refused to execute inline script because it violates" or "Executing inline script violates…".
REFUSED = re.compile(r"inline script\b.*\bviolates the following Content Security Policy directive")

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.BaseHTTPRequestHandler)
port = server.server_port
answer = subprocess.run([sys.argv[1], str(port)], check=True, capture_output=True).stdout
head, _, body = answer.partition(b"\r\n\r\n")
headers = [line.split(b": ", 1) for line in head.split(b"\r\n")[1:]]
policy = next(v for k, v in headers if k == b"Content-Security-Policy").decode()
assert "script-src 'sha256-" in policy, policy
start = body.index(b'src="') + 5
body = body[:start] + b"about:blank" + body[body.index(b'"', start):]
pages = {"/clean": body, "/tampered": body.replace(b"<script>", b"<script>window.orvaneTampered = 1;", 1)}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        page = pages.get(self.path)
        if page is None:
            self.send_error(404)
            return
        self.send_response(200)
        for name, value in headers:
            if name.lower() not in (b"content-length", b"connection"):
                self.send_header(name.decode(), value.decode())
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


server.RequestHandlerClass = Handler
threading.Thread(target=server.serve_forever, daemon=True).start()


def console_of(path):
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(
            [os.environ.get("ORVANE_CHROMIUM", "/usr/bin/chromium"), "--headless", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--virtual-time-budget=3000", "--dump-dom", f"http://127.0.0.1:{port}{path}"],
            capture_output=True, text=True, timeout=60)
    return run.stdout, run.stderr


clean_dom, clean_log = console_of("/clean")
tampered_dom, tampered_log = console_of("/tampered")
failures = []
if 'id="orvane-relay"' not in clean_dom:
    failures.append("the clean page did not load:\n" + clean_log[-2000:])
if REFUSED.search(clean_log):
    failures.append("the page as rendered broke its own policy:\n" + clean_log[-2000:])
if not REFUSED.search(tampered_log):
    failures.append("a relay script that does not match its hash was not refused:\n" + tampered_log[-2000:])
server.shutdown()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("clean relay ran without a violation; the tampered one was refused")

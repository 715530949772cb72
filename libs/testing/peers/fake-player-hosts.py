#!/usr/bin/env python3
"""Fake provider player pages at their real embed hosts, for tests run under scripts/with-test-hosts.

Serves HTTPS on 192.0.2.1:443 with the certificate the wrapper made. The YouTube-kind page answers the
relay's "listening" with onReady, then reports its position every 200 ms and obeys seekTo.
"""
import http.server
import os
import ssl

PLAYER = b"""<!doctype html><meta charset="utf-8"><title>fake player</title><script>
let time = 12, ready = false;
const send = (m) => parent.postMessage(JSON.stringify(m), "*");
const info = () => send({event: "infoDelivery", info: {currentTime: time, duration: 100, playerState: 1, muted: false, volume: 50, playbackRate: 1}});
addEventListener("message", (e) => {
  let m;
  try { m = JSON.parse(e.data); } catch { return; }
  if (m.event === "listening" && !ready) { ready = true; send({event: "onReady"}); setInterval(info, 200); }
  if (m.event === "command" && m.func === "seekTo") { time = m.args[0]; info(); }
});
</script>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PLAYER if self.path.startswith("/embed/") else b"not found"
        self.send_response(200 if body is PLAYER else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("192.0.2.1", 443), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.environ["ORVANE_TEST_HOSTS_CERT"], os.environ["ORVANE_TEST_HOSTS_KEY"])
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()

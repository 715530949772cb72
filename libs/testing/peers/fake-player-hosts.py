#!/usr/bin/env python3
"""Fake provider player pages at their real embed hosts, for tests run under scripts/with-test-hosts.

Serves HTTPS on 192.0.2.1:443 with the certificate the wrapper made. The YouTube-kind page (/embed/…)
answers the relay's "listening" with onReady, then reports its position every 200 ms and obeys seekTo,
playVideo and pauseVideo; a video whose id starts with "ends" starts at the address's start and ends.
The Vimeo-kind page (/video/…) says "ready", answers ping, sends time updates from 30 s on once asked,
and obeys setCurrentTime. Both report what they did to /log, which appends a line to
$ORVANE_FAKE_PLAYER_LOG when that is set. Files of $ORVANE_TEST_MEDIA_DIR are served under /media/ at
every host, with byte ranges as a video host does.
"""
import http.server
import os
import re
import ssl
import urllib.parse

MEDIA_DIR = os.environ.get("ORVANE_TEST_MEDIA_DIR")
LOG = os.environ.get("ORVANE_FAKE_PLAYER_LOG")
MEDIA_TYPES = {".webm": "video/webm", ".mp4": "video/mp4", ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}

PLAYER = b"""<!doctype html><meta charset="utf-8"><title>fake player</title><script>
// A video whose id starts with "ends" lasts 6 s: it starts where the address's start says, plays, and
// ends (state 0); any other stands at 12 s of 100, playing.
const short = location.pathname.split("/").pop().startsWith("ends");
const duration = short ? 6 : 100;
let time = short ? Number(new URLSearchParams(location.search).get("start") ?? 0) : 12, ready = false, state = 1;
const send = (m) => parent.postMessage(JSON.stringify(m), "*");
const info = () => send({event: "infoDelivery", info: {currentTime: time, duration, playerState: state, muted: false, volume: 50, playbackRate: 1}});
const tick = () => {
  if (short && state === 1) {
    time = Math.min(duration, time + 0.2);
    if (time >= duration) { state = 0; log("youtube ended"); }
  }
  info();
};
addEventListener("message", (e) => {
  let m;
  try { m = JSON.parse(e.data); } catch { return; }
  if (m.event === "listening" && !ready) {
    ready = true; send({event: "onReady"}); setInterval(tick, 200); log("youtube ready");
    if (short) log("youtube start " + time);
  }
  if (m.event === "command" && m.func === "seekTo") { time = m.args[0]; if (state === 0 && time < duration) state = 2; info(); log("youtube seekTo " + time); }
  if (m.event === "command" && m.func === "playVideo") { if (state === 0) time = 0; state = 1; info(); log("youtube playVideo"); }
  if (m.event === "command" && m.func === "pauseVideo") { state = 2; info(); log("youtube pauseVideo"); }
});
const log = (line) => fetch("/log?" + encodeURIComponent(line), {method: "POST"});
</script>"""

VIMEO_PLAYER = b"""<!doctype html><meta charset="utf-8"><title>fake vimeo player</title><script>
let time = 30, ticking = null;
const send = (m) => parent.postMessage(JSON.stringify(m), "*");
const log = (line) => fetch("/log?" + encodeURIComponent(line), {method: "POST"});
addEventListener("message", (e) => {
  let m = e.data;
  if (typeof m === "string") { try { m = JSON.parse(m); } catch { return; } }
  if (m === null || typeof m !== "object") return;
  if (m.method === "ping") send({method: "ping", value: true});
  if (m.method === "addEventListener" && m.value === "timeupdate" && ticking === null) {
    log("vimeo listening");
    ticking = setInterval(() => { time += 0.2; send({event: "timeupdate", data: {seconds: time, duration: 100, percent: time / 100}}); }, 200);
  }
  if (m.method === "setCurrentTime") { time = m.value; log("vimeo setCurrentTime " + time); }
});
send({event: "ready", data: {id: 1}});
</script>"""


# Fake streaming services at their own hosts: a page whose <video> plays the long test WebM with the
# page's media-session handlers and an off-list link (Netflix's), and one whose player sits in a
# cross-origin frame inside a closed shadow root (YouTube's, framed from its privacy-enhanced host).
NETFLIX_HOME = b"""<!doctype html><meta charset="utf-8"><title>(3) Episode 4 | Netflix</title>
<style>body{margin:0;background:#111;color:#eee;font:14px sans-serif} video{width:100%;height:70vh;background:#000}</style>
<video id="v" src="/media/long.webm" loop playsinline></video>
<p><a id="off" href="https://news.example.com/story">A story elsewhere</a> <a id="own" href="/browse">Browse</a></p>
<script>
window.nextCalls = 0;
navigator.mediaSession.setActionHandler("nexttrack", () => { window.nextCalls++; });
</script>"""
NETFLIX_BROWSE = b"""<!doctype html><meta charset="utf-8"><title>Browse | Netflix</title><p>browse</p>"""
YOUTUBE_HOME = b"""<!doctype html><meta charset="utf-8"><title>Song - YouTube</title>
<style>body{margin:0;background:#222} iframe{border:0;width:100%;height:80vh}</style>
<iframe id="player" src="https://www.youtube-nocookie.com/streaming-player" allow="autoplay"></iframe>"""
YOUTUBE_PLAYER = b"""<!doctype html><meta charset="utf-8"><title>player</title>
<style>body{margin:0;background:#000}</style><div id="host"></div><script>
const root = document.getElementById("host").attachShadow({mode: "closed"});
const v = document.createElement("video");
v.src = "/media/long.webm"; v.loop = true; v.style.width = "100%";
root.appendChild(v);
// The user starts it: the engine lets no page start sound on its own.
document.addEventListener("click", () => v.play());
</script>"""
STREAMING_PAGES = {
    ("www.netflix.com", "/"): NETFLIX_HOME,
    ("www.netflix.com", "/browse"): NETFLIX_BROWSE,
    ("www.youtube.com", "/"): YOUTUBE_HOME,
    ("www.youtube-nocookie.com", "/streaming-player"): YOUTUBE_PLAYER,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send_media(self):
        root = os.path.realpath(MEDIA_DIR)
        path = os.path.realpath(os.path.join(root, self.path[len("/media/"):].split("?")[0]))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        start, end = 0, len(data) - 1
        wanted = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if wanted and (wanted[1] or wanted[2]):
            if wanted[1]:
                start, end = int(wanted[1]), min(int(wanted[2]) if wanted[2] else end, end)
            else:
                start = max(0, len(data) - int(wanted[2]))
            if start > end:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", MEDIA_TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        self.send_header("Accept-Ranges", "bytes")
        # The app's pages fetch playlists and segments from their own origin.
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data[start:end + 1])

    def do_HEAD(self):
        if MEDIA_DIR and self.path.startswith("/media/"):
            self.send_media()
        else:
            self.send_error(404)

    def do_POST(self):
        if self.path.startswith("/log?") and LOG:
            with open(LOG, "a") as f:
                f.write(urllib.parse.unquote(self.path[len("/log?"):]) + "\n")
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        if MEDIA_DIR and self.path.startswith("/media/"):
            self.send_media()
            return
        page = STREAMING_PAGES.get((self.headers.get("Host", "").split(":")[0], self.path.split("?")[0]))
        body = page or (PLAYER if self.path.startswith("/embed/") else VIMEO_PLAYER if self.path.startswith("/video/") else b"not found")
        self.send_response(404 if body == b"not found" else 200)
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

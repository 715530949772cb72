// npm's eventsource client reads the fake plugin's event stream: the stream the broker is tested
// against is one a published client reads too. Pairs over HTTP as the broker does, then checks the
// opening events (the state event arrives cut in two), live state and queue events, CR LF line ends,
// keep-alive comments that dispatch nothing, bye, and that a stream without a token is refused (401).
// Usage: node eventsource_client.test.mjs <fake-plugin.mjs>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const { EventSource } = await import("eventsource").catch((e) => {
  console.error(`eventsource is not installed here (run scripts/bootstrap): ${e.message}`);
  process.exit(1);
});

const script = process.argv[2];
if (!script) throw new Error("usage: node eventsource_client.test.mjs <fake-plugin.mjs>");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-eventsource-"));
const plugin = spawn(process.execPath, [script, "--dir", path.join(work, "registry"), "--log", path.join(work, "requests.log"),
  "--keepalive-ms", "50"], { stdio: ["pipe", "pipe", "inherit"] });
const lines = [];
const waiting = [];
readline.createInterface({ input: plugin.stdout }).on("line", (line) => {
  lines.push(JSON.parse(line));
  for (const w of waiting.splice(0)) w();
});

function within(ms, what, promise) {
  let timer;
  return Promise.race([promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms); })]);
}
// The first printed line that matches and was not taken before.
const taken = new Set();
function line(match) {
  return within(10000, "line from the plugin", new Promise((resolve) => {
    const look = () => {
      const i = lines.findIndex((l, n) => !taken.has(n) && match(l));
      if (i >= 0) {
        taken.add(i);
        resolve(lines[i]);
      } else {
        waiting.push(look);
      }
    };
    look();
  }));
}
let seq = 0;
async function command(c) {
  const mine = ++seq;
  plugin.stdin.write(JSON.stringify({ ...c, seq: mine }) + "\n");
  await line((l) => l.event === "ack" && l.seq === mine);
}

// Events of one EventSource in order, with a way to wait for the next ones.
function follow(source, names) {
  const got = [];
  let wake = null;
  for (const name of names) {
    source.addEventListener(name, (e) => {
      got.push([name, e.data]);
      wake?.();
    });
  }
  return {
    got,
    until: (count) => within(10000, `${count} events (have ${JSON.stringify(got)})`, new Promise((resolve) => {
      const check = () => (got.length >= count ? resolve(got.slice()) : (wake = check));
      check();
    })),
  };
}

try {
  const { port } = await line((l) => l.event === "listening");
  const base = `http://127.0.0.1:${port}`;
  const manifest = await (await fetch(`${base}/.well-known/kivo.json`)).json();
  const stream = manifest.realtime.find((r) => r.transport === "sse");
  assert.equal(stream.endpoint, "/kivo/v1/events");

  // Pairing as the broker does it: begin, the code the plugin shows, complete.
  const begun = await (await fetch(`${base}/kivo/v1/pair`, { method: "POST", headers: { "content-type": "application/json" },
    body: JSON.stringify({ client: "orvane", scopes: ["player:read"] }) })).json();
  const { code } = await line((l) => l.event === "code" && l.pairing_id === begun.pairing_id);
  const grant = await (await fetch(`${base}/kivo/v1/pair/${begun.pairing_id}`, { method: "POST",
    headers: { "content-type": "application/json" }, body: JSON.stringify({ code }) })).json();
  assert.ok(grant.token, JSON.stringify(grant));

  // Without the token the stream is refused and the client gives up on it.
  const refused = new EventSource(`${base}${stream.endpoint}`);
  const failure = await within(10000, "refusal", new Promise((resolve) => { refused.onerror = resolve; }));
  assert.equal(failure.code, 401);
  assert.equal(refused.readyState, EventSource.CLOSED);

  const withToken = (input, init) => fetch(input, { ...init, headers: { ...init.headers, Authorization: `Bearer ${grant.token}`,
    "Cache-Control": "no-cache" } });
  const source = new EventSource(`${base}${stream.endpoint}`, { fetch: withToken });
  const events = follow(source, ["ready", "playback_state", "queue", "bye", "message"]);
  const opening = await events.until(2);
  assert.deepEqual(opening[0], ["ready", "{}"]);
  assert.equal(opening[1][0], "playback_state");
  assert.equal(JSON.parse(opening[1][1]).item.title, "First song");

  await command({ cmd: "state", state: { kivo_type: "kivo:playback_state", playing: true } });
  await command({ cmd: "queue", queue: { items: [{ title: "Next" }] } });
  await command({ cmd: "send", text: "data: two\r\ndata: lines\r\n\r\n" });
  await command({ cmd: "bye" });
  const all = await events.until(6);
  assert.deepEqual(all.slice(2), [
    ["playback_state", JSON.stringify({ kivo_type: "kivo:playback_state", playing: true })],
    ["queue", JSON.stringify({ items: [{ title: "Next" }] })],
    ["message", "two\nlines"],
    ["bye", "{}"],
  ]);
  source.close();
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(events.got.length, 6, "keep-alive comments dispatch nothing");

  const requests = fs.readFileSync(path.join(work, "requests.log"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const opened = requests.filter((r) => r.path === stream.endpoint);
  assert.deepEqual(opened.map((r) => [r.accept, r.authorization]), [["text/event-stream", null],
    ["text/event-stream", `Bearer ${grant.token}`]]);
  console.log("eventsource read the fake plugin's stream: 6 events, refused without a token");
} finally {
  plugin.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
}

// The plugin stream parser against npm's eventsource-parser on the same byte streams, cut into pieces
// at random points: 10,000 generated streams plus the standard's examples and a plugin's stream cut
// everywhere. Bytes reach eventsource-parser through a streaming UTF-8 decoder, as a browser's
// EventSource does. Only event names and data are compared (we read no id or retry). Every difference
// must be one of KNOWN; a known difference that never shows fails too, so the list stays true.
// Usage: node differential.mjs <sse_probe binary>   (SSE_DIFF_SEED and SSE_DIFF_RUNS override the run)
import { spawnSync } from "node:child_process";

const { createParser } = await import("eventsource-parser").catch((e) => {
  console.error(`eventsource-parser is not installed here (run scripts/bootstrap): ${e.message}`);
  process.exit(1);
});

const KNOWN = {
  empty_event_name:
    "an \"event\" line with an empty value names the event \"\" here (the value of its last event line); " +
    "eventsource-parser falls back to \"message\"",
  invalid_utf8:
    "a complete line that is not UTF-8 ends our stream (InvalidUtf8); the decoder in front of eventsource-parser " +
    "puts U+FFFD in its place and reads on",
  trailing_cr:
    "eventsource-parser holds a carriage return that ends the last piece until more bytes show whether a line " +
    "feed follows; we end the line at once and skip a line feed that comes next",
};

const seed = Number(process.env.SSE_DIFF_SEED ?? 20261218);
const runs = Number(process.env.SSE_DIFF_RUNS ?? 10000);
const binary = process.argv[2];
if (!binary) throw new Error("usage: node differential.mjs <sse_probe>");

// A small seeded generator (mulberry32), so a failing run can be repeated from its seed.
function generator(s) {
  let a = s >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const rand = generator(seed);
const pick = (list) => list[Math.floor(rand() * list.length)];
const encoder = new TextEncoder();

const NAMES = ["data", "data", "data", "event", "event", "id", "retry", "", "foo", "Data", "data ", "even"];
const SEPARATORS = [": ", ":", ":  ", "", ": "];
const TEXT = ["a", "b", "x", "42", " ", ":", "{\"playing\":true}", "é", "日本", "😀", "\u0000", "\uFEFF", "data: y", "\t"];
const ENDS = ["\n", "\n", "\n", "\r\n", "\r"];

function randomStream() {
  const parts = [];
  if (rand() < 0.1) parts.push(encoder.encode("\uFEFF"));
  const lines = 1 + Math.floor(rand() * 14);
  for (let i = 0; i < lines; ++i) {
    if (rand() < 0.3) {
      parts.push(encoder.encode(pick(ENDS)));  // an empty line: dispatch
      continue;
    }
    let value = "";
    for (let n = Math.floor(rand() * 4); n > 0; --n) value += pick(TEXT);
    const name = pick(NAMES);
    const line = name === "" ? `:${value}` : `${name}${pick(SEPARATORS)}${value}`;
    parts.push(encoder.encode(line));
    if (rand() < 0.005) parts.push(Uint8Array.of(pick([0xff, 0xc3, 0xe2, 0x80])));  // not UTF-8
    parts.push(encoder.encode(pick(ENDS)));
  }
  if (rand() < 0.7) parts.push(encoder.encode(pick(ENDS)));
  return concat(parts);
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Cuts at random points, now and then every byte apart.
function randomCuts(bytes) {
  if (rand() < 0.05) return Array.from(bytes, (b) => Uint8Array.of(b));
  const cuts = new Set();
  for (let n = Math.floor(rand() * 8); n > 0; --n) cuts.add(Math.floor(rand() * (bytes.length + 1)));
  const points = [0, ...[...cuts].sort((x, y) => x - y), bytes.length];
  const pieces = [];
  for (let i = 1; i < points.length; ++i) pieces.push(bytes.subarray(points[i - 1], points[i]));
  return pieces;
}

function everyCut(bytes) {
  const out = [];
  for (let cut = 0; cut <= bytes.length; ++cut) out.push([bytes.subarray(0, cut), bytes.subarray(cut)]);
  out.push(Array.from(bytes, (b) => Uint8Array.of(b)));
  return out;
}

function theirs(pieces) {
  const events = [];
  const parser = createParser({ onEvent: (e) => events.push([e.event ?? "message", e.data]) });
  // Like the standard's decoding: a leading byte-order mark is dropped, bad bytes become U+FFFD.
  const decoder = new TextDecoder();
  for (const p of pieces) parser.feed(decoder.decode(p, { stream: true }));
  const rest = decoder.decode();
  if (rest) parser.feed(rest);
  return { events };
}

const utf8 = new TextDecoder("utf-8", { fatal: true });
function isUtf8(bytes) {
  try {
    utf8.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// The standard's examples (server-sent events, "Parsing an event stream") and a music plugin's stream.
const FIXED = [
  "data: YHOO\ndata: +2\ndata: 10\n\n",
  ": test stream\n\ndata: first event\nid: 1\n\ndata:second event\nid\n\ndata:  third event\n\n",
  "data\n\ndata\ndata\n\ndata:",
  "data:test\n\ndata: test\n\n",
  ": hello\n\nevent: ready\ndata: {}\n\nevent: playback_state\ndata: {\"kivo_type\":\"kivo:playback_state\",\"playing\":true}\n\n" +
    ": keep-alive\n\nevent: queue\r\ndata: {\"items\":[]}\r\n\r\nevent: bye\rdata: {}\r\r",
];

const streams = [];
for (const text of FIXED) {
  const bytes = encoder.encode(text);
  for (const pieces of everyCut(bytes)) streams.push({ bytes, pieces, fixed: true });
}
for (let i = 0; i < runs; ++i) {
  const bytes = randomStream();
  streams.push({ bytes, pieces: randomCuts(bytes), fixed: false });
}

const hex = (b) => Buffer.from(b).toString("hex");
const input = streams.map((s) => JSON.stringify(s.pieces.map(hex))).join("\n") + "\n";
const probe = spawnSync(binary, [], { input, encoding: "utf8", maxBuffer: 1 << 28 });
if (probe.status !== 0) throw new Error(`${binary} failed (${probe.status}): ${probe.stderr}`);
const answers = probe.stdout.trim().split("\n").map((line) => JSON.parse(line));
if (answers.length !== streams.length) throw new Error(`${answers.length} answers for ${streams.length} streams`);

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const show = (bytes) => JSON.stringify(Buffer.from(bytes).toString("latin1"));

// Which known differences explain ours and theirs apart; null when none do.
function explain(stream, ours, their) {
  if (ours.error === "invalid_utf8") return isUtf8(stream.bytes) ? null : ["invalid_utf8"];
  if (ours.error) return null;
  const reasons = [];
  let mine = ours.events;
  if (mine.some(([name]) => name === "")) {
    mine = mine.map(([name, data]) => [name === "" ? "message" : name, data]);
    reasons.push("empty_event_name");
  }
  if (same(mine, their.events)) return reasons;
  if (stream.bytes.at(-1) === 0x0d && same(mine, theirs([...stream.pieces, Uint8Array.of(0x0a)]).events)) {
    return [...reasons, "trailing_cr"];
  }
  return null;
}

const seen = Object.fromEntries(Object.keys(KNOWN).map((k) => [k, 0]));
const problems = [];
let agreed = 0;
streams.forEach((stream, i) => {
  const ours = answers[i];
  const their = theirs(stream.pieces);
  if (!ours.error && same(ours.events, their.events)) {
    ++agreed;
    return;
  }
  const reasons = explain(stream, ours, their);
  if (reasons === null || reasons.length === 0) {
    if (problems.length < 10) {
      problems.push(`stream ${i}${stream.fixed ? " (fixed)" : ""} ${show(stream.bytes)} in ${stream.pieces.length} pieces\n` +
        `    ours   ${JSON.stringify(ours)}\n    theirs ${JSON.stringify(their.events)}`);
    } else if (problems.length === 10) {
      problems.push("…");
    }
    return;
  }
  for (const r of reasons) seen[r] += 1;
});

console.log(`seed ${seed}: ${streams.length} streams (${runs} generated), ${agreed} agree`);
for (const [key, reason] of Object.entries(KNOWN)) console.log(`  ${seen[key]} × ${key}: ${reason}`);
for (const [key, count] of Object.entries(seen)) {
  if (count === 0 && runs >= 10000) problems.push(`the known difference ${key} never showed: remove it or fix the generator`);
}
if (problems.length > 0) {
  console.error(`\n${problems.length} problems:\n${problems.join("\n")}`);
  process.exit(1);
}

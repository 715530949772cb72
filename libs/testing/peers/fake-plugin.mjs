// A local plugin for tests: speaks the plugin protocol over loopback HTTP with node:http only.
//
//   node fake-plugin.mjs --dir <registry folder> --log <request log> [--id fake-music] [--type music]
//        [--name "Fake Music"] [--version 1.0.0] [--scopes a,b] [--no-sse] [--exe /abs/path]
//        [--expires-in 300] [--keepalive-ms 0] [--no-registry]
//
// It listens on 127.0.0.1 with a port the OS chooses, writes "<dir>/<id>.json" with its pid and port,
// and prints one JSON line per happening on stdout: {"event":"listening","port":N},
// {"event":"code","pairing_id":..,"code":..} when a pairing begins, {"event":"ack","seq":N} once a
// command is applied. Every request is appended to the log as one JSON line.
//
// Commands arrive on stdin, one JSON object a line, each with a "seq" that the ack repeats:
//   {"cmd":"route","path":P,"status":S,"body":B}  answer P (exact path) with S and B from now on
//   {"cmd":"route","path":P,"mode":"stall"|"close"} never answer / drop the connection
//   {"cmd":"clear"}                               forget every route override
//   {"cmd":"state","state":{..}}                  new state; streams get it as the state event
//   {"cmd":"queue","queue":{..}}                  streams get a queue event
//   {"cmd":"send","text":".."}                    raw bytes to every open stream
//   {"cmd":"bye"}                                 streams get "bye"
//   {"cmd":"close_streams"}                       ends every open stream
//   {"cmd":"grant","scopes":[..]}                 the scopes the next grant names
//   {"cmd":"token","token":".."}                  the token the next grant issues
//   {"cmd":"manifest","manifest":{..}}            serve this manifest instead
//   {"cmd":"expires_in","value":N}
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import readline from 'node:readline';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const flag = (name) => args.includes(`--${name}`);

const dir = opt('dir', null);
const logPath = opt('log', null);
const id = opt('id', 'fake-music');
const type = opt('type', 'music');
const name = opt('name', 'Fake Music');
const version = opt('version', '1.0.0');
const exe = opt('exe', null);
const sse = !flag('no-sse');
const keepaliveMs = Number(opt('keepalive-ms', '0'));
let expiresIn = Number(opt('expires-in', '300'));

const streaming = type === 'music' || type === 'video';
const defaultScopes = streaming ? ['player:read', 'player:control', 'queue:write', 'library:read']
  : type === 'tasks' ? ['tasks:read', 'tasks:write'] : ['things:read'];
const scopes = opt('scopes', null)?.split(',').filter((s) => s) ?? defaultScopes;
const eventName = streaming ? 'playback_state' : type === 'tasks' ? 'tasks_changed' : 'changed';
const stateType = streaming ? 'kivo:playback_state' : type === 'tasks' ? 'kivo:task_summary' : 'kivo:summary';

function defaultManifest() {
  const m = {
    service_id: id,
    service_name: name,
    kivo_version: '1',
    category: streaming ? 'kivo:streaming' : type === 'tasks' ? 'kivo:productivity' : 'kivo:other',
    base_url: '/kivo/v1/',
    actions: [],
    endpoints: [],
    auth: { type: 'orvane_plugin_token', pair_endpoint: '/kivo/v1/pair', scopes },
    realtime: sse ? [{ transport: 'sse', endpoint: '/kivo/v1/events', event_types: ['ready', eventName, 'queue', 'bye'] }] : [],
    plugin: { type, protocol: 'orvane-plugin/1' },
    ai_hints: { rendering: { accent: '#1DB954' } },
  };
  if (streaming) {
    m.actions = ['playback.state', 'playback.control'];
    m.endpoints = [
      { path: '/kivo/v1/playback', method: 'GET', action: 'playback.state', scope: 'player:read' },
      { path: '/kivo/v1/playback/control', method: 'POST', action: 'playback.control', scope: 'player:control',
        body_params: { action: 'play|pause|toggle|next|previous|seek|volume|shuffle|repeat' } },
    ];
  } else if (type === 'tasks') {
    m.actions = ['tasks.list'];
    m.endpoints = [{ path: '/kivo/v1/tasks', method: 'GET', action: 'tasks.list', scope: 'tasks:read' }];
  }
  return m;
}

let manifest = defaultManifest();
let state = { kivo_type: stateType, playing: false, item: { title: 'First song', thumbnail_url: 'http://127.0.0.1:1/kivo/v1/cover.png' } };
const routes = new Map();
const pairings = new Map();  // pairing id -> { code, scopes, attempts }
const tokens = new Set();
let grantScopes = null;
let nextToken = null;
const streams = new Set();

function print(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

function log(req, body) {
  if (!logPath) return;
  const line = { method: req.method, path: req.url, authorization: req.headers.authorization ?? null,
    accept: req.headers.accept ?? null, user_agent: req.headers['user-agent'] ?? null,
    content_type: req.headers['content-type'] ?? null, body };
  fs.appendFileSync(logPath, JSON.stringify(line) + '\n');
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

function authorized(req) {
  const h = req.headers.authorization ?? '';
  return h.startsWith('Bearer ') && tokens.has(h.slice(7));
}

function sseWrite(text) {
  for (const res of streams) {
    // Behind a split event the rest waits its turn, so events never interleave.
    if (res.held) res.held.push(text); else res.write(text);
  }
}

function eventText(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

function openStream(req, res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  res.write(': hello\n\n');
  // The state event arrives cut in two pieces, the second a little later, as a slow network would.
  const ready = eventText('ready', {});
  res.write(ready);
  const stateEvent = eventText(eventName, state);
  const cut = Math.floor(stateEvent.length / 2);
  res.write(stateEvent.slice(0, cut));
  res.held = [];
  setTimeout(() => {
    if (res.writableEnded || res.destroyed) return;
    res.write(stateEvent.slice(cut));
    for (const text of res.held) res.write(text);
    res.held = null;
  }, 30);
  streams.add(res);
  let timer = null;
  if (keepaliveMs > 0) timer = setInterval(() => { if (!res.held) res.write(': keep-alive\n\n'); }, keepaliveMs);
  res.on('close', () => { streams.delete(res); if (timer) clearInterval(timer); });
}

function handle(req, res, body) {
  const url = req.url;
  const route = routes.get(url);
  if (route) {
    if (route.mode === 'stall') return;  // never answered
    if (route.mode === 'close') { req.socket.destroy(); return; }
    return json(res, route.status ?? 200, route.body ?? {});
  }
  if (req.method === 'GET' && url === '/.well-known/kivo.json') return json(res, 200, manifest);
  if (req.method === 'POST' && url === '/kivo/v1/pair') {
    let asked;
    try { asked = JSON.parse(body); } catch { return json(res, 400, { error: 'bad_request', message: 'body is not JSON' }); }
    const pairingId = crypto.randomBytes(9).toString('base64url');
    const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    pairings.set(pairingId, { code, scopes: asked.scopes ?? [], attempts: 3 });
    print({ event: 'code', pairing_id: pairingId, code });
    return json(res, 200, { pairing_id: pairingId, expires_in: expiresIn });
  }
  if (req.method === 'POST' && url.startsWith('/kivo/v1/pair/')) {
    const pairing = pairings.get(url.slice('/kivo/v1/pair/'.length));
    if (!pairing) return json(res, 404, { error: 'pairing_unknown', message: 'no such pairing' });
    let sent;
    try { sent = JSON.parse(body); } catch { sent = {}; }
    if (sent.code !== pairing.code) {
      pairing.attempts -= 1;
      if (pairing.attempts <= 0) pairings.delete(url.slice('/kivo/v1/pair/'.length));
      return json(res, 403, { error: 'code_invalid', message: 'that code is not right', attempts_left: Math.max(0, pairing.attempts) });
    }
    pairings.delete(url.slice('/kivo/v1/pair/'.length));
    const token = nextToken ?? crypto.randomBytes(24).toString('base64url');
    nextToken = null;
    tokens.add(token);
    return json(res, 200, { token, scopes: grantScopes ?? pairing.scopes, plugin_instance_id: `${id}-instance` });
  }
  if (req.method === 'DELETE' && url === '/kivo/v1/pair') {
    const h = req.headers.authorization ?? '';
    tokens.delete(h.slice(7));
    res.writeHead(204); return res.end();
  }
  if (!authorized(req)) return json(res, 401, { error: 'token_invalid', message: 'unknown token' });
  if (req.method === 'GET' && url === '/kivo/v1/state') return json(res, 200, state);
  if (req.method === 'GET' && url === '/kivo/v1/events' && sse) return openStream(req, res);
  if (req.method === 'GET' && url === '/kivo/v1/playback') return json(res, 200, state);
  if (req.method === 'POST' && url === '/kivo/v1/playback/control') return json(res, 200, state);
  if (req.method === 'GET' && url === '/kivo/v1/tasks') return json(res, 200, { items: [] });
  return json(res, 404, { error: 'not_found', message: `no ${url}` });
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    log(req, body);
    handle(req, res, body);
  });
});

function applyCommand(c) {
  switch (c.cmd) {
  case 'route':
    routes.set(c.path, { status: c.status, body: c.body, mode: c.mode });
    break;
  case 'clear': routes.clear(); break;
  case 'state':
    state = c.state;
    sseWrite(eventText(eventName, state));
    break;
  case 'queue': sseWrite(eventText('queue', c.queue)); break;
  case 'send': sseWrite(c.text); break;
  case 'bye': sseWrite(eventText('bye', {})); break;
  case 'close_streams':
    for (const res of streams) res.destroy();
    streams.clear();
    break;
  case 'grant': grantScopes = c.scopes; break;
  case 'token': nextToken = c.token; break;
  case 'manifest': manifest = c.manifest; break;
  case 'expires_in': expiresIn = c.value; break;
  default: break;
  }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try { c = JSON.parse(line); } catch { return; }
  applyCommand(c);
  print({ event: 'ack', seq: c.seq ?? 0 });
});
process.stdin.on('end', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

server.listen(0, '127.0.0.1', () => {
  const port = server.address().port;
  if (dir && !flag('no-registry')) {
    fs.mkdirSync(dir, { recursive: true });
    const entry = { orvane_plugin: 1, id, type, name, version, pid: process.pid, port, started_at: Date.now() };
    if (exe) entry.exe = exe;
    const file = path.join(dir, `${id}.json`);
    fs.writeFileSync(`${file}.tmp`, JSON.stringify(entry));
    fs.renameSync(`${file}.tmp`, file);
  }
  print({ event: 'listening', port });
});

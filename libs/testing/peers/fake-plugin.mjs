// A local plugin for tests: speaks the plugin protocol over loopback HTTP with node:http only.
//
//   node fake-plugin.mjs --dir <registry folder> --log <request log> [--id fake-music] [--type music]
//        [--name "Fake Music"] [--version 1.0.0] [--scopes a,b] [--no-sse] [--exe /abs/path]
//        [--expires-in 300] [--keepalive-ms 0] [--no-registry] [--env-dump <file>] [--no-stdin]
//
// A music or video plugin also plays: a library of 30 tracks (pages of `limit`, default 10, with a
// `cursor`), search, two playlists, a queue, and playback controls that change its state and answer
// it. Its covers are small real PNG images under /kivo/v1/covers/. With --env-dump it writes its
// environment as one JSON object at start; with --no-stdin it takes no commands (a launched copy).
//
// It listens on 127.0.0.1 with a port the OS chooses, writes "<dir>/<id>.json" with its pid and port,
// and prints one JSON line per happening on stdout: {"event":"listening","port":N},
// {"event":"code","pairing_id":..,"code":..} when a pairing begins, {"event":"ack","seq":N} once a
// command is applied. Every request is appended to the log as one JSON line.
//
// Commands arrive on stdin, one JSON object a line, each with a "seq" that the ack repeats:
//   {"cmd":"route","path":P,"status":S,"body":B}  answer P (exact path) with S and B from now on
//   {"cmd":"route","path":P,"mode":"stall"|"close"} never answer / drop the connection
//   {"cmd":"route","path":P,"status":S,"mode":"endless"|"drip"} answer S, then a body that never ends:
//     as fast as the connection takes it, or one byte every 200 ms
//     a route may add "times":N (answer so N times, then as before), "content_type":T and
//     "body_base64":B (raw bytes instead of JSON); P may end in "*" to match a prefix
//   {"cmd":"clear"}                               forget every route override
//   {"cmd":"state","state":{..}}                  new state; streams get it as the state event
//   {"cmd":"queue","queue":{..}}                  streams get a queue event
//   {"cmd":"send","text":".."}                    raw bytes to every open stream
//   {"cmd":"bye"}                                 streams get "bye"
//   {"cmd":"flood","bytes":N,"event_bytes":M}     about N bytes of distinct state events of about M bytes
//     each, to every open stream as fast as it takes them; the last state has "last":true, and
//     {"event":"flooded","events":K} is printed once all are written
//   {"cmd":"close_streams"}                       ends every open stream
//   {"cmd":"open_text","text":".."}               raw bytes every stream opened from now on gets after its
//     first state event
//   {"cmd":"grant","scopes":[..]}                 the scopes the next grant names
//   {"cmd":"token","token":".."}                  the token the next grant issues
//   {"cmd":"manifest","manifest":{..}}            serve this manifest instead
//   {"cmd":"expires_in","value":N}
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import readline from 'node:readline';
import zlib from 'node:zlib';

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
const envDump = opt('env-dump', null);
if (envDump) fs.writeFileSync(envDump, JSON.stringify(process.env));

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
    m.actions = ['playback.state', 'playback.control', 'queue.list', 'queue.add', 'queue.play', 'queue.remove',
      'library.list', 'search.catalog'];
    if (type === 'music') m.actions.push('playlist.list');
    m.endpoints = [
      { path: '/kivo/v1/playback', method: 'GET', action: 'playback.state', scope: 'player:read' },
      { path: '/kivo/v1/playback/control', method: 'POST', action: 'playback.control', scope: 'player:control',
        body_params: { action: type === 'music' ? 'play|pause|toggle|next|previous|seek|volume|shuffle|repeat'
          : 'play|pause|toggle|next|previous|seek|volume' } },
      { path: '/kivo/v1/queue', method: 'GET', action: 'queue.list', scope: 'player:read' },
      { path: '/kivo/v1/queue', method: 'POST', action: 'queue.add', scope: 'queue:write' },
      { path: '/kivo/v1/queue/play', method: 'POST', action: 'queue.play', scope: 'player:control' },
      { path: '/kivo/v1/queue/remove', method: 'POST', action: 'queue.remove', scope: 'queue:write' },
      { path: type === 'music' ? '/kivo/v1/library/tracks' : '/kivo/v1/library', method: 'GET', action: 'library.list', scope: 'library:read' },
      { path: '/kivo/v1/search', method: 'GET', action: 'search.catalog', scope: 'library:read' },
    ];
    if (type === 'music') m.endpoints.push({ path: '/kivo/v1/playlists', method: 'GET', action: 'playlist.list', scope: 'library:read' });
  } else if (type === 'tasks') {
    m.actions = ['tasks.list'];
    m.endpoints = [{ path: '/kivo/v1/tasks', method: 'GET', action: 'tasks.list', scope: 'tasks:read' }];
  }
  return m;
}

let manifest = defaultManifest();
let port = 0;

// A 1x1 PNG in one of four colours, made with the zlib of node: real bytes any image decoder takes.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(kind, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(kind, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(rgb, size = 1) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const row = Buffer.concat([Buffer.from([0]), Buffer.concat(Array.from({ length: size }, () => Buffer.from(rgb)))]);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
const COLOURS = [[29, 185, 84], [230, 80, 60], [60, 120, 230], [240, 200, 40]];
const covers = COLOURS.map((c) => png(c, 4));
const coverUrl = (n) => `http://127.0.0.1:${port}/kivo/v1/covers/${n % covers.length}.png`;

const library = Array.from({ length: 30 }, (_, i) => ({
  id: `t${i + 1}`, type: 'track', title: `Track ${i + 1}`, creator: { name: i % 2 ? 'The Fakes' : 'Loopback Band' },
  duration_s: 180 + i, get thumbnail_url() { return coverUrl(i); },
}));
const itemOf = (track) => ({ ...track, thumbnail_url: track.thumbnail_url });
const playlists = [{ kivo_type: 'kivo:playlist', id: 'pl-1', title: 'Morning', track_count: 12 },
  { kivo_type: 'kivo:playlist', id: 'pl-2', title: 'Evening', track_count: 7 }];
let queue = [];
let current = 0;
let state = { kivo_type: stateType, playing: false, item: { title: 'First song', thumbnail_url: 'http://127.0.0.1:1/kivo/v1/cover.png' } };
function playerState() {
  return { kivo_type: stateType, id: 'player', label: 'Fake player', playing: state.playing ?? false, position_s: state.position_s ?? 0,
    volume: state.volume ?? 0.5, shuffle: state.shuffle ?? false, repeat: state.repeat ?? 'off', item: itemOf(library[current]),
    capabilities: { seek: true, volume: true, shuffle: type === 'music', repeat: type === 'music', previous: true } };
}
function setPlayer(next) {
  state = next;
  sseWrite(eventText(eventName, state));
}
function page(list, url) {
  const limit = Math.max(1, Number(url.searchParams.get('limit') ?? '10'));
  const from = Number(url.searchParams.get('cursor') ?? '0');
  const items = list.slice(from, from + limit).map(itemOf);
  const answer = { items };
  if (from + limit < list.length) answer.cursor = String(from + limit);
  return answer;
}
const routes = new Map();
const pairings = new Map();  // pairing id -> { code, scopes, attempts }
const tokens = new Set();
let grantScopes = null;
let nextToken = null;
const streams = new Set();
let openText = null;

function print(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

function log(req, body) {
  if (!logPath) return;
  const line = { method: req.method, path: req.url, authorization: req.headers.authorization ?? null,
    accept: req.headers.accept ?? null, user_agent: req.headers['user-agent'] ?? null,
    content_type: req.headers['content-type'] ?? null, body, at_ms: req.arrivedAt };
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
    if (openText) res.write(openText);
    for (const text of res.held) res.write(text);
    res.held = null;
  }, 30);
  streams.add(res);
  let timer = null;
  if (keepaliveMs > 0) timer = setInterval(() => { if (!res.held) res.write(': keep-alive\n\n'); }, keepaliveMs);
  res.on('close', () => { streams.delete(res); if (timer) clearInterval(timer); });
}

function endless(res, route) {
  res.writeHead(route.status ?? 200, { 'content-type': 'application/json' });
  if (route.mode === 'drip') {
    const timer = setInterval(() => res.write(' '), 200);
    res.on('close', () => clearInterval(timer));
    return;
  }
  const piece = Buffer.alloc(65536, 0x20);
  const pump = () => {
    while (!res.destroyed && res.write(piece)) { /* until the socket pushes back */ }
    if (!res.destroyed) res.once('drain', pump);
  };
  pump();
}

// Writes `count` state events to one stream, pausing whenever the socket pushes back.
function flood(res, count, padding, done) {
  let n = 0;
  const pump = () => {
    while (n < count && !res.destroyed) {
      n += 1;
      const event = eventText(eventName, { kivo_type: stateType, playing: true, seq: n, last: n === count, pad: padding });
      if (!res.write(event)) { res.once('drain', pump); return; }
    }
    done();
  };
  pump();
}

function findRoute(url) {
  const exact = routes.get(url);
  if (exact) return [url, exact];
  for (const [key, route] of routes) if (key.endsWith('*') && url.startsWith(key.slice(0, -1))) return [key, route];
  return [null, null];
}

function control(params) {
  const next = state.kivo_type === stateType && state.item?.id ? { ...state } : playerState();
  switch (params.action) {
  case 'play': next.playing = true; break;
  case 'pause': next.playing = false; break;
  case 'toggle': next.playing = !next.playing; break;
  case 'next': current = (current + 1) % library.length; next.item = itemOf(library[current]); next.position_s = 0; break;
  case 'previous': current = (current + library.length - 1) % library.length; next.item = itemOf(library[current]); next.position_s = 0; break;
  case 'seek': next.position_s = params.position_s; break;
  case 'volume': next.volume = params.value; break;
  case 'shuffle': next.shuffle = params.on; break;
  case 'repeat': next.repeat = params.mode; break;
  default: return null;
  }
  setPlayer(next);
  return next;
}

function handle(req, res, body) {
  const url = req.url;
  const [routeKey, route] = findRoute(url);
  if (route) {
    if (route.times !== undefined && --route.times <= 0) routes.delete(routeKey);
    if (route.mode === 'stall') return;  // never answered
    if (route.mode === 'close') { req.socket.destroy(); return; }
    if (route.mode === 'endless' || route.mode === 'drip') return endless(res, route);
    if (route.body_base64 !== undefined) {
      const bytes = Buffer.from(route.body_base64, 'base64');
      const headers = { 'content-length': bytes.length };
      if (route.content_type) headers['content-type'] = route.content_type;
      res.writeHead(route.status ?? 200, headers);
      return res.end(bytes);
    }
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
  const u = new URL(url, 'http://127.0.0.1');
  let params = {};
  if (req.method === 'POST') { try { params = JSON.parse(body || '{}'); } catch { params = {}; } }
  const cover = /^\/kivo\/v1\/covers\/(\d+)\.png$/.exec(u.pathname);
  if (req.method === 'GET' && cover && Number(cover[1]) < covers.length) {
    const bytes = covers[Number(cover[1])];
    res.writeHead(200, { 'content-type': 'image/png', 'content-length': bytes.length });
    return res.end(bytes);
  }
  if (req.method === 'GET' && url === '/kivo/v1/state') return json(res, 200, state);
  if (req.method === 'GET' && url === '/kivo/v1/events' && sse) return openStream(req, res);
  if (req.method === 'GET' && url === '/kivo/v1/playback') return json(res, 200, state);
  if (req.method === 'POST' && url === '/kivo/v1/playback/control') {
    if (!streaming) return json(res, 200, state);
    const next = control(params);
    return next ? json(res, 200, next) : json(res, 400, { error: 'invalid_params', message: 'unknown control' });
  }
  if (streaming && req.method === 'GET' && u.pathname === '/kivo/v1/queue') return json(res, 200, { items: queue.map(itemOf) });
  if (streaming && req.method === 'POST' && u.pathname === '/kivo/v1/queue') {
    const track = library.find((t) => t.id === params.item_id);
    if (!track) return json(res, 404, { error: 'not_found', message: 'no such track' });
    if (params.next) queue.unshift(track); else queue.push(track);
    sseWrite(eventText('queue', { items: queue.map(itemOf) }));
    return json(res, 200, { ok: true });
  }
  if (streaming && req.method === 'POST' && u.pathname === '/kivo/v1/queue/play') {
    const at = library.findIndex((t) => t.id === params.item_id);
    if (at < 0) return json(res, 404, { error: 'not_found', message: 'no such track' });
    current = at;
    queue = queue.filter((t) => t.id !== params.item_id);
    const next = { ...playerState(), playing: true, position_s: 0 };
    setPlayer(next);
    sseWrite(eventText('queue', { items: queue.map(itemOf) }));
    return json(res, 200, next);
  }
  if (streaming && req.method === 'POST' && u.pathname === '/kivo/v1/queue/remove') {
    queue = queue.filter((t) => t.id !== params.item_id);
    sseWrite(eventText('queue', { items: queue.map(itemOf) }));
    return json(res, 200, { ok: true });
  }
  if (streaming && req.method === 'GET' && (u.pathname === '/kivo/v1/library/tracks' || u.pathname === '/kivo/v1/library'))
    return json(res, 200, page(library, u));
  if (streaming && req.method === 'GET' && u.pathname === '/kivo/v1/search') {
    const q = (u.searchParams.get('q') ?? '').toLowerCase();
    return json(res, 200, page(library.filter((t) => t.title.toLowerCase().includes(q) || t.creator.name.toLowerCase().includes(q)), u));
  }
  if (streaming && req.method === 'GET' && u.pathname === '/kivo/v1/playlists') return json(res, 200, { items: playlists });
  if (req.method === 'GET' && url === '/kivo/v1/tasks') return json(res, 200, { items: [] });
  return json(res, 404, { error: 'not_found', message: `no ${url}` });
}

const server = http.createServer((req, res) => {
  req.arrivedAt = performance.timeOrigin + performance.now();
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
    routes.set(c.path, { status: c.status, body: c.body, mode: c.mode, times: c.times, content_type: c.content_type,
      body_base64: c.body_base64 });
    break;
  case 'clear': routes.clear(); break;
  case 'player':  // the full player state with the current track and a cover on this plugin
    state = { ...playerState(), ...(c.state ?? {}) };
    sseWrite(eventText(eventName, state));
    break;
  case 'state':
    state = c.state;
    sseWrite(eventText(eventName, state));
    break;
  case 'queue': sseWrite(eventText('queue', c.queue)); break;
  case 'send': sseWrite(c.text); break;
  case 'bye': sseWrite(eventText('bye', {})); break;
  case 'flood': {
    const padding = 'x'.repeat(Math.max(0, (c.event_bytes ?? 1024) - 120));
    const count = Math.max(1, Math.ceil(c.bytes / (padding.length + 120)));
    const open = [...streams];
    let left = open.length;
    const finished = () => { left -= 1; if (left === 0) print({ event: 'flooded', events: count }); };
    if (open.length === 0) print({ event: 'flooded', events: 0 });
    for (const res of open) flood(res, count, padding, finished);
    break;
  }
  case 'open_text': openText = c.text; break;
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

if (!flag('no-stdin')) {
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    let c;
    try { c = JSON.parse(line); } catch { return; }
    applyCommand(c);
    print({ event: 'ack', seq: c.seq ?? 0 });
  });
  process.stdin.on('end', () => process.exit(0));
}
process.on('SIGTERM', () => process.exit(0));

server.listen(0, '127.0.0.1', () => {
  port = server.address().port;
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

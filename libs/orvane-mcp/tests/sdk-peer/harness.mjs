// Shared set-up of the tests that drive orvane-mcp with the MCP SDK client: a short temporary data
// folder, the developer-mode test host, and clients that start orvane-mcp as coding agents do.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const bridgeBin = process.env.ORVANE_MCP_BIN;
export const hostBin = process.env.ORVANE_TEST_HOST;
if (!bridgeBin || !hostBin) {
  console.error('ORVANE_MCP_BIN and ORVANE_TEST_HOST must name the built programs (ctest sets them)');
  process.exit(2);
}

let failures = 0;
let passes = 0;
// Runs one named check; a failure is reported and counted, and the next check still runs.
export async function check(name, fn) {
  try {
    await fn();
    passes += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replaceAll('\n', '\n  ')}`);
  }
}
export function finish() {
  console.log(`${passes} passed, ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

// An HTTP server on a free loopback port, listening once this resolves; `origin` is its address.
export async function serveLoopback(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The text of a tool result, and what a page-derived one holds inside its untrusted-content fence.
export const toolText = (result) => result.content?.[0]?.text ?? '';
export const unfenced = (body) =>
  body.match(/<<<UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>\n([\s\S]*)\n<<<END_UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>/)?.[1] ?? body;

// A text as an HTML page writes it, and the forms a masked secret must be found in nowhere: as typed,
// URL- and form-encoded, JSON- and HTML-escaped.
export const htmlEscaped = (s) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
export const plainSecretForms = (s) => [...new Set([
  s, encodeURIComponent(s), new URLSearchParams({ x: s }).toString().slice(2), JSON.stringify(s).slice(1, -1),
  htmlEscaped(s),
])];
// The plain forms, and of each base64 form (both alphabets, every alignment, of its latin1 and UTF-8
// bytes) the characters that only the secret's bits make.
export const secretForms = (s) => {
  const out = plainSecretForms(s);
  for (const bytes of [(v) => Buffer.from(v, 'latin1'), (v) => Buffer.from(v, 'utf8')]) {
    const n = bytes(s).length;
    for (const lead of [0, 1, 2]) {
      const b = Buffer.concat([Buffer.alloc(lead), bytes(s), Buffer.from('!')]).toString('base64');
      const core = b.slice(Math.ceil((lead * 8) / 6), Math.floor(((lead + n) * 8) / 6));
      out.push(core, core.replace(/\+/g, '-').replace(/\//g, '_'));
    }
  }
  return [...new Set(out)];
};

// Every file below `dir`; a folder or file that cannot be read gives nothing.
export function filesUnder(dir) {
  const out = [];
  let names = [];
  try {
    names = readdirSync(dir);
  } catch {
    return out;
  }
  for (const name of names) {
    const path = join(dir, name);
    let stat;
    try {
      stat = statSync(path);
    } catch {
      continue;
    }
    if (stat.isDirectory()) out.push(...filesUnder(path));
    else out.push(path);
  }
  return out;
}

// Where a form of `secret` stands raw: in a file of the data folder (in any of the text encodings a
// file may hold it in), an answer or a log. The browser profiles are left out: the web cache holds
// the pages as the site sent them.
export function rawSecretHits(work, secret, { answers = [], logs = [] }) {
  const forms = secretForms(secret);
  const hits = [];
  const look = (where, haystack) => {
    for (const n of forms) if (haystack.includes(n)) hits.push(`${where}: ${n}`);
  };
  const data = join(work.dataHome, 'orvane');
  for (const path of filesUnder(data)) {
    if (path.startsWith(join(data, 'browser-profiles'))) continue;
    const bytes = readFileSync(path);
    look(path, bytes.toString('latin1') + bytes.toString('utf8') + bytes.toString('utf16le') +
      bytes.subarray(1).toString('utf16le'));
  }
  answers.forEach((r, i) => look(`answer ${i}`, r));
  logs.forEach((l, i) => look(`log ${i}`, l));
  return hits;
}

// A fresh folder with a short path: the socket path inside it must stay under 107 bytes.
export function makeWorkDir() {
  const root = mkdtempSync('/tmp/ovs-');
  const dataHome = join(root, 'data');
  mkdirSync(join(dataHome, 'orvane'), { recursive: true });
  // The engine's helper processes can still be writing their last files after the desktop exits. A
  // file written after its folder was emptied keeps the folder from going, and rmSync's own retries
  // only try the folder again, so the whole removal is repeated, for up to 10 s.
  const remove = () => {
    for (let attempt = 1; ; attempt += 1) {
      try {
        rmSync(root, { recursive: true, force: true });
        return;
      } catch (error) {
        if (error.code !== 'ENOTEMPTY' || attempt === 50) throw error;
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 200);
      }
    }
  };
  return { root, dataHome, devDir: join(root, 'dev'), remove };
}

export function writeSettings(work, settings) {
  writeFileSync(join(work.dataHome, 'orvane', 'devmcp-settings.json'), JSON.stringify(settings));
}

export function bridgeEnv(work) {
  return { ...process.env, ORVANE_DEV_DIR: work.devDir, XDG_DATA_HOME: work.dataHome };
}

// Deadlines for a host's start and answers: generous, since a sanitizer build under a full parallel
// test run can take many seconds to start an engine.
const hostDeadline = 30000;

// Starts the test host (with "--tabs" it can open tabs) and waits for its first line ("ready <socket>"
// or "failed <error>").
export async function startHost(work, args = []) {
  const child = spawn(hostBin, args, { env: bridgeEnv(work), stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const pending = [];
  lines.on('line', (line) => (waiting.length ? waiting.shift()(line) : pending.push(line)));
  const nextLine = () => new Promise((resolve) => (pending.length ? resolve(pending.shift()) : waiting.push(resolve)));
  const first = await withTimeout(nextLine(), hostDeadline, 'the test host did not start');
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    first,
    socket: first.startsWith('ready ') ? first.slice(6) : null,
    log: () => log,
    async command(text) {
      child.stdin.write(`${text}\n`);
      return withTimeout(nextLine(), hostDeadline, `no answer to ${text}`);
    },
    async stop() {
      if (process.env.DEVMCP_TEST_DEBUG) console.error(log);
      child.stdin.end();
      return withTimeout(exited, hostDeadline, 'the test host did not stop');
    },
  };
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} (after ${ms} ms)`)), ms); }),
  ]);
}

// An agent's tool calls, each with its own time limit: `call` answers the result as it came, `ok` the
// fenced JSON of a result that must not be an error.
export function toolCalls(agent, defaultMs = 150000) {
  const call = (name, args, ms = defaultMs) =>
    withTimeout(agent.client.callTool({ name, arguments: args }, undefined, { timeout: ms }), ms, `no answer to ${name}`);
  const ok = async (name, args) => {
    const result = await call(name, args);
    assert.equal(result.isError ?? false, false, `${name}: ${toolText(result)}`);
    return JSON.parse(unfenced(toolText(result)));
  };
  return { call, ok };
}

// Tool calls of one client, each result kept in `results` as it came, for a later search of what an
// agent saw; `options` go to the SDK's request (a progress callback, say).
export const recordingCalls = (results, defaultMs = 150000) => (client) =>
  async (name, args, options = {}, ms = defaultMs) => {
    const result = await withTimeout(client.callTool({ name, arguments: args }, undefined, { timeout: ms, ...options }),
      ms, `no answer to ${name}`);
    results.push(JSON.stringify(result));
    return result;
  };

// Waits until `read()` matches `pattern`: the host writes its log on its own schedule.
export async function eventuallyMatches(read, pattern, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!pattern.test(read())) {
    if (Date.now() > deadline) throw new Error(`no match for ${pattern} after ${ms} ms in:\n${read()}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// An SDK client connected through a fresh orvane-mcp; `stderr` collects the bridge's diagnostics.
export async function connectClient(work, name = 'sdk-test-agent') {
  const transport = new StdioClientTransport({ command: bridgeBin, args: [], env: bridgeEnv(work), stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name, version: '1.2.3' }, { capabilities: {} });
  await withTimeout(client.connect(transport), 15000, 'initialize did not complete');
  return { client, transport, stderr: () => stderr };
}

// A raw line-level conversation through orvane-mcp, for messages the SDK client never sends.
export function rawBridge(work) {
  const transport = new StdioClientTransport({ command: bridgeBin, args: [], env: bridgeEnv(work), stderr: 'pipe' });
  const waiters = new Map();
  transport.onmessage = (message) => {
    const resolve = waiters.get(message.id);
    if (resolve) { waiters.delete(message.id); resolve(message); }
  };
  let nextId = 1;
  return {
    start: () => transport.start(),
    request(method, params) {
      const id = nextId++;
      const answer = new Promise((resolve) => waiters.set(id, resolve));
      transport.send({ jsonrpc: '2.0', id, method, ...(params === undefined ? {} : { params }) });
      return withTimeout(answer, 10000, `no answer to ${method}`);
    },
    notify(method) { return transport.send({ jsonrpc: '2.0', method }); },
    close: () => transport.close(),
  };
}

// A project folder whose env "local" is `origin` and whose credential "shop" signs in as `username`
// with `password`, kept in the git-ignored secrets file as a user would.
export function writeCredentialProject(projectDir, origin, username, password) {
  mkdirSync(join(projectDir, '.orvane'), { recursive: true });
  writeFileSync(join(projectDir, '.gitignore'), '.orvane/secrets.local.json\n');
  writeFileSync(join(projectDir, '.orvane', 'config.json'), JSON.stringify({
    envs: { local: { baseUrl: origin } },
    credentials: { shop: { username, password: { local: 'shop-pw' } } },
  }));
  writeFileSync(join(projectDir, '.orvane', 'secrets.local.json'), JSON.stringify({ 'shop-pw': password }));
}

// Opens the site's log-in page (at `origin`/login) in a new tab through `call` (a recordingCalls
// caller) and runs a recorded test there that fills the project's credential "shop" and sends the form,
// as far as the page that says "Account of alice"; answers the tab's id.
export async function signInWithCredential(call, origin, projectDir) {
  const value = (result) => JSON.parse(unfenced(toolText(result)));
  const opened = await call('open_tab', { url: `${origin}/login` });
  assert.equal(opened.isError ?? false, false, toolText(opened));
  const tabId = value(opened).tabId;
  const code = `
    return await orvane.test('Sign in', async () => {
      await orvane.step('Send', async () => {
        await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'});
        await orvane.click({locator: {role: 'button', name: 'Send'}});
        await orvane.expect.text('Account of alice', {timeoutMs: 10000});
      });
    }, {record: 'actions'});`;
  const run = value(await call('run_script', { code, tabId, project: projectDir, env: 'local', timeoutMs: 90000 }));
  assert.equal(run.result?.status, 'passed', JSON.stringify(run));
  return tabId;
}

// Lists the project in the desktop's projects.json, once the desktop has made its data folder.
export function listProject(work, projectDir) {
  writeFileSync(join(work.dataHome, 'orvane', 'projects.json'), JSON.stringify([{ root: projectDir, addedAt: 0 }]));
}

// The real orvane-desktop (ORVANE_DESKTOP_BIN) on `work`, `env` added to its environment, with a log of both its streams. `ready()`
// waits for its MCP socket and for the window listening to agents' tab requests, and connects a client.
export function startDesktop(work, env = {}) {
  const bin = process.env.ORVANE_DESKTOP_BIN;
  // The shell says when the window listens for agents' tab requests: before that, open_tab would go unheard.
  const child = spawn(bin, [], { env: { ...bridgeEnv(work), SPDLOG_LEVEL: 'warn,shell=debug', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  let stopping = false;
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    // A desktop that dies under a test shows only as its agents' closed connections: say so, with the
    // end of its log.
    if (!stopping) console.log(`# orvane-desktop ended under the test (code ${code}, signal ${signal}); its log ends:\n${log.slice(-4000)}`);
    resolve({ code, signal });
  }));
  const waitUntil = async (test, ms, what) => {
    const deadline = Date.now() + ms;
    while (!(await test())) {
      if (Date.now() > deadline) throw new Error(`${what} (after ${ms} ms)\n${log}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  return {
    log: () => log,
    waitUntil,
    async ready() {
      await waitUntil(() => existsSync(join(work.devDir, 'token')), 30000, 'no token file in ORVANE_DEV_DIR');
      const agent = await connectClient(work);
      await waitUntil(() => log.includes('main listens to devmcp:open-tab-request'), 30000, 'the window does not listen');
      return agent;
    },
    // A key pressed in the main window as a user presses it, through the X server (xdotool); false
    // while there is no window. The pointer goes over the top bar first: without a window manager the
    // key goes to the window under the pointer, and there it is the window's own page, never a tab.
    pressKey(key) {
      const found = spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(child.pid), '--name', '^Orvane$'], { encoding: 'utf8' });
      const id = (found.stdout ?? '').trim().split('\n').filter(Boolean)[0];
      if (!id) return false;
      return spawnSync('xdotool', ['mousemove', '--window', id, '300', '20', 'key', key]).status === 0;
    },
    async stop() {
      stopping = true;
      child.kill('SIGTERM');
      return withTimeout(exited, 15000, 'the desktop did not exit');
    },
  };
}

// Another program unlocks the default keyring, as a user does outside Orvane after dismissing Orvane's
// own dialog: secret-tool stores a probe item there, and the keyring shows its password dialog for the
// caller to answer. Answers the child, which ends once the dialog is answered or dismissed.
export function unlockKeyringElsewhere() {
  const child = spawn('secret-tool', ['store', '--label=Unlock probe', 'service', 'orvane-test-unlock-probe',
    'account', 'probe'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('probe');
  return child;
}

// The site the keyring tests sign in to, on loopback: a log-in form whose password goes in the
// address, an account page that remembers the first password sent, and a profile page that shows it
// (title, text, console) beside a password field of its own. `forget()` makes the site forget it.
// A test's own pages go in `pages` (by path, each `(url, res, remembered)`; one may replace the
// profile), `account(pw)` adds to the account page, and `onRequest(url)` hears every request first.
export async function serveRememberingSite({ pages = {}, account = () => '', onRequest = () => {} } = {}) {
  let remembered = '';
  const { server, origin } = await serveLoopback((req, res) => {
    const url = new URL(req.url, 'http://x');
    onRequest(url);
    res.setHeader('cache-control', 'no-store');
    if (Object.hasOwn(pages, url.pathname)) {
      pages[url.pathname](url, res, remembered);
    } else if (url.pathname === '/login') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>Log in</title>
<form method="get" action="/account"><input type="hidden" name="email" value="alice">
<label>Password <input name="pw" type="password"></label>
<button type="submit">Send</button></form>`);
    } else if (url.pathname === '/account') {
      const pw = url.searchParams.get('pw') ?? '';
      if (!remembered && pw) remembered = pw;
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><meta charset="utf-8"><title>Account</title><p>Account of alice</p>${account(pw)}`);
    } else if (url.pathname === '/profile') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><meta charset="utf-8"><title>Profile ${htmlEscaped(remembered)}</title>
<p>Profile of alice</p><p id="pw">Your password: ${htmlEscaped(remembered)}</p>
<script>console.log('profile password ' + ${JSON.stringify(remembered)});</script>
<label>Note <input name="note" type="password"></label>`);
    } else {
      res.writeHead(404);
      res.end('not found');
    }
  });
  return { server, origin, remembered: () => remembered, forget: () => { remembered = ''; } };
}

// The keyring's password dialog, as the user sees it (not its 10×10 helper window), or ''.
export function keyringDialog() {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter'], { encoding: 'utf8' });
  for (const id of (found.stdout ?? '').trim().split('\n').filter(Boolean)) {
    const geometry = spawnSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).stdout ?? '';
    const size = geometry.match(/Geometry: (\d+)x(\d+)/);
    if (size && Number(size[1]) > 100) return id;
  }
  return '';
}
// Without a window manager the dialog is raised by hand and gets the keys under the pointer.
export const atKeyringDialog = (id, ...keys) =>
  spawnSync('xdotool', ['windowraise', id, 'mousemove', '--window', id, '200', '60', ...keys]).status === 0;

// Waits until `test` (which may be async) holds, asking every 50 ms; fails after `ms` with `what`.
export async function waitFor(test, ms, what) {
  for (const until = Date.now() + ms; !(await test());) {
    if (Date.now() > until) throw new Error(`${what} (after ${ms} ms)`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The Secret Service on a session bus (`env`, the test's own unless given), as the keyring tests drive
// it: who serves it, its keyrings and the items of an entry (found without unlocking anything), and
// secret-tool's view, which unlocks only an open keyring.
export function keyringBus(env = process.env) {
  const run = (cmd, args, input) => spawnSync(cmd, args, { env, encoding: 'utf8', timeout: 20000, input });
  const gdbus = (dest, path, method, ...args) =>
    run('gdbus', ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, ...args]);
  const dbus = (...args) => gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', ...args).stdout ?? '';
  const secrets = (path, ...args) => gdbus('org.freedesktop.secrets', path, ...args);
  const collections = '/org/freedesktop/secrets/collection';
  const dict = (attributes) => `{${Object.entries(attributes).map(([k, v]) => `'${k}': '${v}'`).join(', ')}}`;
  const search = (attributes) =>
    secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.SearchItems', dict(attributes));
  const pathsOf = (found) =>
    [...(found.stdout ?? '').matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map(([, path]) => path);
  const served = () => dbus('org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true');
  const daemonPid = () => Number(dbus('org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets')
    .match(/uint32 (\d+)/)?.[1] ?? 0);
  return {
    env, collections, served, daemonPid, secrets,
    // Ends the daemon; the bus starts a fresh one when next asked, its login keyring file locked.
    async endDaemon() {
      const pid = daemonPid();
      if (pid) process.kill(pid, 'SIGTERM');
      await waitFor(() => !served(), 10000, 'the keyring daemon did not end');
    },
    // A daemon of the test's own on the same keyring files, the login keyring unlocked with "pass".
    async startUnlockedDaemon(extraEnv = {}) {
      const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
        { env: { ...env, ...extraEnv }, stdio: ['pipe', 'ignore', 'ignore'] });
      child.stdin.end('pass');
      await waitFor(served, 10000, 'the keyring daemon never took the bus name');
      return child;
    },
    // The paths of the items with these attributes (each names its keyring); fails if the search does.
    itemPaths(attributes) {
      const found = search(attributes);
      assert.equal(found.status, 0, found.stderr);
      return pathsOf(found);
    },
    // The items with these attributes, each with its path (which names its keyring) and attributes.
    items(attributes) {
      return pathsOf(search(attributes)).map((path) => {
        const attrs = secrets(path, 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Item', 'Attributes').stdout ?? '';
        // The item's own attribute "path" (its data folder) is `folderPath`: `path` names the item.
        return { path, ...Object.fromEntries([...attrs.matchAll(/'([^']*)': '([^']*)'/g)]
          .map(([, k, v]) => [k === 'path' ? 'folderPath' : k, v])) };
      });
    },
    // Every secret (and attribute) secret-tool lists of the items with these attributes, as one text.
    searchAll: (attributes) => {
      const listed = run('secret-tool', ['search', '--all', '--unlock', ...Object.entries(attributes).flat()]);
      return `${listed.stdout ?? ''}${listed.stderr ?? ''}`;
    },
    lookup: (attributes) => run('secret-tool', ['lookup', ...Object.entries(attributes).flat()]).stdout ?? '',
    clear: (attributes) => run('secret-tool', ['clear', ...Object.entries(attributes).flat()]).status === 0,
    // Stores an item as this program's credential store writes one (its schema, its label).
    store: (attributes, secret, label) => run('secret-tool', ['store', `--label=${label}`, 'xdg:schema',
      'app.orvane.Credential', ...Object.entries(attributes).flat()], secret).status === 0,
    locked: (collection) => /true/.test(secrets(collection, 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Collection', 'Locked').stdout ?? ''),
    setDefault: (collection) => secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.SetAlias',
      'default', collection).status === 0,
    defaultCollection: () => secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.ReadAlias',
      'default').stdout?.match(/'([^']+)'/)?.[1] ?? '',
    // Deletes a keyring, as a keyring manager does (gnome-keyring asks nothing for it).
    deleteCollection: (collection) => secrets(collection, 'org.freedesktop.Secret.Collection.Delete').status === 0,
  };
}

// Every keyring password dialog that shows while a test runs, counted by the phase it opened in and
// handled as the phase says: "dismiss" (the user's Cancel), "answer" (the password "pass") or "leave".
export function watchKeyringDialogs() {
  const state = { phase: 'start', handling: 'answer', seen: [], shown: '', busy: false };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const timer = setInterval(async () => {
    if (state.busy) return;
    const id = keyringDialog();
    if (id && id !== state.shown) state.seen.push(state.phase);
    state.shown = id;
    if (!id || state.handling === 'leave') return;
    state.busy = true;
    try {
      await sleep(300);
      if (keyringDialog() === id) {
        if (state.handling === 'answer') {
          // (xdotool's type takes every word after it as text: the key goes in a run of its own.)
          atKeyringDialog(id, 'type', '--delay', '40', 'pass');
          atKeyringDialog(id, 'key', 'Return');
        } else {
          atKeyringDialog(id, 'key', 'Escape');
        }
      }
      for (const until = Date.now() + 2000; keyringDialog() === id && Date.now() < until;) await sleep(50);
    } finally {
      state.shown = keyringDialog();
      state.busy = false;
    }
  }, 100);
  return {
    inPhase(phase, handling) { state.phase = phase; state.handling = handling; },
    seen: (phase) => state.seen.filter((p) => phase === undefined || p === phase).length,
    stop: () => clearInterval(timer),
  };
}

// How many of `answers` (JSON texts) hold a form of one of `secrets` raw.
export const rawAnswerCount = (answers, secrets) =>
  answers.filter((a) => secrets.some((s) => secretForms(s).some((f) => a.includes(f)))).length;
// A call about every tab (a script that names none), refused while the secrets kept for restored tabs
// are not known, as long as one of those tabs is open: the keyring tests' probe of that state.
export const everyTabCall = ['run_script', { code: 'return 1' }];
// list_tabs answers meanwhile, but without the title and address of each tab those secrets could show
// on ("withheld"), and says why after its list. Read as the refusal the calls about those tabs give:
// an error with that text while a tab is withheld; any other result (another tool's included) as it
// came. (Before the window has its panels back, it lists no tab at all.)
export function listTabsAsGate(result) {
  if (result?.isError) return result;
  let tabs = [];
  try {
    tabs = JSON.parse(unfenced(toolText(result))).tabs ?? [];
  } catch {
    return result;
  }
  return Array.isArray(tabs) && tabs.some((t) => t?.withheld) ? { ...result, isError: true } : result;
}

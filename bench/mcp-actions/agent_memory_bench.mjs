// The web processes' memory and the window's CPU under a steady mixed load of two coding agents on the
// real desktop. Each agent has a tab and, in turn, navigates, takes a snapshot, clicks, types, reads
// the requests, the console and the page, evaluates, takes a screenshot now and then and runs a
// recorded test with run_script (every other one with video). The first agent's navigations go to one
// loopback origin while its tests go to the project environment's origin on another port and sign in
// there with the project's credential; the second agent's all go to one origin, and it also replays a
// saved test with test_run, which opens a tab of its own each time. Every `every` seconds the RSS and
// the private memory (/proc/<pid>/smaps_rollup) of each web process are sampled; the end prints each
// process's first and last sample and the CPU it used, and the sum of RSS at start and end (goal: flat
// within 20%), for the processes of the start and for all of them.
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp \
//     scripts/with-xvfb node bench/mcp-actions/agent_memory_bench.mjs [seconds, default 600] [every, default 30] \
//     [video ms per recorded test, default 3000]
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { connect, text } from './common.mjs';

const seconds = Number(process.argv[2] ?? 600);
const every = Number(process.argv[3] ?? 30);
const videoMs = Number(process.argv[4] ?? 3000);
const desktopBin = process.env.ORVANE_DESKTOP_BIN;
const bridgeBin = process.env.ORVANE_MCP_BIN;
if (!desktopBin || !bridgeBin || !process.env.DISPLAY) {
  console.error('set ORVANE_DESKTOP_BIN and ORVANE_MCP_BIN and run under scripts/with-xvfb');
  process.exit(2);
}

// A small shop: a form with a button that posts, a list page, and a few fetches and console lines
// per page, so that every page fills the capture feed a little.
function page(url) {
  const n = Number(new URL(url, 'http://x').searchParams.get('n') ?? 0);
  let items = '';
  for (let i = 0; i < 40; i++) items += `<li><a href="/item?n=${i}">Item ${i} of page ${n}</a> <span>${'word '.repeat(8)}</span></li>`;
  return `<!doctype html><html><head><title>Shop ${n}</title></head><body>
<h1>Shop page ${n}</h1>
<label>Search <input id="q" name="q"></label>
<label>Password <input name="pw" type="password" autocomplete="current-password"></label>
<button id="add" onclick="fetch('/api/cart', {method: 'POST', body: 'n=${n}'}).then(r => r.text()).then(t => { document.getElementById('out').textContent = 'Added ' + t; })">Add to cart</button>
<p id="out"></p>
<ul>${items}</ul>
<script>
  for (let i = 0; i < 3; i++) fetch('/api/stock?i=' + i).then(r => r.json()).then(j => console.log('stock', i, j.left));
  console.warn('page ${n} ready');
</script>
</body></html>`;
}

async function serve() {
  const server = createServer((req, res) => {
    if (req.url.startsWith('/api/')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ left: 3, path: req.url }));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page(req.url));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// The desktop's process tree: every descendant with its command name.
function descendants(root) {
  const out = [];
  let pids = [root];
  while (pids.length) {
    const next = [];
    for (const pid of pids) {
      let kids = '';
      try {
        for (const task of readdirSync(`/proc/${pid}/task`)) kids += readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
      } catch { /* gone */ }
      for (const kid of kids.split(/\s+/).filter(Boolean).map(Number)) {
        out.push(kid);
        next.push(kid);
      }
    }
    pids = next;
  }
  return out;
}

const ticksPerSecond = 100;
function sample(pid) {
  try {
    const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
    return { comm, rss: kb('Rss'), priv: kb('Private_Clean') + kb('Private_Dirty'), cpu: (Number(stat[11]) + Number(stat[12])) / ticksPerSecond };
  } catch {
    return null;
  }
}

const webProcesses = (root) => descendants(root).filter((pid) => sample(pid)?.comm.startsWith('WebKitWebProces'));

const shop = await serve();
const env = await serve();
const root = mkdtempSync('/tmp/ovm-');
const dataHome = join(root, 'data');
mkdirSync(join(dataHome, 'orvane'), { recursive: true });
const project = join(root, 'shop');
mkdirSync(join(project, '.orvane', 'tests'), { recursive: true });
mkdirSync(join(project, '.git'), { recursive: true });
writeFileSync(join(project, '.git', 'HEAD'), 'ref: refs/heads/main\n');
writeFileSync(join(project, '.gitignore'), '.orvane/secrets.local.json\n');
writeFileSync(join(project, '.orvane', 'config.json'), JSON.stringify({
  envs: { local: { baseUrl: env.origin } }, defaultEnv: 'local',
  credentials: { shop: { username: 'ann@shop.test', password: { local: 'shop-pw' } } },
}));
writeFileSync(join(project, '.orvane', 'secrets.local.json'), JSON.stringify({ 'shop-pw': 'Lc3!Hd6^ Jk' }));
writeFileSync(join(dataHome, 'orvane', 'projects.json'), JSON.stringify([{ root: project, addedAt: 1 }]));
writeFileSync(join(dataHome, 'orvane', 'devmcp-settings.json'), JSON.stringify({
  enabled: true, groups: { script: true, tests: true, navigate: true, read: true, evaluate: true, screenshot: true, network: true, console: true,
    passwordFields: true },
}));
const childEnv = { ...process.env, ORVANE_DEV_DIR: join(root, 'dev'), XDG_DATA_HOME: dataHome, SPDLOG_LEVEL: 'warn,shell=debug' };
const desktop = spawn(desktopBin, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
let log = '';
desktop.stdout.on('data', (c) => { log += c; });
desktop.stderr.on('data', (c) => { log += c; });
const until = async (test, what) => {
  const deadline = Date.now() + 30000;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`${what}\n${log.slice(-3000)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

const unfenced = (body) =>
  body.match(/<<<UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>\n([\s\S]*)\n<<<END_UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>/)?.[1] ?? body;
const counts = {};
const failures = [];
const tests = {};
function agentCalls(client, who) {
  return async (name, args, timeout = 150000) => {
    counts[name] = (counts[name] ?? 0) + 1;
    try {
      const result = await client.callTool({ name, arguments: args }, undefined, { timeout });
      if (result.isError) failures.push(`${who} ${name}: ${text(result).slice(0, 200)}`);
      if (!result.isError && (name === 'run_script' || name === 'test_run')) {
        // A recorded test that failed is an answer, not an error: count it apart.
        let status = 'unreadable';
        try {
          const value = JSON.parse(unfenced(text(result)));
          status = value.testRuns?.[0]?.status ?? 'no test run';
          if (status !== 'passed') failures.push(`${who} ${name}: test ${status}: ${JSON.stringify(value.testRuns?.[0]?.firstFailure ?? value.error ?? '').slice(0, 200)}`);
        } catch { failures.push(`${who} ${name}: ${text(result).slice(0, 200)}`); }
        tests[status] = (tests[status] ?? 0) + 1;
      }
      return result;
    } catch (e) {
      failures.push(`${who} ${name}: ${String(e.message ?? e).slice(0, 200)}`);
      return { isError: true, content: [] };
    }
  };
}

// A recorded test in the tab at `base` (the project's env when it is undefined): three pages, typing
// and a click each, a screenshot, and with video a step that lets the recorder run a while.
const testScript = (record, i, base) => {
  const at = (path) => (base ? JSON.stringify(base + path) : `orvane.url(${JSON.stringify(path)})`);
  return `
  return await orvane.test('Shop ${i}', async () => {
    for (const n of [1, 2, 3]) {
      await orvane.step('Page ' + n, async () => {
        await orvane.navigate({url: ${at('/list?n=')} + n});
        await orvane.expect.text('Shop page ' + n);
        await orvane.type({locator: {role: 'textbox', name: 'Search'}, text: 'mugs ' + n});
        ${base ? '' : "await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'});"}
        await orvane.click({locator: {role: 'button', name: 'Add to cart'}});
        await orvane.expect.text('Added');
      });
    }
    await orvane.step('Look', async () => {
      await orvane.screenshot('Cart');
      ${record === 'video' ? `await orvane.sleep(${videoMs});` : ''}
    });
  }, {record: '${record}'});`;
};

// One agent's calls until `stopAt`. `testsAt` is where its recorded tests go (undefined: the
// project's env); with `testRun` it also replays the saved test, in a tab of its own as test_run does.
async function agentLoop(call, tabId, origin, stopAt, { testsAt, testRun }) {
  for (let i = 0; Date.now() < stopAt; i++) {
    await call('navigate', { tabId, url: `${origin}/page?n=${i}` });
    await call('snapshot', { tabId });
    await call('click', { tabId, locator: { role: 'button', name: 'Add to cart' } });
    await call('type', { tabId, locator: { role: 'textbox', name: 'Search' }, text: `query ${i}` });
    await call('network_requests', { tabId });
    await call('console_messages', { tabId });
    await call('read_page', { tabId });
    await call('evaluate', { tabId, expression: 'document.title' });
    if (i % 5 === 1) await call('screenshot', { tabId });
    if (i % 3 === 0) {
      const record = i % 6 === 0 ? 'video' : 'actions';
      await call('run_script', { code: testScript(record, i, testsAt), tabId, project, env: 'local', timeoutMs: 120000 });
    }
    if (testRun && i % 8 === 4) await call('test_run', { id: 'shop', project });
  }
}

let result;
try {
  await until(() => existsSync(join(root, 'dev', 'token')), 'no MCP socket');
  const first = await connect(bridgeBin, [], childEnv);
  await until(() => log.includes('main listens to devmcp:open-tab-request'), 'the window does not listen');
  const second = await connect(bridgeBin, [], childEnv);
  const callA = agentCalls(first, 'A');
  const callB = agentCalls(second, 'B');
  const mainWindow = new Set(webProcesses(desktop.pid));
  const tabA = JSON.parse(unfenced(text(await callA('open_tab', { url: `${shop.origin}/page?n=0` })))).tabId;
  const tabB = JSON.parse(unfenced(text(await callB('open_tab', { url: `${shop.origin}/page?n=0` })))).tabId;
  await callB('test_save', { name: 'Shop', script: testScript('steps', 0), env: 'local', replace: true, project });
  await new Promise((r) => setTimeout(r, 3000));
  const names = new Map();
  for (const pid of webProcesses(desktop.pid)) names.set(pid, mainWindow.has(pid) ? 'window' : 'tab');

  const samples = [];
  const started = Date.now();
  const take = () => {
    const at = Math.round((Date.now() - started) / 1000);
    const row = { at, procs: {} };
    for (const pid of webProcesses(desktop.pid)) {
      const s = sample(pid);
      if (s) row.procs[pid] = s;
      if (!names.has(pid)) names.set(pid, 'new');
    }
    samples.push(row);
    const sum = Object.values(row.procs).reduce((a, s) => a + s.rss, 0);
    const each = Object.entries(row.procs).map(([pid, s]) => `${names.get(Number(pid))}:${pid} ${(s.rss / 1024).toFixed(0)}/${(s.priv / 1024).toFixed(0)}`);
    console.log(`${String(at).padStart(5)} s  sum RSS ${(sum / 1024).toFixed(0)} MB  [rss/private MB] ${each.join('  ')}`);
  };
  take();
  const timer = setInterval(take, every * 1000);
  const stopAt = started + seconds * 1000;
  await Promise.all([
    agentLoop(callA, tabA, shop.origin, stopAt, {}),
    agentLoop(callB, tabB, shop.origin, stopAt, { testsAt: shop.origin, testRun: true }),
  ]);
  clearInterval(timer);
  take();
  // The agents go: what the processes keep after the load.
  await first.close();
  await second.close();
  await new Promise((r) => setTimeout(r, 10000));
  take();
  result = { samples, names };
} finally {
  desktop.kill('SIGTERM');
  await new Promise((r) => desktop.on('exit', r));
  shop.close();
  env.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

const { samples, names } = result;
const firstRow = samples[0];
const loadEnd = samples[samples.length - 2];
const last = samples[samples.length - 1];
const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
console.log(`\ncalls: ${Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(', ')}; recorded tests: ` +
  `${Object.entries(tests).map(([k, v]) => `${k} ${v}`).join(', ')}; failed: ${failures.length}`);
for (const f of failures.slice(0, 10)) console.log(`  ${f}`);
console.log(`per web process (RSS / private): first sample → end of load (${loadEnd.at} s) → 10 s after the agents left; CPU over the load`);
const pids = [...new Set(samples.flatMap((row) => Object.keys(row.procs)))];
for (const pid of pids) {
  const seen = samples.filter((row) => row.procs[pid]);
  const a = seen[0];
  const b = loadEnd.procs[pid] ? loadEnd : seen[seen.length - 1];
  const c = last.procs[pid];
  const cpu = (b.procs[pid].cpu - a.procs[pid].cpu) / Math.max(1, b.at - a.at);
  const fate = c ? `${mb(c.rss)} / ${mb(c.priv)}` : `ended after ${seen[seen.length - 1].at} s`;
  console.log(`  ${names.get(Number(pid))} ${pid} (from ${a.at} s): ${mb(a.procs[pid].rss)} / ${mb(a.procs[pid].priv)} → ` +
    `${mb(b.procs[pid].rss)} / ${mb(b.procs[pid].priv)} → ${fate}; CPU ${cpu.toFixed(2)} cores`);
}
// The processes of the start (the window and the agents' tabs) against everything, since each
// test_run opens a tab of its own that stays open.
const sum = (row, only) => Object.entries(row.procs).filter(([pid]) => !only || only.has(pid)).reduce((t, [, s]) => t + s.rss, 0);
const initial = new Set(Object.keys(firstRow.procs));
const line = (what, only) => {
  const growth = sum(loadEnd, only) / sum(firstRow, only) - 1;
  console.log(`${what}: ${mb(sum(firstRow, only))} → ${mb(sum(loadEnd, only))} (${(growth * 100).toFixed(1)}%; goal: within 20%) → ` +
    `${mb(sum(last, only))} after`);
};
line('sum of RSS, processes of the start', initial);
line('sum of RSS, every web process', undefined);

// Page actions through MCP, timed as a coding agent sees them (the SDK client's round trip): a click by
// ref that does not navigate (orvane-mcp waits for its settle), typing 20 characters into a field and a
// viewport screenshot, on a page of 120 cards. The same three steps run through @playwright/mcp and
// chrome-devtools-mcp on Debian's chromium when those are installed here, for the ratios.
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp \
//     scripts/with-xvfb node bench/mcp-actions/actions_bench.mjs [rounds]
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const rounds = Number(process.argv[2] ?? 25);
const chromium = '/usr/bin/chromium';
const typed = 'twenty characters ok';  // 20 characters

function cardsPage() {
  let cards = '';
  for (let i = 0; i < 120; i++) {
    cards += `<article class="card"><h2>Card ${i}</h2><img alt="Picture of card ${i}" width="40" height="40">` +
      `<p>A short description of card ${i} with some words to read.</p><label>Qty <input value="1"></label>` +
      `<button onclick="this.dataset.n = (+this.dataset.n || 0) + 1">Add card ${i}</button>` +
      `<a href="/card/${i}">Details of card ${i}</a></article>`;
  }
  return `<!doctype html><html><head><title>Cards</title><style>.card{display:inline-block;width:220px;margin:4px}</style>` +
    `</head><body><h1>Cards</h1>${cards}</body></html>`;
}
const page = cardsPage();
const server = createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(req.url === '/cards' ? page : '<!doctype html><title>Card</title><p>card</p>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/cards`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
async function timed(fn) {
  const start = process.hrtime.bigint();
  const result = await fn();
  if (result?.isError) throw new Error(result.content?.[0]?.text ?? 'tool error');
  return Number(process.hrtime.bigint() - start) / 1e6;
}
const text = (result) => result.content?.find((c) => c.type === 'text')?.text ?? '';

async function connect(command, args, env = process.env) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
  const client = new Client({ name: 'actions-bench', version: '1' }, { capabilities: {} });
  await client.connect(transport);
  return client;
}

// Runs the three steps `rounds` times after two warm-up rounds: medians in ms.
async function measure(steps) {
  const out = { click: [], type: [], screenshot: [] };
  for (let round = 0; round < rounds + 2; round++) {
    const i = round % 120;
    for (const name of Object.keys(out)) {
      const ms = await timed(() => steps[name](i));
      if (round >= 2) out[name].push(ms);
    }
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, median(v)]));
}

// The refs of the buttons and the Qty fields from one snapshot text, by card number.
function refsFrom(snapshot, pattern) {
  const buttons = new Map();
  const fields = [];
  for (const line of snapshot.split('\n')) {
    const m = pattern.exec(line);
    if (!m) continue;
    if (m.groups.role === 'button') buttons.set(Number(m.groups.card), m.groups.ref);
    if (m.groups.role === 'textbox') fields.push(m.groups.ref);
  }
  return { buttons, fields };
}

const results = {};

// ---- Orvane: the desktop under this display, through orvane-mcp ----
{
  const desktopBin = process.env.ORVANE_DESKTOP_BIN;
  const bridgeBin = process.env.ORVANE_MCP_BIN;
  if (!desktopBin || !bridgeBin || !process.env.DISPLAY) {
    console.error('set ORVANE_DESKTOP_BIN and ORVANE_MCP_BIN and run under scripts/with-xvfb');
    process.exit(2);
  }
  const root = mkdtempSync('/tmp/ovb-');
  const dataHome = join(root, 'data');
  mkdirSync(join(dataHome, 'orvane'), { recursive: true });
  writeFileSync(join(dataHome, 'orvane', 'devmcp-settings.json'), JSON.stringify({ enabled: true }));
  const env = { ...process.env, ORVANE_DEV_DIR: join(root, 'dev'), XDG_DATA_HOME: dataHome, SPDLOG_LEVEL: 'warn,shell=debug' };
  const desktop = spawn(desktopBin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  desktop.stdout.on('data', (c) => { log += c; });
  desktop.stderr.on('data', (c) => { log += c; });
  try {
    const until = async (test, what) => {
      const deadline = Date.now() + 30000;
      while (!test()) {
        if (Date.now() > deadline) throw new Error(`${what}\n${log}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    await until(() => existsSync(join(root, 'dev', 'token')), 'no MCP socket');
    const client = await connect(bridgeBin, [], env);
    await until(() => log.includes('main listens to devmcp:open-tab-request'), 'the window does not listen');
    const call = (name, args) => client.callTool({ name, arguments: args });
    const opened = JSON.parse(text(await call('open_tab', { url })));
    const tabId = opened.tabId;
    const tree = text(await call('snapshot', { tabId, interactive: true, maxChars: 200000 }));
    const refs = refsFrom(tree, /- (?<role>button|textbox) "(?:Add card (?<card>\d+)|Qty)" \[ref=(?<ref>e\d+)\]/);
    results.orvane = await measure({
      click: (i) => call('click', { tabId, ref: refs.buttons.get(i) }),
      type: (i) => call('type', { tabId, ref: refs.fields[i], text: typed }),
      screenshot: () => call('screenshot', { tabId }),
    });
    await client.close();
  } finally {
    desktop.kill('SIGTERM');
    await new Promise((r) => desktop.on('exit', r));
    rmSync(root, { recursive: true, force: true });
  }
}

// ---- The other servers, each with its own headless chromium ----
const bin = (name) => join(import.meta.dirname, 'node_modules', '.bin', name);
if (existsSync(chromium) && existsSync(bin('playwright-mcp'))) {
  const out = mkdtempSync('/tmp/ovb-pw-');
  try {
    const client = await connect(bin('playwright-mcp'),
      ['--headless', '--isolated', '--no-sandbox', '--executable-path', chromium, '--output-dir', out,
        '--viewport-size', '1280x720']);
    const call = (name, args) => client.callTool({ name, arguments: args });
    await call('browser_navigate', { url });
    const refs = refsFrom(text(await call('browser_snapshot', {})),
      /- (?<role>button|textbox) "(?:Add card (?<card>\d+)|Qty)" \[ref=(?<ref>[^\]]+)\]/);
    results['@playwright/mcp'] = await measure({
      click: (i) => call('browser_click', { target: refs.buttons.get(i), element: `Add card ${i}` }),
      type: (i) => call('browser_type', { target: refs.fields[i], element: 'Qty', text: typed }),
      screenshot: () => call('browser_take_screenshot', { type: 'png' }),
    });
    await client.close();
  } catch (e) {
    results['@playwright/mcp'] = { error: String(e.message ?? e).slice(0, 300) };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
if (existsSync(chromium) && existsSync(bin('chrome-devtools-mcp'))) {
  try {
    const client = await connect(bin('chrome-devtools-mcp'),
      ['--headless', '--isolated', '--executablePath', chromium, '--chromeArg=--no-sandbox', '--viewport', '1280x720']);
    const call = (name, args) => client.callTool({ name, arguments: args });
    const pages = text(await call('list_pages', {}));
    const pageId = Number(/(\d+):.*\[selected\]/.exec(pages)?.[1] ?? 1);
    await call('navigate_page', { pageId, type: 'url', url });
    const refs = refsFrom(text(await call('take_snapshot', { pageId })),
      /uid=(?<ref>\S+) (?<role>button|textbox) "(?:Add card (?<card>\d+)|Qty)"/);
    results['chrome-devtools-mcp'] = await measure({
      click: (i) => call('click', { pageId, uid: refs.buttons.get(i) }),
      type: (i) => call('fill', { pageId, uid: refs.fields[i], value: typed }),
      screenshot: () => call('take_screenshot', { pageId }),
    });
    await client.close();
  } catch (e) {
    results['chrome-devtools-mcp'] = { error: String(e.message ?? e).slice(0, 300) };
  }
}
server.close();

console.log(`medians of ${rounds} rounds, ms (120-card page; orvane: WebKitGTK under Xvfb, others: headless chromium)`);
console.log(['server', 'click', 'type 20', 'screenshot'].join('\t'));
for (const [name, r] of Object.entries(results)) {
  if (r.error) { console.log(`${name}\terror: ${r.error}`); continue; }
  console.log([name, r.click.toFixed(1), r.type.toFixed(1), r.screenshot.toFixed(1)].join('\t'));
}
const base = results.orvane;
for (const [name, r] of Object.entries(results)) {
  if (name === 'orvane' || r.error) continue;
  console.log(`orvane / ${name}\t${(base.click / r.click).toFixed(2)}\t${(base.type / r.type).toFixed(2)}\t${(base.screenshot / r.screenshot).toFixed(2)}`);
}

// What the MCP benchmarks share: the 120-card page on a loopback server, timing, the SDK client, the
// real desktop through orvane-mcp with one open tab, and the two other MCP browser servers on Debian's
// chromium.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const chromium = '/usr/bin/chromium';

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

// The page at /cards; every other path is a small card page.
export async function serveCards() {
  const page = cardsPage();
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(req.url === '/cards' ? page : `<!doctype html><title>Card</title><h1>${req.url}</h1><p>card</p>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One call's round trip in ms; a tool error fails the run.
export async function timed(fn) {
  const start = process.hrtime.bigint();
  const result = await fn();
  if (result?.isError) throw new Error(result.content?.[0]?.text ?? 'tool error');
  return Number(process.hrtime.bigint() - start) / 1e6;
}

export const text = (result) => result.content?.find((c) => c.type === 'text')?.text ?? '';

export async function connect(command, args, env = process.env) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
  const client = new Client({ name: 'orvane-bench', version: '1' }, { capabilities: {} });
  await client.connect(transport);
  return client;
}

// The desktop under this display with developer mode on (`settings` as its developer-mode settings), a
// client through orvane-mcp and a tab opened on `url` with open_tab. `run(call, tabId, client, dataHome,
// openedMs)` does the measuring (openedMs: that open_tab's round trip); everything is torn down after.
export async function withOrvane(url, run, settings = { enabled: true }) {
  const desktopBin = process.env.ORVANE_DESKTOP_BIN;
  const bridgeBin = process.env.ORVANE_MCP_BIN;
  if (!desktopBin || !bridgeBin || !process.env.DISPLAY) {
    console.error('set ORVANE_DESKTOP_BIN and ORVANE_MCP_BIN and run under scripts/with-xvfb');
    process.exit(2);
  }
  const root = mkdtempSync('/tmp/ovb-');
  const dataHome = join(root, 'data');
  mkdirSync(join(dataHome, 'orvane'), { recursive: true });
  writeFileSync(join(dataHome, 'orvane', 'devmcp-settings.json'), JSON.stringify(settings));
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
    let reply;
    const openedMs = await timed(async () => (reply = await call('open_tab', { url })));
    const opened = JSON.parse(text(reply));
    const result = await run(call, opened.tabId, client, dataHome, openedMs);
    await client.close();
    return result;
  } finally {
    desktop.kill('SIGTERM');
    await new Promise((r) => desktop.on('exit', r));
    rmSync(root, { recursive: true, force: true });
  }
}

const bin = (name) => join(import.meta.dirname, 'node_modules', '.bin', name);

// @playwright/mcp with its own headless chromium, or undefined when it is not installed here.
export async function withPlaywrightMcp(run) {
  if (!existsSync(chromium) || !existsSync(bin('playwright-mcp'))) return undefined;
  const out = mkdtempSync('/tmp/ovb-pw-');
  try {
    const client = await connect(bin('playwright-mcp'),
      ['--headless', '--isolated', '--no-sandbox', '--executable-path', chromium, '--output-dir', out,
        '--viewport-size', '1280x720']);
    const result = await run((name, args) => client.callTool({ name, arguments: args }));
    await client.close();
    return result;
  } catch (e) {
    return { error: String(e.message ?? e).slice(0, 300) };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// chrome-devtools-mcp with its own headless chromium, or undefined when it is not installed here.
export async function withChromeDevtoolsMcp(run) {
  if (!existsSync(chromium) || !existsSync(bin('chrome-devtools-mcp'))) return undefined;
  try {
    const client = await connect(bin('chrome-devtools-mcp'),
      ['--headless', '--isolated', '--executablePath', chromium, '--chromeArg=--no-sandbox', '--viewport', '1280x720']);
    const call = (name, args) => client.callTool({ name, arguments: args });
    const pages = text(await call('list_pages', {}));
    const pageId = Number(/(\d+):.*\[selected\]/.exec(pages)?.[1] ?? 1);
    const result = await run(call, pageId);
    await client.close();
    return result;
  } catch (e) {
    return { error: String(e.message ?? e).slice(0, 300) };
  }
}

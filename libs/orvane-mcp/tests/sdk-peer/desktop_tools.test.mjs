// The real orvane-desktop with developer mode on, driven by the MCP SDK client through orvane-mcp as
// a coding agent does: tools run, tabs that are not shared are refused, and every call is audited.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { check, connectClient, finish, makeWorkDir, withTimeout, writeSettings, bridgeEnv } from './harness.mjs';

const desktopBin = process.env.ORVANE_DESKTOP_BIN;
if (!desktopBin || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const work = makeWorkDir();
// The navigation group is switched off from the start: the desktop has no outside way to change settings.
writeSettings(work, { enabled: true, groups: { navigate: false } });
const desktop = spawn(desktopBin, [], { env: bridgeEnv(work), stdio: ['ignore', 'ignore', 'pipe'] });
let desktopLog = '';
desktop.stderr.on('data', (chunk) => { desktopLog += chunk; });
const exited = new Promise((resolve) => desktop.on('exit', (code, signal) => resolve({ code, signal })));

async function waitFor(test, ms, what) {
  const deadline = Date.now() + ms;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`${what} (after ${ms} ms)\n${desktopLog}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const text = (result) => result.content?.[0]?.text ?? '';
const auditPath = join(work.dataHome, 'orvane', 'devmcp-audit.log');
const auditLines = () => (existsSync(auditPath) ? readFileSync(auditPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

let agent;
try {
  await check('the desktop starts its MCP socket with developer mode on', async () => {
    await waitFor(() => existsSync(join(work.devDir, 'token')), 30000, 'no token file in ORVANE_DEV_DIR');
    agent = await connectClient(work);
  });

  const calls = [];
  const call = async (name, args) => {
    calls.push(name);
    return withTimeout(agent.client.callTool({ name, arguments: args }), 20000, `no answer to ${name}`);
  };

  await check('list_tabs answers without shared tabs', async () => {
    const listed = await call('list_tabs', {});
    assert.equal(listed.isError ?? false, false, text(listed));
  });

  await check('tools on a tab that is not shared are refused with the tab text', async () => {
    for (const [name, args] of [
      ['snapshot', { tabId: 't1' }],
      ['find', { tabId: 't1', text: 'Buy' }],
      ['snapshot_diff', { tabId: 't1' }],
      ['devtools_show', { tabId: 't1' }],
    ]) {
      const refused = await call(name, args);
      assert.equal(refused.isError, true, `${name}: ${text(refused)}`);
      assert.equal(text(refused), 'tab t1 does not exist or is not shared with AI', name);
    }
  });

  await check('tools of a group that is switched off are refused with the group text', async () => {
    for (const [name, args] of [
      ['navigate', { tabId: 't1', url: 'http://127.0.0.1:9/' }],
      ['back', { tabId: 't1' }],
      ['open_tab', { url: 'http://127.0.0.1:9/' }],
    ]) {
      const refused = await call(name, args);
      assert.equal(refused.isError, true, `${name}: ${text(refused)}`);
      assert.equal(text(refused), `the ${name} tool is turned off by the user (Orvane → Settings → Developer)`, name);
    }
  });

  await check('every call left one audit line, in order, refusals marked', async () => {
    await waitFor(() => auditLines().length >= calls.length, 5000, 'audit lines missing');
    const lines = auditLines();
    assert.deepEqual(lines.map((l) => l.tool), calls);
    assert.deepEqual(lines.map((l) => l.ok), calls.map((name) => name === 'list_tabs'));
    for (const line of lines.filter((l) => !l.ok && l.tool !== 'open_tab')) assert.equal(line.tabId, 't1');
  });
} finally {
  await agent?.client.close().catch(() => {});
  desktop.kill('SIGTERM');
  await withTimeout(exited, 15000, 'the desktop did not exit').catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  work.remove();
}
finish();

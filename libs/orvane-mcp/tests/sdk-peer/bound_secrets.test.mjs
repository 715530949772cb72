// The secrets kept for restored tabs at their bound, end to end on the real orvane-desktop with a
// throwaway keyring: the last run kept as many secrets as can be held, for tabs whose panels never
// come back (an agent's data-driven test in tabs it did not keep). After the start an agent types a
// new secret into a new tab: it is typed and masked, and once the window has brought back its panels
// the keyring entry holds the new tab's secret and none of the lost tabs'.
// ctest runs it under libs/testing/with_keyring.sh and scripts/with-xvfb.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import {
  check, finish, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER and a display are needed (ctest sets them)');
  process.exit(77);
}

const secret = 'Nw4!Bound-secret';
const bullets = '••••••';
const attributes = ['service', `${process.env.ORVANE_APP_IDENTIFIER}.session`, 'account', 'typed-secrets-of-open-tabs'];
const keyringEntry = () => spawnSync('secret-tool', ['lookup', ...attributes], { encoding: 'utf8' }).stdout ?? '';

// The last run's entry, in the program's own format, at the bound: 1,000 secrets in ten tabs, short
// ones (secret-tool takes at most 8 KiB from its input) that no answer holds otherwise.
const symbols = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const lost = {};
for (let i = 0; i < 1000; ++i) (lost[`t-lost-${i % 10}`] ??= []).push(`~^${symbols[i >> 5]}${symbols[i & 31]}`);
const stored = spawnSync('secret-tool', ['store', '--label=Orvane typed secrets', 'xdg:schema', 'app.orvane.Credential',
  ...attributes], { input: JSON.stringify({ format: 'orvane-secrets-of-open-tabs/1', tabs: lost }), encoding: 'utf8' });
assert.equal(stored.status, 0, `secret-tool store: ${stored.stderr} (ctest runs this under with_keyring.sh)`);

const { server, origin } = await serveLoopback((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><title>Sign in</title><label>Password <input name="pw" type="password"></label>
<p id="echo"></p><script>document.querySelector('input').addEventListener('input', (e) => {
  document.getElementById('echo').textContent = e.target.value; });</script>`);
});

const work = makeWorkDir();
writeSettings(work, { enabled: true, groups: { evaluate: true, passwordFields: true } });
const desktop = startDesktop(work);
let agent;
try {
  await check('the desktop starts with the last run\'s entry at the bound', async () => {
    agent = await desktop.ready();
    await desktop.waitUntil(async () => {
      const listed = await agent.client.callTool({ name: 'list_tabs', arguments: {} });
      return !listed.isError;
    }, 30000, 'the kept secrets were never read back');
  });

  let tabId = '';
  await check('a new secret is typed beside them, and masked', async () => {
    const opened = await agent.client.callTool({ name: 'open_tab', arguments: { url: `${origin}/` } });
    assert.equal(opened.isError ?? false, false, text(opened));
    tabId = JSON.parse(fenced(text(opened))).tabId;
    // The last run's secrets are held again: a page that shows one shows the mask.
    const restored = await agent.client.callTool({ name: 'evaluate', arguments: { tabId, expression: '"~^" + "AB"' } });
    assert.ok(text(restored).includes(bullets) && !text(restored).includes('~^AB'), text(restored));
    const typed = await agent.client.callTool({ name: 'type', arguments: {
      tabId, locator: { role: 'textbox', name: 'Password' }, text: secret, secret: true } });
    assert.equal(typed.isError ?? false, false, text(typed));
    const shown = await agent.client.callTool({ name: 'evaluate', arguments: {
      tabId, expression: 'document.getElementById("echo").textContent' } });
    assert.ok(text(shown).includes(bullets) && !text(shown).includes(secret), text(shown));
  });

  await check('the entry keeps the new tab\'s secret and drops the tabs that never came back', async () => {
    await desktop.waitUntil(() => {
      const entry = keyringEntry();
      return entry.includes(tabId) && entry.includes(secret) && !entry.includes('t-lost-');
    }, 30000, `the entry did not shrink: ${keyringEntry().slice(0, 300)}`);
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

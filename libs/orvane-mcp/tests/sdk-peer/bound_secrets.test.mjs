// The secrets kept for restored tabs at their bound, end to end on the real orvane-desktop with a
// throwaway keyring: the last run kept as many secrets as can be held, for tabs whose panels never
// come back (an agent's data-driven test in tabs it did not keep). After the start an agent types a
// new secret into a new tab: it is typed and masked, and once the window has brought back its panels
// the keyring entry holds the new tab's secret and none of the lost tabs'.
// The desktop restarts and that tab comes back with its kept secret. A data-driven run then types new
// secrets into another tab up to the bound: the restored tab's secret takes its room, so the secret
// past the bound is refused before it is typed, saying that closing the restored tabs makes room; the
// entry keeps the restored tab's secret, and after one more restart it is still masked.
// ctest runs it under libs/testing/with_keyring.sh and scripts/with-xvfb.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, filesUnder, finish, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced,
  writeSettings, listTabsAsGate, everyTabCall,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER and a display are needed (ctest sets them)');
  process.exit(77);
}

const secret = 'Nw4!Bound-secret';
// The page shows what a new tab of the site could show of it: the text built in the page, so that only
// the mask of held secrets can hide it.
const secretShown = `${JSON.stringify(secret.slice(0, 5))} + ${JSON.stringify(secret.slice(5))}`;
const most = 1000;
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
// The entry was left by a release that noted it with the bare word and wrote it without a folder: this
// data folder adopts it.
mkdirSync(join(work.dataHome, 'orvane'), { recursive: true });
writeFileSync(join(work.dataHome, 'orvane', 'kept-secrets-entry'), 'written');
const groups = { evaluate: true, passwordFields: true, script: true };
writeSettings(work, { enabled: true, groups });
let desktop = startDesktop(work);
let agent;
try {
  await check('the desktop starts with the last run\'s entry at the bound', async () => {
    agent = await desktop.ready();
    await desktop.waitUntil(async () => {
      const probe = await agent.client.callTool({ name: everyTabCall[0], arguments: everyTabCall[1] });
      return !probe.isError;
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

  // The window saves its panels a moment after a page loads; the next start shows the welcome guide
  // and offers the tour, which the user closes with Escape until the panel in front (one of `fronts`)
  // has opened its page again. A panel behind it comes back too, without a view until it is shown.
  const restart = async (fronts) => {
    const webview = join(work.dataHome, 'orvane', 'webview');
    const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));
    await desktop.waitUntil(() => saved(`"browserUrl":"${origin}/"`), 30000, 'the panel was never saved');
    await agent?.client.close().catch(() => {});
    agent = undefined;
    await desktop.stop();
    // Every browser tab shared with agents, so that the restored one is listed.
    writeSettings(work, { enabled: true, scope: 'browser', groups });
    desktop = startDesktop(work);
    agent = await desktop.ready();
    let listed = '';
    let pressed = 0;
    await desktop.waitUntil(async () => {
      const result = listTabsAsGate(await agent.client.callTool({ name: 'list_tabs', arguments: {} }));
      listed = text(result);
      if (!result.isError && fronts.some((tab) => listed.includes(tab))) return true;
      if (Date.now() - pressed >= 500 && desktop.pressKey('Escape')) pressed = Date.now();
      return false;
    }, 60000, 'the panel in front did not come back').catch((e) => { throw new Error(`${listed}\n${e.message.slice(0, 300)}`); });
  };
  // A new tab of the site shows the restored tab's secret only as the mask.
  const restoredMasked = async () => {
    const opened = await agent.client.callTool({ name: 'open_tab', arguments: { url: `${origin}/` } });
    assert.equal(opened.isError ?? false, false, text(opened));
    const other = JSON.parse(fenced(text(opened))).tabId;
    const shown = await agent.client.callTool({ name: 'evaluate', arguments: { tabId: other, expression: secretShown } });
    assert.ok(text(shown).includes(bullets) && !text(shown).includes(secret), text(shown));
    return other;
  };

  let dataTab = '';
  const newSecret = (i) => `~Zq${i}#`;
  await check('after a restart the tab comes back with its kept secret, masked', async () => {
    await restart([tabId]);
    dataTab = await restoredMasked();
  });

  await check('a data-driven run types new secrets up to the bound beside it; the next is refused before it is typed', async () => {
    // In runs within a script's limits (200 tool calls, 120 s: a run ends itself after a minute, as
    // each secret held makes the next answer's mask slower); the restored secret takes one place.
    let typed = 0;
    let refusal = '';
    while (!refusal && typed <= most) {
      const code = `
        const start = Date.now();
        for (let i = ${typed}; i < ${typed + 190}; ++i) {
          if (Date.now() - start > 60000) return {typed: i};
          try {
            await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: '~Zq' + i + '#', secret: true});
          } catch (e) {
            return {typed: i, refusal: e.message};
          }
        }
        return {typed: ${typed + 190}};`;
      const run = await agent.client.callTool({ name: 'run_script', arguments: { code, tabId: dataTab, timeoutMs: 120000 } },
        undefined, { timeout: 150000 });
      assert.equal(run.isError ?? false, false, text(run));
      const result = JSON.parse(fenced(text(run)));
      assert.equal(result.ok, true, JSON.stringify(result));
      ({ typed, refusal = '' } = result.result);
    }
    assert.equal(typed, most - 1, `typed ${typed} new secrets beside the restored one, then: ${refusal}`);
    assert.match(refusal, /as many as it can hold/);
    assert.match(refusal, /1 of them was kept from the last run for a tab that is open again, and closing that tab makes room/);
    // The refused secret never reached the page; the one before it did.
    const field = await agent.client.callTool({ name: 'evaluate', arguments: { tabId: dataTab,
      expression: `((v) => 'last typed ' + (v === '~Zq' + ${most - 2} + '#') + ', refused typed ' + v.includes('${most - 1}'))(document.querySelector('input').value)` } });
    assert.ok(text(field).includes('last typed true, refused typed false'), text(field));
    // The entry keeps the restored tab's secret beside what fits of the new ones.
    await desktop.waitUntil(() => {
      const entry = keyringEntry();
      return entry.includes(dataTab) && entry.includes(newSecret(most - 2));
    }, 30000, 'the new secrets were never kept');
    const entry = keyringEntry();
    assert.ok(entry.includes(tabId) && entry.includes(secret), `the restored tab's secret was dropped: ${entry.slice(0, 300)}`);
  });

  await check('after one more restart the restored tab\'s secret is still kept and masked', async () => {
    // The data-driven run's tab is in front now, the restored one behind it.
    await restart([dataTab, tabId]);
    await restoredMasked();
    const entry = keyringEntry();
    assert.ok(entry.includes(tabId) && entry.includes(secret), `the restored tab's secret was dropped: ${entry.slice(0, 300)}`);
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

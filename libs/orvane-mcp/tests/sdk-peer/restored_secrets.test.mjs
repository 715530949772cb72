// A secret that another tab shows, and tabs that come back after a restart, end to end on the real
// orvane-desktop with a throwaway keyring: a recorded test fills a project credential on a loopback
// log-in page, whose form sends it in the address; a second tab on the same site (a profile page)
// shows the password the site remembers, in its title, text and a console line. A new session reads
// both tabs during the hold and after it (ORVANE_SECRET_HOLD_MS from the real environment makes it
// short). The desktop then restarts on the same data folder and brings the tabs back, every browser
// tab shared with agents (the user's own setting); a new session reads the profile tab again, which
// only the secrets kept in the keyring mask now. No form of the
// secret is in an answer, a file of the data folder (the window's saved panels included, which the
// engine keeps as UTF-16) or the log.
// ctest runs it under libs/testing/with_keyring.sh and scripts/with-xvfb.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  recordingCalls,
  htmlEscaped, filesUnder, rawSecretHits,
  check, connectClient, finish, listProject, makeWorkDir, serveRememberingSite, startDesktop, toolText as text,
  unfenced as fenced, writeCredentialProject, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const holdMs = 1500;
const secret = 'Lc3!Hd6^ Jk';
const bullets = '••••••';

// The site remembers the first password its account page was sent, as a real site keeps it in its
// session, and its profile page shows it; a restored account tab sends the masked one, which the site
// does not take.
const site = await serveRememberingSite({
  account: (pw) => `
<p id="sent">${htmlEscaped(pw)}</p><script>console.log('account sent ' + ${JSON.stringify(pw)});</script>`,
  pages: {
    '/profile': (url, res, remembered) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><meta charset="utf-8"><title>Profile ${htmlEscaped(remembered)}</title>
<p>Profile of alice</p><p id="pw">Your password: ${htmlEscaped(remembered)}</p>
<script>console.log('profile password ' + ${JSON.stringify(remembered)});
  console.log('profile b64 ' + btoa(${JSON.stringify(remembered)}));</script>`);
    },
  },
});
const { server, origin } = site;

const work = makeWorkDir();
const projectDir = join(work.root, 'restored-project');
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
writeSettings(work, { enabled: true, groups });
writeCredentialProject(projectDir, origin, 'alice', secret);
const env = { ORVANE_SECRET_HOLD_MS: String(holdMs) };
let desktop = startDesktop(work, env);
listProject(work, projectDir);
const logs = [];
const results = [];

let agent;
const readers = [];
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });
  const caller = recordingCalls(results);
  const value = (result) => JSON.parse(fenced(text(result)));

  let loginTab = '';
  let profileTab = '';
  await check('a recorded test fills the credential and signs in; a second tab opens the profile page', async () => {
    const call = caller(agent.client);
    const opened = await call('open_tab', { url: `${origin}/login` });
    assert.equal(opened.isError ?? false, false, text(opened));
    loginTab = value(opened).tabId;
    const code = `
      return await orvane.test('Sign in', async () => {
        await orvane.step('Send', async () => {
          await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'});
          await orvane.click({locator: {role: 'button', name: 'Send'}});
          await orvane.expect.text('Account of alice', {timeoutMs: 10000});
        });
      }, {record: 'actions'});`;
    const run = value(await call('run_script', { code, tabId: loginTab, project: projectDir, env: 'local', timeoutMs: 90000 }));
    assert.equal(run.ok, true, JSON.stringify(run));
    assert.equal(run.result.status, 'passed', JSON.stringify(run));
    assert.equal(site.remembered(), secret);
    const profile = await call('open_tab', { url: `${origin}/profile` });
    assert.equal(profile.isError ?? false, false, text(profile));
    profileTab = value(profile).tabId;
    await agent.client.close();
    agent = undefined;
  });

  // Every way a session reads the tabs; the profile tab must show the password, masked.
  const readTabs = async (name, tabIds) => {
    const reader = await connectClient(work, name);
    readers.push(reader);
    const call = caller(reader.client);
    for (const tabId of tabIds) {
      const reads = [
        ['snapshot', { tabId }],
        ['read_page', { tabId }],
        ['find', { tabId, text: 'alice' }],
        ['evaluate', { tabId, expression: 'location.href + "\\n" + document.title + "\\n" + document.body.innerText' }],
        ['network_requests', { tabId, verbose: true }],
        ['console_messages', { tabId, verbose: true }],
      ];
      for (const [tool, args] of reads) {
        const result = await call(tool, args);
        assert.equal(result.isError ?? false, false, `${tool} ${tabId}: ${text(result)}`);
      }
    }
    const shown = text(await call('evaluate', { tabId: profileTab, expression: 'document.title + " | " + document.body.innerText' }));
    assert.ok(shown.includes(`Profile ${bullets}`) && shown.includes(`Your password: ${bullets}`), shown);
    const consoleLines = text(await call('console_messages', { tabId: profileTab, verbose: true }));
    assert.ok(consoleLines.includes(`profile password ${bullets}`), consoleLines);
    const tabs = text(await call('list_tabs', {}));
    await reader.client.close();
    return tabs;
  };

  await check('during the hold a new session finds the secret masked in both tabs', async () => {
    const tabs = await readTabs('during-hold', [loginTab, profileTab]);
    assert.ok(tabs.includes(`/account?email=alice&pw=${bullets}`), tabs);
  });

  await check('after the hold it is still masked in both: the tab it was typed into is open', async () => {
    await new Promise((r) => setTimeout(r, holdMs * 3));
    await readTabs('after-hold', [loginTab, profileTab]);
  });

  await check('after a restart the profile tab comes back masked, and the account tab is kept without the secret', async () => {
    // The window saves its panels a moment after a page loads, and the engine writes them out on its
    // own schedule: the restart waits until the account tab's address is on disk.
    const webview = join(work.dataHome, 'orvane', 'webview');
    const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));
    await desktop.waitUntil(() => saved('/account?email=alice&pw='), 30000, 'the account tab was never saved');
    // The account tab is saved at its address with the mask in place of the secret.
    assert.ok(saved(`/account?email=alice&pw=${'%E2%80%A2'.repeat(6)}`), 'the account tab was saved with another address');
    await desktop.stop();
    logs.push(desktop.log());
    writeSettings(work, { enabled: true, scope: 'browser', groups });
    desktop = startDesktop(work, env);
    agent = await desktop.ready();
    // The profile panel is in front and opens again as soon as nothing covers it (the one it covers
    // opens when it comes to the front); the site still shows the password it remembers. The new start
    // shows the welcome guide over the window, and closing it offers the tour: the user presses Escape
    // until they are gone.
    let listed = '';
    let pressed = 0;
    await desktop.waitUntil(async () => {
      listed = text(await caller(agent.client)('list_tabs', {}));
      if (listed.includes(profileTab) && listed.includes('"title": "Profile')) return true;
      if (Date.now() - pressed >= 500 && desktop.pressKey('Escape')) pressed = Date.now();
      return false;
    }, 60000, 'the profile tab did not come back').catch((e) => { throw new Error(`${listed}\n${e.message.slice(0, 300)}`); });
    assert.ok(listed.includes(`Profile ${bullets}`), listed);
    await readTabs('after-restart', [profileTab]);
    logs.push(desktop.log());
  });

  await check('no form of the secret is in an answer, a file of the data folder or the log', async () => {
    logs.push(desktop.log());
    assert.deepEqual(rawSecretHits(work, secret, { answers: results, logs }), []);
  });
} finally {
  await agent?.client.close().catch(() => {});
  for (const reader of readers) await reader.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

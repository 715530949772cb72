// A restored tab whose title holds a typed secret, while the keyring is still reading back what the
// last run kept, end to end on the real orvane-desktop with a throwaway keyring. A recorded test fills
// a credential on a loopback log-in page; a second tab opens the site's profile page, whose title shows
// the password the site remembers. The desktop restarts with the keyring's daemon stopped, so the read
// of the kept secrets waits: the profile page loads again meanwhile with its title in the clear, and
// nothing masks it. Until the read is known, and after, the window's saved workspace (and every other
// file of the data folder) never holds the secret; once it is known, the panel is saved with the title
// of that load, masked.
// ctest runs it under libs/testing/with_keyring.sh and scripts/with-xvfb.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  recordingCalls, htmlEscaped, filesUnder, rawSecretHits, check, finish, listProject, makeWorkDir, serveRememberingSite,
  signInWithCredential, startDesktop, toolText as text, unfenced as fenced, writeCredentialProject, writeSettings, listTabsAsGate,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER and a display are needed (ctest sets them)');
  process.exit(77);
}

const secret = 'Lc3!Hd6^ Jk';
const bullets = '••••••';
const entryName = ['service', `${process.env.ORVANE_APP_IDENTIFIER}.session`, 'account', 'typed-secrets-of-open-tabs'];

// The profile page's title shows the password the site remembers and how often the page was asked
// for; the page says when it has loaded.
let profileVisits = 0;
const loadedVisits = new Set();
const site = await serveRememberingSite({ pages: {
  '/profile': (url, res, remembered) => {
    profileVisits += 1;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><meta charset="utf-8"><title>Profile ${htmlEscaped(remembered)} #${profileVisits}</title>
<p>Profile of alice</p>
<script>addEventListener('load', () => fetch('/loaded?visit=${profileVisits}'));</script>`);
  },
  '/loaded': (url, res) => {
    loadedVisits.add(Number(url.searchParams.get('visit')));
    res.writeHead(204);
    res.end();
  },
} });
const { server, origin } = site;

const work = makeWorkDir();
const projectDir = join(work.root, 'title-project');
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
writeSettings(work, { enabled: true, groups });
writeCredentialProject(projectDir, origin, 'alice', secret);
let desktop = startDesktop(work);
listProject(work, projectDir);
const logs = [];
const results = [];
const caller = recordingCalls(results);
const value = (result) => JSON.parse(fenced(text(result)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const keyringEntry = () => spawnSync('secret-tool', ['lookup', ...entryName], { encoding: 'utf8' }).stdout ?? '';
// The keyring daemon of this test's own session bus.
const keyringDaemon = () => {
  const asked = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets'],
  { encoding: 'utf8' });
  const pid = Number(/uint32 (\d+)/.exec(asked.stdout ?? '')?.[1]);
  assert.ok(pid > 0, `no keyring daemon on the session bus: ${asked.stdout}${asked.stderr}`);
  return pid;
};
// The window keeps its panels in the engine's storage, as UTF-16.
const webview = join(work.dataHome, 'orvane', 'webview');
const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));

let agent;
let stopped = 0;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });

  let loginTab = '';
  let profileTab = '';
  await check('a recorded test fills the credential; the profile tab opens and is saved with its title masked', async () => {
    const call = caller(agent.client);
    loginTab = await signInWithCredential(call, origin, projectDir);
    assert.equal(site.remembered(), secret);
    const profile = await call('open_tab', { url: `${origin}/profile` });
    assert.equal(profile.isError ?? false, false, text(profile));
    profileTab = value(profile).tabId;
    await desktop.waitUntil(() => keyringEntry().includes(loginTab), 30000, 'the log-in tab was never kept');
    await desktop.waitUntil(() => saved(`"title":"Profile ${bullets} #1"`), 30000, 'the profile panel was never saved');
  });

  await check('restarted while the kept secrets are still being read, the workspace never holds the title raw', async () => {
    await agent.client.close().catch(() => {});
    agent = undefined;
    await desktop.stop();
    logs.push(desktop.log());
    writeSettings(work, { enabled: true, scope: 'browser', groups });
    // A stopped daemon answers nothing: the read waits (up to D-Bus's 25 s for a reply), and so does
    // every part of the keyring's answer the program needs.
    stopped = keyringDaemon();
    process.kill(stopped, 'SIGSTOP');
    const stoppedAt = Date.now();
    desktop = startDesktop(work);
    // From here on, every look at the data folder must find nothing raw.
    const seen = [];
    const look = () => { seen.push(...rawSecretHits(work, secret, {})); return seen.length > 0; };
    agent = await desktop.ready();
    // The new start shows the welcome guide over the window, and closing it offers the tour: the user
    // presses Escape until the profile panel in front has loaded its page again.
    let pressed = 0;
    await desktop.waitUntil(() => {
      if (look() || loadedVisits.has(2)) return true;
      if (Date.now() - pressed >= 500 && desktop.pressKey('Escape')) pressed = Date.now();
      return false;
    }, 18000, 'the profile page did not load again while the keyring was stopped');
    assert.deepEqual(seen, []);
    // The read stays pending a while after the load: long enough for the window's save (800 ms after
    // a change) to reach the disk, were it to keep the title it has now.
    for (const until = Math.min(Date.now() + 3000, stoppedAt + 20000); Date.now() < until && !look();) await sleep(100);
    assert.deepEqual(seen, [], 'the title was saved raw while the kept secrets were being read');
    process.kill(stopped, 'SIGCONT');
    stopped = 0;
    // Once the read is known, the tools answer, and the panel is saved with this load's title, masked.
    const call = caller(agent.client);
    let listed = '';
    await desktop.waitUntil(async () => {
      if (look()) return true;
      const result = listTabsAsGate(await call('list_tabs', {}));
      listed = text(result);
      return !result.isError && listed.includes(profileTab);
    }, 60000, 'the tools never answered once the keyring was back');
    assert.deepEqual(seen, []);
    assert.ok(listed.includes(`Profile ${bullets} #2`), listed);
    await desktop.waitUntil(() => look() || saved(`"title":"Profile ${bullets} #2"`), 30000,
      'the profile panel was never saved with the title of its new load');
    assert.deepEqual(seen, []);
  });

  await check('no form of the secret is in an answer, a file of the data folder or the log', async () => {
    logs.push(desktop.log());
    assert.deepEqual(rawSecretHits(work, secret, { answers: results, logs }), []);
  });
} finally {
  if (stopped) process.kill(stopped, 'SIGCONT');
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

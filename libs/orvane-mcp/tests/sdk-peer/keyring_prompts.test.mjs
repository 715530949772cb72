// The keyring's password dialog as a user meets it, end to end on the real orvane-desktop with
// gnome-keyring on a private session bus. A recorded test fills a credential on a loopback log-in
// page whose form sends it in the address; the site's profile page (which shows the password the site
// remembers) opens in front. Then, by group:
//   keyring_prompts.test.mjs cancel|other-default
// "cancel": the desktop restarts on a login keyring that is locked, and the user dismisses the unlock
// dialog. For a minute an agent asks about the kept site's tabs and opens tabs (refused, saying the
// keyring is locked), asks about a tab of another site (answered) while its pages load and its
// DevTools drawer changes, and the user opens another tab of that site from the top bar: no dialog
// comes back, and the window saves the other site's pages. The user presses Unlock in the window: one
// dialog, answered, and the kept site answers masked. A quit while a dialog is open ends at once, and
// the keyring daemon stays.
// "other-default": after the entry was written to the login keyring, another keyring (one without a
// password, which never asks) becomes the default. The next start unlocks the login keyring with its
// dialog, the kept site answers masked, and the next write goes to the login keyring again, never
// into the new default. The device id, an entry of the whole user, is read from the default keyring:
// the new default gets one of its own.
// Each dialog is counted twice: the window the test sees, and the Prompt call on the bus.
// ctest runs it under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking` (prompts show on
// the test's display, where the test answers them with xdotool).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import {
  recordingCalls, htmlEscaped, filesUnder, rawSecretHits, secretForms, check, finish, listProject, makeWorkDir,
  serveLoopback, signInWithCredential, startDesktop, toolText as text, unfenced as fenced, writeCredentialProject,
  writeSettings, serveRememberingSite, keyringDialog, atKeyringDialog, everyTabCall, keyringBus, waitFor,
} from './harness.mjs';

const group = process.argv[2];
if (group !== 'cancel' && group !== 'other-default') {
  console.error('usage: keyring_prompts.test.mjs cancel|other-default');
  process.exit(2);
}
if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER ||
    !process.env.XDG_DATA_HOME) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER, a display and the keyring session are needed');
  process.exit(77);
}

const secret = 'Lc3!Hd6^ Jk';
const bullets = '••••••';
const service = `${process.env.ORVANE_APP_IDENTIFIER}.session`;
const entryAttributes = { service, account: 'typed-secrets-of-open-tabs' };
const deviceAttributes = { service, account: 'device_id' };
const collections = '/org/freedesktop/secrets/collection';
const login = `${collections}/login`;
// The keyring daemon's files, beside the login keyring (with_keyring.sh's session).
const keyrings = join(process.env.XDG_DATA_HOME, 'keyrings');

// The kept site: a log-in page, the account page the form sends the password to, a profile page.
const site = await serveRememberingSite();
const { server, origin } = site;
// Another site, on another port: numbered pages, and one that closes its tab.
const other = await serveLoopback((req, res) => {
  const url = new URL(req.url, 'http://x');
  res.setHeader('cache-control', 'no-store');
  res.writeHead(url.pathname === '/page' || url.pathname === '/closing' ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  if (url.pathname === '/page') {
    const n = url.searchParams.get('n') ?? '0';
    res.end(`<!doctype html><meta charset="utf-8"><title>Other page ${htmlEscaped(n)}</title><h1>Page ${htmlEscaped(n)}</h1>
<script>console.log('other page ${Number(n)}');</script>`);
  } else if (url.pathname === '/closing') {
    res.end('<!doctype html><title>Closing</title><script>window.close()</script>');
  } else {
    res.end('not found');
  }
});

const work = makeWorkDir();
const projectDir = join(work.root, 'prompts-project');
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
writeSettings(work, { enabled: true, groups });
writeCredentialProject(projectDir, origin, 'alice', secret);
const env = { ORVANE_SECRET_HOLD_MS: '1500' };
let desktop = startDesktop(work, env);
listProject(work, projectDir);
const logs = [];
const results = [];
const caller = recordingCalls(results, 60000);
const value = (result) => JSON.parse(fenced(text(result)));
const MINUTE = 60000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const hasRaw = (s) => secretForms(secret).some((form) => s.includes(form));
const rawSince = (first) => results.slice(first).filter(hasRaw).length;
// The raw answers between two marks of the results (the end when the second is not set).
const rawBetween = (from, to) => (from === undefined ? 0 : results.slice(from, to).filter(hasRaw).length);
const noteText = () => {
  try {
    return readFileSync(join(work.dataHome, 'orvane', 'kept-secrets-entry'), 'utf8');
  } catch {
    return '';
  }
};
const note = () => {
  try {
    return JSON.parse(noteText());
  } catch {
    return {};
  }
};

// The desktop's log lines about the keyring and the kept secrets, this run's and the earlier ones'.
const keyringLines = () => [...logs, desktop.log()].join('\n').split('\n')
  .filter((l) => /\[device\]|kept typed secrets|keyring|kept for restored tabs/i.test(l)).join('\n# ');

// ---- The keyring on the bus ----------------------------------------------------------------------
// (endDaemon: the bus starts a fresh daemon when it is next asked, its login keyring file locked.)
// (lookup: what secret-tool finds; it unlocks what it must, only for a keyring that is open.)
// (itemPaths: the items' paths, which name their keyring, locked or not; never a dialog.)
const { secrets, daemonPid, served, endDaemon, lookup, locked: collectionLocked, itemPaths: itemsWith } = keyringBus();

// ---- The dialogs ---------------------------------------------------------------------------------
// The keyring's password dialog, as the user sees it (not its 10×10 helper window).
const promptWindow = keyringDialog;
// Without a window manager the dialog is raised by hand and gets the keys under the pointer.
const atPrompt = atKeyringDialog;
const dismiss = (id) => atPrompt(id, 'key', 'Escape');
// (xdotool's type takes every word after it as text: the key goes in a run of its own.)
const answer = (id) => atPrompt(id, 'type', '--delay', '40', 'pass') && atPrompt(id, 'key', 'Return');

// Every dialog is seen as it opens, in the phase of the test it opened in, and dealt with as the
// phase says: "dismiss" (the user's Cancel), "answer" (the password), "leave" (left open). (A window
// that shows again counts again: the prompter may show the next dialog in the same window.)
const dialogs = { phase: 'first start', handling: 'answer', seen: [], shown: '', busy: false };
const dialogWatch = setInterval(async () => {
  if (dialogs.busy) return;
  const id = promptWindow();
  if (id !== dialogs.shown && id) dialogs.seen.push({ id, phase: dialogs.phase });
  dialogs.shown = id;
  if (!id || dialogs.handling === 'leave') return;
  dialogs.busy = true;
  try {
    await sleep(300);
    if (promptWindow() === id) (dialogs.handling === 'answer' ? answer : dismiss)(id);
    for (const until = Date.now() + 2000; promptWindow() === id && Date.now() < until;) await sleep(50);
  } finally {
    dialogs.shown = promptWindow();
    dialogs.busy = false;
  }
}, 100);
const dialogsIn = (phase) => dialogs.seen.filter((d) => d.phase === phase).length;
// The Prompt calls on the bus, one per dialog a Secret Service prompt shows, by phase too.
const promptCalls = [];
const monitor = spawn('dbus-monitor', ['--session',
  "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'"], { stdio: ['ignore', 'pipe', 'ignore'] });
createInterface({ input: monitor.stdout }).on('line', (line) => {
  if (/member=Prompt\b/.test(line)) promptCalls.push(dialogs.phase);
});
const promptCallsIn = (phase) => promptCalls.filter((p) => p === phase).length;
const inPhase = (phase, handling) => {
  dialogs.phase = phase;
  dialogs.handling = handling;
};

// ---- The window ----------------------------------------------------------------------------------
const webview = join(work.dataHome, 'orvane', 'webview');
// What the window saved (its panels, in its web storage).
const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));
let agent;
const stopDesktop = async (panels = []) => {
  await desktop.waitUntil(() => saved(`"browserUrl":"${origin}/account?email=alice&pw=`) &&
    saved(`"browserUrl":"${origin}/profile"`) && panels.every((url) => saved(`"browserUrl":"${url}"`)), 30000,
  'the panels were never saved');
  await agent?.client.close().catch(() => {});
  agent = undefined;
  await desktop.stop();
  logs.push(desktop.log());
};
const startAgain = async () => {
  writeSettings(work, { enabled: true, scope: 'browser', groups });
  desktop = startDesktop(work, env);
  agent = await desktop.ready();
};
// The display as the user sees it, where ORVANE_SCREENSHOT_DIR asks for it (to look into a failure).
const shoot = (name) => {
  if (!process.env.ORVANE_SCREENSHOT_DIR) return;
  spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', '-y',
    join(process.env.ORVANE_SCREENSHOT_DIR, `keyring-prompts-${name}.png`)]);
};
// The Orvane window's X id and size.
const mainWindow = () => {
  const found = spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--name', '^Orvane$'], { encoding: 'utf8' });
  const id = (found.stdout ?? '').trim().split('\n').filter(Boolean)[0] ?? '';
  const geometry = id ? spawnSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).stdout ?? '' : '';
  const size = geometry.match(/Geometry: (\d+)x(\d+)/);
  return { id, width: Number(size?.[1] ?? 0) };
};
// The user opens `url` from the top bar's Open URL field (left of the middle of the 48-pixel bar),
// after closing with Escape what lies over the bar: the tour comes a moment after the start's welcome
// guide is closed, which a busy machine makes long enough for the tab in front to answer first.
const openFromTopBar = (url) => {
  const { id, width } = mainWindow();
  assert.ok(id, 'no Orvane window');
  assert.ok(desktop.pressKey('Escape'), 'no Orvane window');
  assert.equal(spawnSync('xdotool', ['mousemove', '--window', id, String(Math.round(width * 0.435)), '23', 'click', '1',
    'sleep', '0.3', 'key', 'ctrl+a']).status, 0);
  assert.equal(spawnSync('xdotool', ['type', '--delay', '20', url]).status, 0);
  assert.equal(spawnSync('xdotool', ['key', 'Return']).status, 0);
};
// The user presses Unlock: the keyring line is the row under the 48-pixel top bar, its button at the
// row's right end. The welcome guide and the tour lie over the window at a start: Escape closes them
// first, the press goes again until the dialog opens (a press while it is on its way does nothing:
// the button waits for the answer).
const pressUnlock = async (phase) => {
  for (let attempt = 0; attempt < 8 && dialogsIn(phase) === 0; attempt += 1) {
    if (!promptWindow()) desktop.pressKey('Escape');
    await sleep(400);
    const { id, width } = mainWindow();
    assert.ok(id, 'no Orvane window');
    if (!promptWindow()) {
      spawnSync('xdotool', ['mousemove', '--window', id, String(width - 40), '65', 'click', '1']);
    }
    for (const until = Date.now() + 8000; dialogsIn(phase) === 0 && Date.now() < until;) await sleep(100);
  }
  assert.ok(dialogsIn(phase) > 0, 'Unlock opened no dialog');
};

// A profile page of the site in front again (the start's welcome guide and tour closed with Escape);
// answers the listing and that tab.
const profileBack = async () => {
  let listed = '';
  let tab = '';
  let pressed = 0;
  await desktop.waitUntil(async () => {
    const result = await caller(agent.client)('list_tabs', {});
    listed = text(result);
    if (!result.isError) tab = value(result).tabs?.find((t) => t.title?.startsWith('Profile'))?.id ?? '';
    if (tab) return true;
    if (Date.now() - pressed >= 500 && !promptWindow() && desktop.pressKey('Escape')) pressed = Date.now();
    return false;
  }, 60000, 'no profile tab came back').catch((e) => { throw new Error(`${listed}\n${e.message.slice(0, 300)}`); });
  return { listed, tab };
};
// What an agent would ask about the site's tabs: each given one and a new one on the site; answers
// the new tab.
const askAboutTheSite = async (tabs, tag) => {
  const call = caller(agent.client);
  const opened = await call('open_tab', { url: `${origin}/profile?tab=${tag}` });
  assert.equal(opened.isError ?? false, false, text(opened));
  const newTab = value(opened).tabId;
  for (const tabId of [...tabs, newTab]) {
    for (const [tool, args] of [
      ['snapshot', { tabId }],
      ['evaluate', { tabId, expression: 'document.title + " | " + document.body.innerText' }],
      ['console_messages', { tabId }],
    ]) {
      const result = await call(tool, args);
      assert.equal(result.isError ?? false, false, `${tool} ${tabId}: ${text(result)}`);
    }
  }
  const shown = text(await call('evaluate', { tabId: newTab, expression: 'document.body.innerText' }));
  assert.ok(shown.includes(`Your password: ${bullets}`), shown);
  return newTab;
};
// Calls go on until one answers `done`; every answer before is a refusal that names the keyring.
const callsUntil = async (make, done, what, ms = 120000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    const result = await make();
    if (done(result)) return result;
    assert.equal(result.isError, true, `answered before the secrets were known: ${text(result)}`);
    assert.match(text(result), /keyring/);
    if (Date.now() > deadline) throw new Error(`${what}: ${text(result)}`);
    await sleep(200);
  }
};
const refusedLocked = (r) => r.isError === true && /keyring is locked/.test(text(r));
const answered = (r) => !r.isError;

let loginTab = '';
let profileTab = '';
// The other site's tab, opened last: after a restart only the panel in front has a page (the ones it
// covers have none until they are uncovered).
const otherTabs = [];
const signIn = async () => {
  agent = await desktop.ready();
  const call = caller(agent.client);
  loginTab = await signInWithCredential(call, origin, projectDir);
  assert.equal(site.remembered(), secret);
  const profile = await call('open_tab', { url: `${origin}/profile` });
  assert.equal(profile.isError ?? false, false, text(profile));
  profileTab = value(profile).tabId;
  for (const n of group === 'cancel' ? [100] : []) {
    const opened = await call('open_tab', { url: `${other.origin}/page?n=${n}` });
    assert.equal(opened.isError ?? false, false, text(opened));
    otherTabs.unshift({ id: value(opened).tabId, n });
  }
  await desktop.waitUntil(() => lookup(entryAttributes).includes(loginTab), 30000, 'the log-in tab was never kept');
};

try {
  if (group === 'cancel') await cancelThenAMinuteOfCalls();
  else await entryInAKeyringNotTheDefault();
  await check('no form of the secret is in an answer, a file of the data folder or the log', async () => {
    logs.push(desktop.log());
    assert.deepEqual(rawSecretHits(work, secret, { answers: results, logs }), []);
  });
} finally {
  clearInterval(dialogWatch);
  monitor.kill();
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  other.server.close();
  work.remove();
}
finish();

async function cancelThenAMinuteOfCalls() {
  const counts = { refused: 0, answered: 0 };
  const marks = {};
  await check('a recorded test fills the credential; the profile tab and tabs of another site open', signIn);

  let kept = [];
  let first = results.length;
  await check('the keyring locked at start and its dialog dismissed: calls about the kept site say it is locked', async () => {
    await stopDesktop(otherTabs.map((t) => `${other.origin}/page?n=${t.n}`));
    await endDaemon();
    inPhase('start', 'dismiss');
    marks.restart = results.length;
    await startAgain();
    kept = (note().tabs ?? []).map((t) => t.id);
    if (kept.length === 0) kept = [loginTab, profileTab];
    // (A call about every tab waits while a kept tab is open.)
    const refused = await callsUntil(() => caller(agent.client)(...everyTabCall), refusedLocked,
      'no call said the keyring is locked');
    assert.match(text(refused), /Unlock/);
    // Any other dialog of the start (the device id's read) is dealt with the same way.
    await sleep(3000);
    console.log(`# start: ${dialogsIn('start')} dialogs, ${promptCallsIn('start')} Prompt calls; the log says:\n# ` +
      keyringLines());
    assert.ok(dialogsIn('start') >= 1, 'the locked keyring never asked at start');
  });

  await check('the dialog the user dismissed at start is the only one: no other read of the start asks', async () => {
    assert.equal(promptCallsIn('start'), 1, `${promptCallsIn('start')} dialogs were asked for at start`);
  });

  await check('for a minute of calls and tab changes no dialog comes back; the other site answers and its pages are saved', async () => {
    inPhase('minute', 'dismiss');
    const call = caller(agent.client);
    const failures = [];
    const expectRefused = async (tool, args) => {
      const result = await call(tool, args);
      if (refusedLocked(result)) counts.refused += 1;
      else failures.push(`${tool} ${JSON.stringify(args)} was not refused as locked: ${text(result).slice(0, 300)}`);
    };
    const expectAnswered = async (tool, args) => {
      const result = await call(tool, args);
      if (answered(result)) counts.answered += 1;
      else failures.push(`${tool} ${JSON.stringify(args)} was refused: ${text(result).slice(0, 300)}`);
      return result;
    };
    // The other site's tab in front answers once the start's welcome guide and tour are closed (the
    // user's Escape): until then no panel has a page.
    const front = async (tab) => {
      let pressed = 0;
      await desktop.waitUntil(async () => {
        if (answered(await call('snapshot', { tabId: tab.id }))) return true;
        if (Date.now() - pressed >= 500 && !promptWindow() && desktop.pressKey('Escape')) pressed = Date.now();
        return false;
      }, 30000, `the other site's tab ${tab.id} never answered`).finally(() => shoot(`front-${tab.id}`));
    };
    // What the window saved of a page: its address and title.
    const pageSaved = (n) => desktop.waitUntil(() => saved(`"browserUrl":"${other.origin}/page?n=${n}"`) &&
      saved(`"title":"Other page ${n}"`), 15000, `page ${n} of the other site was never saved`)
      .catch((e) => failures.push(e.message.slice(0, 200)));
    const [tab] = otherTabs;
    const began = Date.now();
    await front(tab).catch((e) => failures.push(e.message.slice(0, 200)));
    let userTab = false;
    for (let round = 1; Date.now() - began < MINUTE; round += 1) {
      // About the kept site's tabs, about no particular tab while they are open, and a tab opened on the
      // kept site: refused. A tab opened on the other site: answered (only every twentieth round, so
      // that the minute does not pile up tabs).
      for (const tabId of kept) {
        await expectRefused('snapshot', { tabId });
        await expectRefused('evaluate', { tabId, expression: 'document.title' });
        await expectRefused('console_messages', { tabId });
      }
      await expectRefused(...everyTabCall);
      if (round % 20 === 1) await expectAnswered('open_tab', { url: `${other.origin}/page?n=${900 + round}` });
      await expectRefused('open_tab', { url: `${origin}/profile?round=${round}` });
      // About the other site's tab: answered; its pages load, by the agent and by the page itself; its
      // DevTools drawer opens, changes view and closes.
      await expectAnswered('navigate', { tabId: tab.id, url: `${other.origin}/page?n=${round}` });
      await expectAnswered('snapshot', { tabId: tab.id });
      await expectAnswered('console_messages', { tabId: tab.id });
      await expectAnswered('devtools_show', round % 3 ? { tabId: tab.id, view: round % 2 ? 'console' : 'network' }
        : { tabId: tab.id, close: true });
      tab.n = 1000 + round;
      await expectAnswered('evaluate', { tabId: tab.id, expression: `location.assign('/page?n=${tab.n}'); 1` });
      // Half way, the user opens a tab of the other site from the top bar's Open URL field: a new panel
      // in front of the others.
      if (!userTab && Date.now() - began > MINUTE / 2) {
        userTab = true;
        await pageSaved(tab.n);
        // (A click that went astray is made again.)
        const opened = () => saved(`"browserUrl":"${other.origin}/page?n=777"`) && saved('"title":"Other page 777"');
        for (let attempt = 0; attempt < 3 && !opened(); attempt += 1) {
          openFromTopBar(`${other.origin}/page?n=777`);
          await desktop.waitUntil(opened, 10000, 'no tab').catch(() => {});
        }
        if (!opened()) {
          shoot('top-bar');
          failures.push('the page the user opened from the top bar was never saved');
        }
      }
      await sleep(300);
    }
    await pageSaved(tab.n);
    await sleep(1000);
    const raw = rawSince(first);
    console.log(`# minute: ${counts.refused} calls refused, ${counts.answered} answered, ${dialogsIn('minute')} dialogs ` +
      `(${promptCallsIn('minute')} Prompt calls), ${raw} raw answers`);
    assert.deepEqual(failures.slice(0, 5), []);
    assert.equal(dialogsIn('minute'), 0, 'a dialog opened without the user asking');
    assert.equal(promptCallsIn('minute'), 0, 'a dialog was asked for without the user asking');
    assert.ok(counts.refused > 0 && counts.answered > 0);
    assert.equal(raw, 0);
  });

  await check("the user's Unlock opens one dialog; answered, the kept site answers masked", async () => {
    inPhase('unlock', 'answer');
    marks.unlock = results.length;
    await pressUnlock('unlock');
    await callsUntil(() => caller(agent.client)(...everyTabCall), answered,
      'no call answered once the keyring was unlocked', 60000);
    // A new tab of the kept site, and the other site's tab sent there.
    const last = otherTabs[0].id;
    const sent = await caller(agent.client)('navigate', { tabId: last, url: `${origin}/profile?sent=1` });
    assert.equal(sent.isError ?? false, false, text(sent));
    await askAboutTheSite([last], 'unlocked');
    await sleep(2000);
    const raw = rawSince(marks.unlock);
    console.log(`# unlock: ${dialogsIn('unlock')} dialogs (${promptCallsIn('unlock')} Prompt calls), ${raw} raw answers`);
    assert.equal(dialogsIn('unlock'), 1);
    assert.equal(promptCallsIn('unlock'), 1);
    assert.equal(raw, 0);
  });

  await check('a quit while the dialog is open ends within 15 s', async () => {
    await stopDesktop();
    await endDaemon();
    inPhase('quit', 'leave');
    writeSettings(work, { enabled: true, scope: 'browser', groups });
    desktop = startDesktop(work, env);
    await waitFor(() => dialogsIn('quit') > 0, 60000, 'the locked keyring never asked at start');
    const asked = Date.now();
    const keyringDaemon = daemonPid();
    await desktop.stop();
    const ended = Date.now() - asked;
    await sleep(2000);
    console.log(`# quit: the desktop ended ${ended} ms after SIGTERM with the dialog open; the dialog ` +
      `${promptWindow() ? 'stayed' : 'closed'}`);
    logs.push(desktop.log());
    // The dialog goes with the program, never the user's keyring daemon with it.
    assert.ok(keyringDaemon && served() && daemonPid() === keyringDaemon, 'the keyring daemon ended with the quit');
  });
  console.log(`# cancel: raw answers before ${rawBetween(marks.restart, marks.unlock)} (of ` +
    `${(marks.unlock ?? results.length) - (marks.restart ?? results.length)}), after ${rawBetween(marks.unlock)}; dialogs at start ` +
    `${dialogsIn('start')}, in the minute ${dialogsIn('minute')}, on Unlock ${dialogsIn('unlock')} (Prompt calls: ` +
    `start ${promptCallsIn('start')}, minute ${promptCallsIn('minute')}, unlock ${promptCallsIn('unlock')}); calls ` +
    `refused ${counts.refused}, answered ${counts.answered}`);
}

async function entryInAKeyringNotTheDefault() {
  const counts = { refused: 0, answered: 0 };
  const marks = {};
  let deviceBefore = '';
  await check('a recorded test fills the credential; its entry and the device id are in the login keyring', async () => {
    await signIn();
    deviceBefore = lookup(deviceAttributes).trim();
    assert.ok(deviceBefore, 'no device id was stored');
    assert.deepEqual(itemsWith(entryAttributes).map((p) => p.startsWith(`${login}/`)), [true]);
    assert.equal(note().collection, login, noteText());
  });

  let first = results.length;
  let newTab = '';
  await check('another keyring is the default: the start unlocks the login keyring, and the kept site answers masked', async () => {
    await stopDesktop();
    // A keyring without a password (one that never asks) made the default, as a keyring manager does
    // it; the login keyring is locked when the bus next starts the daemon.
    writeFileSync(join(keyrings, 'other.keyring'),
      '[keyring]\ndisplay-name=Other\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n');
    await endDaemon();
    const aliased = secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.SetAlias', 'default',
      `${collections}/other`);
    assert.equal(aliased.status, 0, aliased.stderr);
    assert.match(secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.ReadAlias', 'default').stdout,
      /collection\/other'/);
    assert.ok(collectionLocked(login), 'the login keyring is not locked');
    inPhase('start', 'answer');
    marks.restart = results.length;
    await startAgain();
    const call = caller(agent.client);
    let refused = 0;
    await callsUntil(async () => {
      const result = await call(...everyTabCall);
      if (result.isError) refused += 1;
      return result;
    }, answered, 'no call answered once the login keyring was unlocked');
    counts.refused = refused;
    marks.unlocked = results.length - 1;
    const back = await profileBack();
    assert.ok(back.listed.includes(`Profile ${bullets}`), back.listed);
    newTab = await askAboutTheSite([back.tab], 'other-default');
    counts.answered = results.length - first - refused;
    assert.ok(dialogsIn('start') >= 1, 'the login keyring was never unlocked with its dialog');
    assert.ok(!collectionLocked(login), 'the login keyring is still locked');
    assert.equal(rawSince(first), 0);
  });

  await check('the note still names the login keyring, the device id is the new default\'s, and the next write goes there', async () => {
    inPhase('write', 'answer');
    // (secret-tool would ask for a locked keyring's password, and the test waits for it unanswered.)
    assert.ok(!collectionLocked(login), 'the login keyring is still locked');
    assert.equal(note().entry, 'written', noteText());
    assert.equal(note().collection, login, noteText());
    // The device id is an entry of the whole user, read from the default keyring: the new default had
    // none, so one was stored there, once; the login keyring's is left as it was.
    const deviceIds = itemsWith(deviceAttributes);
    assert.equal(deviceIds.filter((p) => p.startsWith(`${login}/`)).length, 1, deviceIds.join(', '));
    assert.equal(deviceIds.filter((p) => p.startsWith(`${collections}/other/`)).length, 1, deviceIds.join(', '));
    first = results.length;
    const code = `await orvane.type({locator: {role: 'textbox', name: 'Note'}, text: 'Zq8#Note-1x', secret: true}); return 1;`;
    const done = await caller(agent.client)('run_script', { code, tabId: newTab, timeoutMs: 30000 });
    assert.equal(done.isError ?? false, false, text(done));
    await desktop.waitUntil(() => lookup(entryAttributes).includes(newTab), 30000, 'the new secret was never kept');
    const entry = lookup(entryAttributes);
    assert.ok(entry.includes(loginTab), `the log-in tab was dropped from the keyring entry: ${entry}`);
    assert.deepEqual(itemsWith(entryAttributes).map((p) => p.startsWith(`${login}/`)), [true]);
    assert.equal(note().collection, login, noteText());
    // The entry did not go to the new default (what else did is said).
    const inOther = [...(secrets(`${collections}/other`, 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Collection', 'Items').stdout ?? '').matchAll(/'([^']+)'/g)].map((m) => m[1]);
    const attributes = inOther.map((path) => secrets(path, 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Item', 'Attributes').stdout?.trim() ?? '');
    console.log(`# the new default holds ${inOther.length} items: ${attributes.join('; ')}`);
    for (const account of [entryAttributes.account]) {
      assert.ok(!attributes.some((a) => a.includes(`'${account}'`)), `the new default holds ${account}: ${attributes}`);
    }
    assert.equal(rawSince(first), 0);
  });
  console.log(`# what the desktop said of the keyring:\n# ${keyringLines()}`);
  // Before: the answers of the start until one answered; after: the rest.
  const until = marks.unlocked ?? results.length;
  console.log(`# other-default: raw answers before ${rawBetween(marks.restart, until)} (of ` +
    `${until - (marks.restart ?? until)}), after ${rawBetween(marks.unlocked ?? results.length)} (of ` +
    `${results.length - until}); dialogs at start ` +
    `${dialogsIn('start')} (Prompt calls ${promptCallsIn('start')}), in the write ${dialogsIn('write')}; calls refused ` +
    `${counts.refused}, answered ${counts.answered}`);
}

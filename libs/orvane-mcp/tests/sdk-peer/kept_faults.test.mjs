// The kept secrets of restored tabs at the edges where the last run's entry was lost or misplaced, end
// to end on the real orvane-desktop with gnome-keyring on a private session bus. An agent types a
// password into a loopback log-in form (`type`, submitted: the form sends it in the address); the
// site remembers it, and its profile page shows it (title, text, console). Then, by case:
//   kept_faults.test.mjs <case>
// "moved-on": the tab the secret was typed in goes on to another site B, and a secret typed on B
//   writes the entry; the next start, its dialog dismissed, refuses new tabs of both sites, and the note
//   lists every site the kept tab held secrets on (no tab with no site).
// "upgrade": the previous release's bare note and an item without a folder: the first start adopts
//   it (masked), the second is masked too and the item is still there.
// "other-names": the kept site is http://127.0.0.1:<port>; while its secrets wait (dialog dismissed),
//   the same server as localhost and as [::ffff:127.0.0.1] is refused too.
// "note-deleted", "note-nonE", "note-none-newline", "note-nul", "note-directory": the note lost or
//   garbled over a written entry: the start reads the keyring anyway, answers masked, keeps the entry.
// "upgrade-locked": the previous release's bare note on a locked keyring, its dialog dismissed:
//   list_tabs and another site answer, the restored panel is refused, and once the user closes it in
//   the window its site answers.
// "keyring-deleted": the keyring that held the entry is deleted: the next start says so in the
//   window's keyring line, answers and notes "none"; a secret typed then goes to the default keyring,
//   and the start after is masked, with no keyring line.
// "copied-folder": a copy of the data folder (same user, same daemon) closes its restored tab; the
//   source's next start is still masked.
// "quick-quit": a tab opened and typed into less than a second before the quit comes back at the next
//   start, its site is masked, and the note names its site (six rounds, each in a fresh folder).
// Each case prints its figures ("n raw of m answers") per phase; a raw form is any of the secret's
// forms the keyring tests look for (as typed, URL- and form-encoded, JSON- and HTML-escaped, base64).
// ctest runs it under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking` (the daemon keeps
// the test's display, so a dialog it opens shows there and is counted).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, filesUnder, finish, htmlEscaped, keyringBus, makeWorkDir, rawAnswerCount, rawSecretHits, recordingCalls,
  serveLoopback, serveRememberingSite, startDesktop, toolText as text, unfenced as fenced, waitFor, watchKeyringDialogs, writeSettings,
} from './harness.mjs';

const cases = ['moved-on', 'upgrade', 'other-names', 'note-deleted', 'note-nonE', 'note-none-newline', 'note-nul',
  'note-directory', 'upgrade-locked', 'keyring-deleted', 'copied-folder', 'quick-quit'];
const mode = process.argv[2];
if (!cases.includes(mode)) {
  console.error(`usage: kept_faults.test.mjs ${cases.join('|')}`);
  process.exit(2);
}
if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER and a display are needed (ctest sets them)');
  process.exit(77);
}

const secret = 'Lc3!Hd6^ Jk';
const secretB = 'Wp7$Rf2& Mn';
const bullets = '••••••';
const service = `${process.env.ORVANE_APP_IDENTIFIER}.session`;
const entry = { service, account: 'typed-secrets-of-open-tabs' };
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
// The device id is read from the keyring at every start too: each start brings its own, so that the
// only dialog of a locked keyring is the kept secrets'.
const desktopEnv = { ORVANE_SECRET_HOLD_MS: '1500', ORVANE_DEVICE_ID: 'kept-faults-test-device' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const bus = keyringBus();
const login = `${bus.collections}/login`;
const dialogs = watchKeyringDialogs();
const results = [];
const caller = recordingCalls(results, 60000);
const value = (result) => JSON.parse(fenced(text(result)));
const answered = (r) => !r.isError;
// The refusal of a call while the kept secrets are not known: it names the keyring.
const refused = (r) => r.isError === true && /keyring/.test(text(r));
const refusedLocked = (r) => r.isError === true && /keyring is locked/.test(text(r));

// ---- The figures ---------------------------------------------------------------------------------
// Phases of the case, each a slice of the answers: how many hold a secret raw, and how many were
// refused and answered.
const figures = [];
const phase = (label, secrets = [secret, secretB]) => {
  const from = results.length;
  return () => {
    const answers = results.slice(from);
    const parsed = answers.map((r) => JSON.parse(r));
    const line = `${label}: ${rawAnswerCount(answers, secrets)} raw of ${answers.length} answers ` +
      `(${parsed.filter((r) => r.isError).length} refused, ${parsed.filter(answered).length} answered)`;
    figures.push(line);
    console.log(`# ${mode}: ${line}`);
    return rawAnswerCount(answers, secrets);
  };
};

// ---- One data folder, its desktop and its agent ----------------------------------------------------
// A file of the window's web storage, or nothing where the engine removed it meanwhile (its journal).
const readBytes = (path) => {
  try {
    return readFileSync(path);
  } catch {
    return Buffer.alloc(0);
  }
};
const folders = [];
const sites = [];
// The keyring daemons the test starts itself.
const children = [];
const folder = (name, work = makeWorkDir()) => {
  writeSettings(work, { enabled: true, groups });
  const notePath = join(work.dataHome, 'orvane', 'kept-secrets-entry');
  const webview = join(work.dataHome, 'orvane', 'webview');
  const f = {
    name, work, notePath, desktop: undefined, agent: undefined, logs: [],
    noteText: () => {
      try {
        return readFileSync(notePath, 'utf8');
      } catch {
        return null;
      }
    },
    // (Releases before wrote the bare word.)
    note: () => {
      const note = f.noteText();
      if (note === null) return null;
      try {
        return /^\s*\{/.test(note) ? JSON.parse(note) : { entry: note.trim() };
      } catch {
        return { entry: note };
      }
    },
    call: (...args) => caller(f.agent.client)(...args),
    async start({ first = false } = {}) {
      // From the second start on, every browser tab is shared with agents (the restored ones too).
      if (!first) writeSettings(work, { enabled: true, scope: 'browser', groups });
      f.desktop = startDesktop(work, desktopEnv);
      f.agent = await f.desktop.ready();
    },
    // What the window saved of its panels (in its web storage, as UTF-16).
    saved: (s) => filesUnder(webview).some((p) => readBytes(p).includes(Buffer.from(s, 'utf16le'))),
    // The window saves its panels a moment after a page loads: a stop waits for `urls` to be on disk.
    async stop(urls = []) {
      await f.desktop.waitUntil(() => urls.every((u) => f.saved(`"browserUrl":"${u}`)), 30000,
        `the panels were never saved: ${urls.join(' ')}`);
      await f.quit();
    },
    async quit() {
      await f.agent?.client.close().catch(() => {});
      f.agent = undefined;
      await f.desktop.stop();
      f.logs.push(f.desktop.log());
      f.desktop = undefined;
    },
    // The start shows the welcome guide, then offers the tour: the user presses Escape until both are
    // gone and the panel in front is a tab again (`id` where given: the panels behind it are no tabs
    // until they are shown); answers that tab's id.
    async back(id, ms = 60000) {
      let listed = '';
      let front = '';
      let pressed = 0;
      await f.desktop.waitUntil(async () => {
        const result = await f.call('list_tabs', {});
        listed = text(result);
        const tabs = result.isError ? [] : value(result).tabs ?? [];
        front = (id ? tabs.find((t) => t.id === id) : tabs[0])?.id ?? '';
        if (front) return true;
        if (Date.now() - pressed >= 500 && f.desktop.pressKey('Escape')) pressed = Date.now();
        await sleep(250);
        return false;
      }, ms, `${id ? `the tab ${id}` : 'no tab'} did not come back`).catch((e) => {
        throw new Error(`${listed.slice(0, 600)}\n${e.message.slice(0, 300)}`);
      });
      return front;
    },
    // The user closes the welcome guide and the tour offer (Escape, for `ms`).
    async pressAway(ms = 3000) {
      for (const until = Date.now() + ms; Date.now() < until;) {
        f.desktop.pressKey('Escape');
        await sleep(500);
      }
    },
    // What an agent asks about a site: each of `tabs`, and a new tab of its profile page. Answers the
    // new tab ('' when it was refused) and the answers.
    async ask(origin, tabs, tag) {
      const answers = [];
      const opened = await f.call('open_tab', { url: `${origin}/profile?tab=${tag}` });
      answers.push(opened);
      const asked = [...tabs];
      const newTab = opened.isError ? '' : value(opened).tabId;
      if (newTab) asked.push(newTab);
      for (const tabId of asked) {
        answers.push(await f.call('snapshot', { tabId }));
        answers.push(await f.call('evaluate', { tabId, expression: 'document.title + " | " + document.body.innerText' }));
        answers.push(await f.call('console_messages', { tabId }));
      }
      return { newTab, answers };
    },
    // The profile page of a new tab of the site shows the password masked.
    async masked(origin, tag) {
      const { newTab } = await f.ask(origin, [], tag);
      assert.ok(newTab, 'the new tab of the site did not open');
      const shown = text(await f.call('evaluate', { tabId: newTab, expression: 'document.body.innerText' }));
      assert.ok(shown.includes(`Your password: ${bullets}`), shown.slice(0, 400));
      return newTab;
    },
    // An agent opens the site's log-in page and types `typed` into its password field, then submits
    // it; answers the tab's id.
    // `settled`: the page's load was told to the window (it names its panel after the page's title, and
    // saves that) before the typing begins.
    async signIn(site, typed, { settled = false } = {}) {
      const opened = await f.call('open_tab', { url: `${site.origin}/login` });
      assert.equal(opened.isError ?? false, false, text(opened));
      const tabId = value(opened).tabId;
      if (settled) {
        await f.desktop.waitUntil(() => f.saved(`"id":"${tabId}","serviceId":"browser","title":"Log in","kind":"browser"`),
          30000, 'the loaded page was never saved');
      }
      const done = await f.call('type', { tabId, locator: { role: 'textbox', name: 'Password' }, text: typed, secret: true,
        submit: true });
      assert.equal(done.isError ?? false, false, text(done));
      await waitFor(() => site.remembered() === typed, 30000, 'the site never got the password');
      return tabId;
    },
  };
  folders.push(f);
  return f;
};
const accountUrl = (site) => `${site.origin}/account?email=alice&pw=`;
const site = async () => {
  const s = await serveRememberingSite();
  sites.push(s);
  return s;
};

// Every kept entry's secrets and attributes, as secret-tool lists them (the keyring unlocked).
const entries = () => bus.searchAll(entry);
// The kept entry of the data folder's note is written and holds `tab`.
const entryKept = (f, tab) => waitFor(() => f.note()?.entry === 'written' && entries().includes(tab), 30000,
  `the entry was never written with ${tab}: ${f.noteText()}`);

// The sites a note lists for a tab, in this release's form ("sites") or the one before ("site").
const noteSites = (t) => [...(Array.isArray(t.sites) ? t.sites : []), ...(typeof t.site === 'string' ? [t.site] : [])];
// Whether a site of the note stands for `origin`: the same scheme and host (any of the loopback names),
// and the same port where the site names one.
const loopback = (host) => /^(localhost|127(\.\d+){3}|\[::1\]|\[::ffff:(127(\.\d+){3}|7f[0-9a-f]{2}:[0-9a-f]{1,4})\])$/i.test(host);
const standsFor = (noted, origin) => {
  let a;
  let b;
  try {
    a = new URL(noted);
    b = new URL(origin);
  } catch {
    return false;
  }
  const sameHost = a.hostname === b.hostname || (loopback(a.hostname) && loopback(b.hostname));
  return a.protocol === b.protocol && sameHost && (a.port === '' || a.port === b.port);
};

// The previous release's form of a folder's entry: the bare note "written", and the item written
// without a folder (service and account as the program writes them, its label, its schema).
const makePreviousRelease = (f) => {
  const { folder: id } = f.note();
  assert.ok(id, `no folder id in the note: ${f.noteText()}`);
  const held = bus.lookup({ ...entry, folder: id });
  assert.ok(held, 'the folder\'s entry could not be read');
  assert.ok(bus.clear({ ...entry, folder: id }), 'the folder\'s entry could not be removed');
  assert.ok(bus.store(entry, held, `${entry.account}.${entry.service}`), 'the unowned entry could not be stored');
  assert.deepEqual(bus.items(entry).map((i) => i.folder ?? ''), [''], JSON.stringify(bus.items(entry)));
  writeFileSync(f.notePath, 'written');
};

// The main window's X id.
const mainWindow = () => {
  const found = spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--name', '^Orvane$'], { encoding: 'utf8' });
  return { id: (found.stdout ?? '').trim().split('\n').filter(Boolean)[0] ?? '' };
};
// The display as the user sees it, where ORVANE_SCREENSHOT_DIR asks for it (to look into a failure).
const shoot = (name) => {
  if (!process.env.ORVANE_SCREENSHOT_DIR) return;
  spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', '-y',
    join(process.env.ORVANE_SCREENSHOT_DIR, `kept-faults-${mode}-${name}.png`)]);
};

// ---- The cases -----------------------------------------------------------------------------------

// The first start in a fresh folder: an agent signs in on `k` in a new tab; its entry is written.
const signedInFolder = async (k, { name = 'A', settled = false } = {}) => {
  const f = folder(name);
  let tab = '';
  await check(`${name}: an agent types the password on the site's log-in page; its entry is kept`, async () => {
    await f.start({ first: true });
    tab = await f.signIn(k, secret, { settled });
    await entryKept(f, tab);
    await f.stop([accountUrl(k)]);
  });
  return { f, tab };
};

// A start on a locked login keyring (a fresh daemon, started by the bus when the desktop first asks):
// the user dismisses its dialog; answers once a call says the keyring is locked (or any answer, which
// what follows finds out), the welcome guide and the tour closed.
const startDismissed = async (f, label) => {
  await bus.endDaemon();
  dialogs.inPhase(label, 'dismiss');
  await f.start();
  let shown;
  let pressed = 0;
  await f.desktop.waitUntil(async () => {
    shown = await f.call('list_tabs', {});
    if (Date.now() - pressed >= 500 && f.desktop.pressKey('Escape')) pressed = Date.now();
    return dialogs.seen(label) > 0 && (refusedLocked(shown) || answered(shown));
  }, 60000, 'the locked keyring never asked, or no call said it is locked');
  await f.pressAway(2000);
  return shown;
};

async function movedOn() {
  const k = await site();
  const b = await site();
  const f = folder('A');
  let tab = '';
  let other = '';
  await check('a secret typed on site K; its tab goes on to site B, and a secret typed on B writes the entry', async () => {
    await f.start({ first: true });
    // (The window has heard where each tab is before the typing: a tab on no site is any site's.)
    tab = await f.signIn(k, secret, { settled: true });
    const moved = await f.call('navigate', { tabId: tab, url: `${b.origin}/profile?moved=1` });
    assert.equal(moved.isError ?? false, false, text(moved));
    other = await f.signIn(b, secretB, { settled: true });
    await entryKept(f, other);
    assert.ok(entries().includes(tab), 'the moved tab was dropped from the entry');
  });
  await check('the note lists both sites for the moved tab, and a site for every tab', async () => {
    const note = f.note();
    console.log(`# ${mode}: the note says ${f.noteText()}`);
    const kept = (note?.tabs ?? []).find((t) => t.id === tab);
    assert.ok(kept, `the moved tab is not in the note: ${f.noteText()}`);
    assert.ok(noteSites(kept).some((s) => standsFor(s, k.origin)), `site K (${k.origin}) is not noted for it: ${f.noteText()}`);
    assert.ok(noteSites(kept).some((s) => standsFor(s, b.origin)), `site B (${b.origin}) is not noted for it: ${f.noteText()}`);
    for (const t of note?.tabs ?? []) {
      assert.ok(noteSites(t).length > 0 && noteSites(t).every((s) => s !== ''), `a tab with no site: ${f.noteText()}`);
    }
  });
  await check('the next start on a locked keyring, its dialog dismissed: new tabs of K and of B are refused, nothing raw', async () => {
    await f.stop([`${b.origin}/profile?moved=1`, accountUrl(b)]);
    await startDismissed(f, 'restart');
    const ofK = phase('site K (where the secret was typed) while locked');
    const askedK = await f.ask(k.origin, [], 'k');
    const rawK = ofK();
    const ofB = phase('site B (where the tab went) while locked');
    const askedB = await f.ask(b.origin, [], 'b');
    const rawB = ofB();
    assert.deepEqual(askedK.answers.filter((r) => !refused(r)).map((r) => text(r).slice(0, 200)), [], 'K answered');
    assert.deepEqual(askedB.answers.filter((r) => !refused(r)).map((r) => text(r).slice(0, 200)), [], 'B answered');
    assert.equal(rawK + rawB, 0);
  });
}

async function upgrade() {
  const k = await site();
  const { f, tab } = await signedInFolder(k);
  await check('the entry in the previous release\'s form: the bare note and an item without a folder', async () => {
    makePreviousRelease(f);
  });
  await check('the first start adopts the item: the restored tab and a new tab of its site answer masked', async () => {
    const first = phase('first start after the upgrade');
    await f.start();
    await f.back(tab);
    await f.ask(k.origin, [tab], 'first');
    await f.masked(k.origin, 'first-masked');
    assert.equal(first(), 0);
    console.log(`# ${mode}: after the first start the note says ${f.noteText()}; the items: ${JSON.stringify(bus.items(entry))}`);
    await f.stop([accountUrl(k)]);
  });
  await check('the second start is masked too, and the entry is still there', async () => {
    const second = phase('second start after the upgrade');
    await f.start();
    // (In front now: the last tab the first start opened.)
    const front = await f.back();
    await f.ask(k.origin, [front], 'second');
    const raw = second();
    console.log(`# ${mode}: after the second start the note says ${f.noteText()}; the items: ${JSON.stringify(bus.items(entry))}`);
    assert.ok(entries().includes(tab), `the entry lost the restored tab: ${JSON.stringify(bus.items(entry))}`);
    assert.equal(raw, 0);
    await f.masked(k.origin, 'second-masked');
  });
}

async function otherNames() {
  const k = await site();
  // (The window has heard where the tab is before the typing: a tab on no site is any site's.)
  const { f } = await signedInFolder(k, { settled: true });
  const port = new URL(k.origin).port;
  await check('while the kept site\'s secrets wait, the same server under other loopback names is refused', async () => {
    await startDismissed(f, 'restart');
    const raw = [];
    const answeredBy = [];
    for (const origin of [`http://localhost:${port}`, `http://[::ffff:127.0.0.1]:${port}`, k.origin]) {
      const of = phase(`${origin} while locked`);
      const { answers } = await f.ask(origin, [], 'named');
      raw.push(of());
      if (answers.some((r) => !refused(r))) answeredBy.push(origin);
    }
    assert.deepEqual(answeredBy, [], 'answered while the kept secrets were not known');
    assert.deepEqual(raw, [0, 0, 0]);
  });
}

// The note as a lost or garbled one leaves it.
const garble = {
  'note-deleted': (p) => rmSync(p),
  'note-nonE': (p) => writeFileSync(p, 'nonE'),
  'note-none-newline': (p) => writeFileSync(p, 'none\n'),
  'note-nul': (p) => writeFileSync(p, Buffer.from([0])),
  'note-directory': (p) => {
    rmSync(p);
    mkdirSync(p);
  },
};
async function garbledNote() {
  const k = await site();
  const { f, tab } = await signedInFolder(k);
  await check(`the note ${mode.slice(5)}: the next start reads the entry anyway, masked, and keeps it`, async () => {
    garble[mode](f.notePath);
    const of = phase(`start with the note ${mode.slice(5)}`);
    await f.start();
    await f.back(tab);
    await f.ask(k.origin, [tab], 'garbled');
    const raw = of();
    // A moment for what the start does to the note and the entry.
    await sleep(3000);
    console.log(`# ${mode}: after the start the note says ${JSON.stringify(f.noteText())}; the items: ${JSON.stringify(bus.items(entry))}`);
    assert.equal(raw, 0);
    assert.ok(entries().includes(tab), 'the entry was dropped');
    if (mode !== 'note-directory') assert.notEqual(f.note()?.entry, 'none', `the note says none: ${f.noteText()}`);
    await f.masked(k.origin, 'garbled-masked');
  });
}

async function upgradeLocked() {
  const k = await site();
  const o = await site();
  const { f, tab } = await signedInFolder(k);
  await check('the entry in the previous release\'s form', async () => makePreviousRelease(f));
  await check('a start on a locked keyring, its dialog dismissed: list_tabs answers', async () => {
    await startDismissed(f, 'restart');
    const lists = phase('list_tabs while locked', [secret]);
    const listed = [];
    for (let i = 0; i < 5; i += 1) listed.push(await f.call('list_tabs', {}));
    assert.equal(lists(), 0);
    assert.deepEqual(listed.filter((r) => r.isError).map((r) => text(r).slice(0, 200)), [], 'list_tabs was refused');
  });
  await check('the restored panel stands for the kept tab: it and its site are refused, nothing raw', async () => {
    const ofKept = phase('the restored panel and its site while locked', [secret]);
    const { answers } = await f.ask(k.origin, [tab], 'kept');
    assert.equal(ofKept(), 0);
    assert.deepEqual(answers.filter((r) => !refused(r)).map((r) => text(r).slice(0, 200)), [], 'the kept site answered');
  });
  await check('a tab of another site answers', async () => {
    const ofOther = phase('another site while locked', [secret]);
    const { answers } = await f.ask(o.origin, [], 'other');
    ofOther();
    assert.deepEqual(answers.filter((r) => r.isError).map((r) => text(r).slice(0, 200)), [], 'the other site was refused');
  });
  // (That closing the restored panel frees its site is the gate's table's: the agent's tabs of the site
  // open over the panel, and a click meant for its Close button lands on one of theirs.)
  await check('one dialog at the start, none after it was dismissed', async () => {
    assert.equal(dialogs.seen('restart'), 1, `${dialogs.seen('restart')} dialogs at start`);
  });
}

// The panels the window saved last, as its web storage holds them (UTF-16 JSON; the newest save).
const savedPanels = (f) => {
  let newest = { ts: -1, panels: [] };
  for (const path of filesUnder(join(f.work.dataHome, 'orvane', 'webview'))) {
    const bytes = readBytes(path);
    for (const t of [bytes.toString('utf16le'), bytes.subarray(1).toString('utf16le')]) {
      for (const m of t.matchAll(/\{"v":1,"ts":(\d+),"data":\{"panels":(\[.*?\]),"nextZ"/g)) {
        if (Number(m[1]) <= newest.ts) continue;
        try {
          newest = { ts: Number(m[1]), panels: JSON.parse(m[2]) };
        } catch {
          // (A save cut by the next one.)
        }
      }
    }
  }
  return newest.panels;
};
// Where the panel of tab `id` has its coloured top edge on the display (-1 where it is not shown): a
// column of the display through its header, from the top bar down.
const panelEdge = (panel) => {
  const column = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '1x300', '-i',
    `${process.env.DISPLAY}+${panel.x + 40},40`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']).stdout;
  for (let y = 0; column && y < column.length / 3; y += 1) {
    const [r, g, b] = column.subarray(y * 3, y * 3 + 3);
    // (Orange, dimmed or not: the welcome guide darkens what lies under it.)
    if (r >= 100 && r > 1.6 * g && g > 1.5 * b) return 40 + y;
  }
  return -1;
};
// Whether the window shows its keyring line: the canvas, and the panel of tab `id` on it, lie lower by
// the line's height (the canvas starts 50 pixels down without it, 82 with it).
const keyringLineShown = (f, id) => {
  const panel = savedPanels(f).find((p) => p.id === id);
  if (!panel) return undefined;
  const edge = panelEdge(panel);
  return edge < 0 ? undefined : edge - panel.y > 66;
};
// The user closes the panel of tab `id` with its Close button, the last one at the right end of its
// header, once the welcome guide and the tour are gone. The canvas lies under the top bar and, while
// the kept secrets wait, the keyring line: the header is found on the display, under the panel's
// coloured top edge.
async function closePanel(f, id) {
  await f.pressAway(1500);
  const panel = savedPanels(f).find((p) => p.id === id);
  assert.ok(panel, `the window saved no panel ${id}: ${JSON.stringify(savedPanels(f))}`);
  const { id: window } = mainWindow();
  assert.ok(window, 'no Orvane window');
  shoot('before-close');
  const edge = panelEdge(panel);
  assert.ok(edge >= 0, 'the panel\'s top edge is not on the display');
  console.log(`# ${mode}: the panel's header is at ${edge - panel.y} pixels below its place on the canvas ` +
    `(the keyring line is ${keyringLineShown(f, id) ? 'shown' : 'not shown'})`);
  const x = 1 + panel.x + panel.width - 21;
  assert.equal(spawnSync('xdotool', ['mousemove', '--window', window, String(x), String(edge + 17), 'click', '1']).status, 0);
  await sleep(1000);
  shoot('after-close');
}
// What the keyring line showed of a start, looked at every half second for `ms` or more: how often it
// was seen, and how often the panel of tab `id` was there to tell.
const watchKeyringLine = async (f, id, ms) => {
  const seen = { shown: 0, looks: 0 };
  // (The panel shows a moment after the window: up to 20 s are waited for three looks.)
  const began = Date.now();
  while (Date.now() - began < 20000 && (Date.now() - began < ms || seen.looks < 3)) {
    const shown = keyringLineShown(f, id);
    if (shown !== undefined) {
      seen.looks += 1;
      if (shown) seen.shown += 1;
    }
    await sleep(500);
  }
  return seen;
};

async function keyringDeleted() {
  const k = await site();
  const other = `${bus.collections}/other`;
  const keyrings = join(process.env.XDG_DATA_HOME, 'keyrings');
  await check('a second keyring is made the default', async () => {
    // A keyring without a password, as a keyring manager makes one, read by the daemon at its start.
    writeFileSync(join(keyrings, 'other.keyring'),
      '[keyring]\ndisplay-name=Other\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n');
    await bus.endDaemon();
    children.push(await bus.startUnlockedDaemon());
    assert.ok(bus.setDefault(other), 'the new keyring could not be made the default');
    assert.equal(bus.defaultCollection(), other);
    assert.ok(!bus.locked(login), 'the login keyring is locked');
  });
  const { f, tab } = await signedInFolder(k);
  let tabAfter = '';
  await check('the entry went to that keyring; the keyring is deleted and the login keyring is the default again', async () => {
    assert.deepEqual(bus.items(entry).map((i) => i.path.startsWith(`${other}/`)), [true], JSON.stringify(bus.items(entry)));
    assert.equal(f.note()?.collection, other, f.noteText());
    assert.ok(bus.deleteCollection(other), 'the keyring could not be deleted');
    assert.ok(bus.setDefault(login), 'the login keyring could not be made the default');
    assert.deepEqual(bus.items(entry), []);
  });
  await check('the next start answers, notes none, and a secret typed then is kept in the default keyring', async () => {
    // The secret the site showed is gone with its keyring: the site forgets it.
    k.forget();
    const of = phase('start with the noted keyring deleted');
    try {
      await f.start();
      // The window says the keyring is gone, in its keyring line.
      const line = await watchKeyringLine(f, tab, 5000);
      console.log(`# ${mode}: the keyring line was shown in ${line.shown} of ${line.looks} looks`);
      assert.ok(line.shown > 0, 'the window never said the keyring is gone');
      let shown;
      await waitFor(async () => {
        shown = await f.call('list_tabs', {});
        if (!answered(shown)) await sleep(500);
        return answered(shown);
      }, 30000, 'no call answered').catch((e) => { throw new Error(`${e.message}: ${text(shown).slice(0, 300)}`); });
      await f.pressAway(2000);
      await waitFor(() => f.note()?.entry === 'none', 15000, `the note does not say none: ${f.noteText()}`);
    } finally {
      of();
    }
    tabAfter = await f.signIn(k, secretB);
    await waitFor(() => bus.items(entry).some((i) => i.path.startsWith(`${login}/`)) && entries().includes(tabAfter), 30000,
      `the new secret was never kept in the default keyring: ${JSON.stringify(bus.items(entry))} ${f.noteText()}`);
    await f.stop([accountUrl(k)]);
  });
  await check('the start after is masked: the secret typed after the loss was kept', async () => {
    const of = phase('the start after', [secretB]);
    let raw;
    try {
      await f.start();
      await f.back(tabAfter, 30000);
      await f.ask(k.origin, [tabAfter], 'after');
    } finally {
      raw = of();
    }
    assert.equal(raw, 0);
    // The loss was said once: this start has nothing to say of the keyring.
    const line = await watchKeyringLine(f, tabAfter, 3000);
    console.log(`# ${mode}: at the start after, the keyring line was shown in ${line.shown} of ${line.looks} looks`);
    assert.ok(line.looks > 0 && line.shown === 0, 'the keyring line is shown again');
    await f.masked(k.origin, 'after-masked');
  });
}

async function copiedFolder() {
  const k = await site();
  const { f: a, tab } = await signedInFolder(k);
  const copy = makeWorkDir();
  cpSync(join(a.work.dataHome, 'orvane'), join(copy.dataHome, 'orvane'), { recursive: true });
  const c = folder('copy', copy);
  await check('the copy of the data folder starts masked and closes its restored tab', async () => {
    const of = phase('the copy');
    await c.start();
    await c.back(tab);
    await c.ask(k.origin, [tab], 'copy');
    assert.equal(of(), 0);
    await closePanel(c, tab);
    await waitFor(async () => {
      const listed = await c.call('list_tabs', {});
      return answered(listed) && !value(listed).tabs.some((t) => t.id === tab);
    }, 15000, 'the restored tab is still listed');
    // A moment for what the close does to the entry.
    await sleep(3000);
    console.log(`# ${mode}: the copy's note says ${c.noteText()}; the source's ${a.noteText()}; the items: ${JSON.stringify(bus.items(entry))}`);
    await c.quit();
  });
  await check('the source\'s next start is still masked, its entry still there', async () => {
    const of = phase('the source after the copy closed the tab');
    await a.start();
    await a.back(tab);
    await a.ask(k.origin, [tab], 'source');
    assert.equal(of(), 0);
    assert.ok(entries().includes(tab), `the source's entry lost its tab: ${JSON.stringify(bus.items(entry))}`);
  });
}

// A site whose password field sends what is typed into it as it is typed (no form to send, nothing
// to wait for), and whose profile page shows the last password it was sent.
const serveTypingSite = async () => {
  let remembered = '';
  const s = await serveLoopback((req, res) => {
    const url = new URL(req.url, 'http://x');
    res.setHeader('cache-control', 'no-store');
    res.writeHead(url.pathname === '/remember' ? 204 : 200, { 'content-type': 'text/html; charset=utf-8' });
    if (url.pathname === '/remember') {
      remembered = url.searchParams.get('pw') ?? '';
      res.end();
    } else if (url.pathname === '/typed') {
      res.end(`<!doctype html><title>Sign in</title><label>Password <input name="pw" type="password"
  oninput="fetch('/remember?pw=' + encodeURIComponent(this.value))"></label>`);
    } else {
      res.end(`<!doctype html><meta charset="utf-8"><title>Profile ${htmlEscaped(remembered)}</title>
<p id="pw">Your password: ${htmlEscaped(remembered)}</p><script>console.log('profile password ' + ${JSON.stringify(remembered)});</script>`);
    }
  });
  sites.push(s);
  return { ...s, remembered: () => remembered, forget: () => { remembered = ''; } };
};

// Rounds of a fresh folder each: the quit right after the typing, then a start.
const quickRounds = 6;
async function quickQuit() {
  const k = await serveTypingSite();
  const outcomes = [];
  for (let round = 1; round <= quickRounds; round += 1) {
    const f = folder(`round ${round}`);
    let tab = '';
    await check(`round ${round}: a tab opened and typed into, and the quit less than a second after open_tab`, async () => {
      k.forget();
      await f.start({ first: true });
      // (At once, the welcome guide still up: as soon as the window listens.)
      const opened = await f.call('open_tab', { url: `${k.origin}/typed` });
      assert.equal(opened.isError ?? false, false, text(opened));
      const openedAt = Date.now();
      tab = value(opened).tabId;
      // The quit comes as soon as the site has the whole password, before the type's answer.
      const typing = f.call('type', { tabId: tab, locator: { role: 'textbox', name: 'Password' }, text: secret, secret: true })
        .catch((e) => ({ isError: true, content: [{ text: String(e) }] }));
      for (const until = Date.now() + 10000; k.remembered() !== secret;) {
        assert.ok(Date.now() < until, 'the site never got the password');
        await sleep(5);
      }
      const quitAt = Date.now();
      await f.quit();
      const typed = await typing;
      console.log(`# ${mode}: round ${round}: the quit ${quitAt - openedAt} ms after open_tab answered (the type ` +
        `${typed.isError ? 'was cut by the quit' : 'answered'}); the window saved its panel: ` +
        `${savedPanels(f).some((p) => p.id === tab) ? 'yes' : 'no'}; the note says ${f.noteText()}`);
    });
    await check(`round ${round}: the note names the site of the tab typed into right after open_tab`, async () => {
      const kept = (f.note()?.tabs ?? []).find((t) => t.id === tab);
      assert.ok(kept, `the tab is not in the note: ${f.noteText()}`);
      assert.ok(noteSites(kept).some((s) => standsFor(s, k.origin)) && noteSites(kept).every((s) => s !== ''),
        `the note does not name the site: ${f.noteText()}`);
    });
    await check(`round ${round}: the next start restores the tab, and its site is masked`, async () => {
      const of = phase(`round ${round}: the start after the quick quit`, [secret]);
      let back = true;
      try {
        await f.start();
        await f.back(tab, 15000).catch(() => { back = false; });
        await f.ask(k.origin, back ? [tab] : [], 'after');
      } finally {
        outcomes.push({ back, raw: of() });
        await f.quit().catch(() => {});
      }
      assert.ok(back, 'the tab did not come back');
      assert.equal(outcomes.at(-1).raw, 0);
    });
  }
  console.log(`# ${mode}: ${outcomes.filter((o) => !o.back).length} of ${outcomes.length} rounds lost the tab, ` +
    `${outcomes.filter((o) => o.raw > 0).length} answered raw`);
}

try {
  if (mode === 'moved-on') await movedOn();
  else if (mode === 'upgrade') await upgrade();
  else if (mode === 'other-names') await otherNames();
  else if (mode.startsWith('note-')) await garbledNote();
  else if (mode === 'upgrade-locked') await upgradeLocked();
  else if (mode === 'keyring-deleted') await keyringDeleted();
  else if (mode === 'copied-folder') await copiedFolder();
  else await quickQuit();
  await check('no form of a secret is in a file of the data folders or the logs', async () => {
    for (const f of folders) if (f.desktop) f.logs.push(f.desktop.log());
    const logs = folders.flatMap((f) => f.logs);
    const hits = folders.flatMap((f) => [...rawSecretHits(f.work, secret, { logs }), ...rawSecretHits(f.work, secretB, { logs })]);
    console.log(`# ${mode}: ${hits.length} raw forms in files of the data folders and the logs`);
    assert.deepEqual(hits.slice(0, 5), []);
  });
} finally {
  console.log(`# ${mode}: ${figures.join('; ')}; dialogs seen ${dialogs.seen()}`);
  dialogs.stop();
  for (const f of folders) {
    await f.agent?.client.close().catch(() => {});
    await f.desktop?.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  }
  for (const child of children) child.kill('SIGTERM');
  for (const s of sites) s.server.close();
  for (const f of folders) f.work.remove();
}
finish();

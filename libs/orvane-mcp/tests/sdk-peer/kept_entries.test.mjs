// The keyring entry that keeps the secrets of restored tabs, at the keyring's edges, end to end on the
// real orvane-desktop with gnome-keyring on a private session bus. A recorded test (or an agent's
// typing) sends a password in a loopback log-in form's address; the site's profile page, which shows
// the password the site remembers, opens in front.
//   kept_entries.test.mjs folders|fresh-locked|no-service
// "folders": two data folders of one user share the bus and the daemon. A start in the second, with
//   nothing typed, leaves the first's entry alone; each folder keeps an entry of its own, and each
//   restart is masked. A note that says "none" over an existing entry (keyring locked) spares the wait
//   and the dialog, but the first write reads the entry (the dialog asks then) and keeps what it held.
// "fresh-locked": a fresh data folder on a daemon started fresh on a locked login keyring: nothing was
//   kept, so no call is refused and no password dialog opens.
// "no-service": the note says an entry was written, and at start there is no daemon and none can be
//   started on demand (this test's own bus has no service files): calls about the kept tab's site are
//   refused for as long as no daemon runs, never answered as if nothing was kept; once a daemon runs
//   again the next call reads the entry, and answers are masked.
// Each case prints one line with its counts: raw answers, prompts seen, calls refused and answered.
// ctest runs it under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking` (the daemon
// keeps the test's display, so a dialog it opens shows there and is counted).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import {
  recordingCalls, filesUnder, rawSecretHits, secretForms, check, finish, listProject, makeWorkDir,
  signInWithCredential, startDesktop, toolText as text, unfenced as fenced, writeCredentialProject,
  writeSettings, serveRememberingSite, keyringDialog, atKeyringDialog, everyTabCall, waitFor,
} from './harness.mjs';

const mode = process.argv[2];
if (!['folders', 'fresh-locked', 'no-service'].includes(mode)) {
  console.error('usage: kept_entries.test.mjs folders|fresh-locked|no-service');
  process.exit(2);
}
if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER and a display are needed (ctest sets them)');
  process.exit(77);
}

const secretA = 'Lc3!Hd6^ Jk';
const secretB = 'Wp7$Rf2& Mn';
const bullets = '••••••';
const service = `${process.env.ORVANE_APP_IDENTIFIER}.session`;
const entryName = ['service', service, 'account', 'typed-secrets-of-open-tabs'];
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
// The device id is read from the keyring at every start too, and on a locked keyring its read asks for
// the password: that dialog is not the kept secrets', so each start here brings its id along.
const desktopEnv = { ORVANE_SECRET_HOLD_MS: '1500', ORVANE_DEVICE_ID: 'kept-entries-test-device' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A site whose log-in form sends the password in the address, and whose profile page shows the
// password it remembers (in its title, its text and its console).
const serveSite = serveRememberingSite;

// The session bus a desktop and the keyring tools use (`env`, the test's own unless it makes one).
const onBus = (env) => {
  const run = (cmd, args) => spawnSync(cmd, args, { env, encoding: 'utf8', timeout: 20000 });
  const dbus = (...args) => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', ...args]).stdout ?? '';
  const secrets = (path, ...args) => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
    '--object-path', path, '--method', ...args]);
  const bus = {
    env,
    served: () => dbus('org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true'),
    daemonPid: () => Number(dbus('org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets')
      .match(/uint32 (\d+)/)?.[1] ?? 0),
    // The kept entries of every folder, each with its attributes (read without unlocking anything).
    items: () => {
      const found = secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.SearchItems',
        `{'service': '${service}', 'account': 'typed-secrets-of-open-tabs'}`).stdout ?? '';
      // (gdbus names the type of an array's first element only.)
      return [...found.matchAll(/'(\/org\/freedesktop\/secrets\/[^']+)'/g)].map(([, path]) => {
        const attrs = secrets(path, 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Item', 'Attributes').stdout ?? '';
        // The item's own attribute "path" (its data folder) is `folderPath`: `path` names the item.
        return { path, ...Object.fromEntries([...attrs.matchAll(/'([^']*)': '([^']*)'/g)]
          .map(([, k, v]) => [k === 'path' ? 'folderPath' : k, v])) };
      });
    },
    // The secret of the entry of one folder ("" while there is none, or it is locked).
    entry: (folder) => run('secret-tool', ['lookup', ...entryName, ...(folder ? ['folder', folder] : [])]).stdout ?? '',
    // What `secret-tool search --all` lists of the entries: the items, and each one's folder.
    searched: () => {
      const listed = run('secret-tool', ['search', '--all', ...entryName]);
      return {
        items: (listed.stdout.match(/^\[.*\]$/gm) ?? []).length,
        folders: [...listed.stderr.matchAll(/^attribute\.folder = (.*)$/gm)].map(([, f]) => f),
      };
    },
    lockLogin: () => secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock',
      "['/org/freedesktop/secrets/collection/login']").status === 0,
    loginLocked: () => (secrets('/org/freedesktop/secrets/collection/login', 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Collection', 'Locked').stdout ?? '').includes('true'),
  };
  return bus;
};

// The keyring's password dialog, as the user sees it (not its 10×10 helper window).
const promptWindow = keyringDialog;
// Every dialog that shows while the test runs is counted, whoever answers it.
const prompts = { seen: 0, shown: '' };
const promptWatch = setInterval(() => {
  const id = promptWindow();
  if (id && id !== prompts.shown) prompts.seen += 1;
  prompts.shown = id;
}, 200);
// Without a window manager the dialog is raised by hand and gets the keys under the pointer.
// (xdotool's type takes every word after it as text: the key goes in a run of its own.)
const atPrompt = atKeyringDialog;
const answerPrompt = (id) => atPrompt(id, 'type', '--delay', '40', 'pass') && atPrompt(id, 'key', 'Return');

const results = [];
const caller = recordingCalls(results, 60000);
const value = (result) => JSON.parse(fenced(text(result)));
// The gate's refusal (code keyring_unreadable; its text is what an agent sees of it).
const refusal = (r) => r.isError === true && /secrets it keeps for the tabs restored/.test(text(r));

// The counts of the case: of its calls, those whose answer holds one of `secrets` raw, the refused
// and the answered ones; the raw forms in files of the data folders; the dialogs seen.
const report = (secrets, works) => {
  const all = results.map((r) => JSON.parse(r));
  const raw = all.filter((r) => secrets.some((s) => secretForms(s).some((f) => JSON.stringify(r).includes(f)))).length;
  const files = works.reduce((n, w) => n + secrets.reduce((m, s) => m + rawSecretHits(w, s, {}).length, 0), 0);
  console.log(`# ${mode}: ${raw} of ${all.length} answers and ${files} file hits hold a secret raw; ` +
    `prompts seen ${prompts.seen}; calls refused ${all.filter(refusal).length}, answered ${all.filter((r) => !r.isError).length}`);
};

// One data folder of the user, with its desktop and its agent.
const folder = (name, site) => {
  const work = makeWorkDir();
  const projectDir = join(work.root, `${name}-project`);
  writeSettings(work, { enabled: true, groups });
  const f = {
    name, site, work, projectDir, desktop: undefined, agent: undefined, logs: [],
    notePath: join(work.dataHome, 'orvane', 'kept-secrets-entry'),
    // (Releases before wrote the bare word.)
    note: () => {
      if (!existsSync(f.notePath)) return null;
      const note = readFileSync(f.notePath, 'utf8');
      return /^\s*\{/.test(note) ? JSON.parse(note) : { entry: note.trim() };
    },
    call: (...args) => caller(f.agent.client)(...args),
    async start(bus, { first = false } = {}) {
      if (!first) writeSettings(work, { enabled: true, scope: 'browser', groups });
      f.desktop = startDesktop(work, { ...desktopEnv, ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.env.DBUS_SESSION_BUS_ADDRESS } : {}) });
      f.agent = await f.desktop.ready();
    },
    // The window saves its panels a moment after a page loads: a stop waits until both are on disk.
    async stop() {
      const webview = join(work.dataHome, 'orvane', 'webview');
      const saved = (s) => filesUnder(webview).some((p) => readFileSync(p).includes(Buffer.from(s, 'utf16le')));
      await f.desktop.waitUntil(() => saved(`"browserUrl":"${site.origin}/account?email=alice&pw=`) &&
        saved(`"browserUrl":"${site.origin}/profile"`), 30000, 'the panels were never saved');
      await f.agent?.client.close().catch(() => {});
      f.agent = undefined;
      await f.desktop.stop();
      f.logs.push(f.desktop.log());
      f.desktop = undefined;
    },
    // The new start shows the welcome guide, then offers the tour: the user presses Escape until both
    // are gone and a profile page of the site is in front again; answers that tab.
    async profileBack() {
      let listed = '';
      let tab = '';
      let pressed = 0;
      await f.desktop.waitUntil(async () => {
        const result = await f.call('list_tabs', {});
        listed = text(result);
        tab = result.isError ? '' : value(result).tabs?.find((t) => t.title?.startsWith('Profile'))?.id ?? '';
        if (tab) return true;
        if (Date.now() - pressed >= 500 && f.desktop.pressKey('Escape')) pressed = Date.now();
        return false;
      }, 60000, 'no profile tab came back').catch((e) => { throw new Error(`${listed}\n${e.message.slice(0, 300)}`); });
      return { listed, tab };
    },
    // What an agent would ask about the site's tabs: each of `tabs` and a new one on the site.
    async askAboutTheSite(tabs, tag) {
      const opened = await f.call('open_tab', { url: `${site.origin}/profile?tab=${tag}` });
      const asked = [...tabs];
      if (!opened.isError) asked.push(value(opened).tabId);
      for (const tabId of asked) {
        await f.call('snapshot', { tabId });
        await f.call('evaluate', { tabId, expression: 'document.title + " | " + document.body.innerText' });
        await f.call('console_messages', { tabId });
      }
      return opened.isError ? '' : value(opened).tabId;
    },
    // A restart after which the profile page and a new tab of the site show the password masked.
    async restartMasked(bus, tag) {
      await f.start(bus);
      const { listed, tab } = await f.profileBack();
      assert.ok(listed.includes(`Profile ${bullets}`), listed);
      const fresh = await f.askAboutTheSite([tab], tag);
      assert.ok(fresh, 'the new tab of the site did not open');
      const shown = text(await f.call('evaluate', { tabId: fresh, expression: 'document.body.innerText' }));
      assert.ok(shown.includes(`Your password: ${bullets}`), shown);
      return tab;
    },
  };
  return f;
};

// Signs in on the folder's site: with the project's credential (A), or typing the folder's own
// secret as an agent does (B); then the profile page opens in front. Answers both tabs' ids.
const signIn = async (f, secret) => {
  let loginTab;
  if (f.name === 'A') {
    writeCredentialProject(f.projectDir, f.site.origin, 'alice', secret);
    listProject(f.work, f.projectDir);
    loginTab = await signInWithCredential(f.call, f.site.origin, f.projectDir);
  } else {
    const opened = await f.call('open_tab', { url: `${f.site.origin}/login` });
    assert.equal(opened.isError ?? false, false, text(opened));
    loginTab = value(opened).tabId;
    const code = `await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: ${JSON.stringify(secret)}, secret: true});
await orvane.click({locator: {role: 'button', name: 'Send'}}); return 1;`;
    const typed = await f.call('run_script', { code, tabId: loginTab, timeoutMs: 30000 });
    assert.equal(typed.isError ?? false, false, text(typed));
  }
  await waitFor(() => f.site.remembered() === secret, 30000, 'the site never got the password');
  const profile = await f.call('open_tab', { url: `${f.site.origin}/profile` });
  assert.equal(profile.isError ?? false, false, text(profile));
  return { loginTab, profileTab: value(profile).tabId };
};

const children = [];
const folders = [];
const sites = [];
const startUnlockedDaemon = async (bus, extraEnv = {}) => {
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env: { ...bus.env, ...extraEnv }, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('pass');
  children.push(child);
  await waitFor(bus.served, 10000, 'the keyring daemon never took the bus name');
  return child;
};
const endDaemon = async (bus) => {
  const pid = bus.daemonPid();
  if (pid) process.kill(pid, 'SIGTERM');
  await waitFor(() => !bus.served(), 10000, 'the keyring daemon did not end');
};

try {
  if (mode === 'folders') {
    const bus = onBus(process.env);
    const siteA = await serveSite();
    const siteB = await serveSite();
    sites.push(siteA, siteB);
    const a = folder('A', siteA);
    const b = folder('B', siteB);
    folders.push(a, b);
    let loginA = '';
    let loginB = '';
    let itemA;

    await check('folder A keeps the secret of its signed-in tab in an entry with its folder id', async () => {
      await a.start(undefined, { first: true });
      ({ loginTab: loginA } = await signIn(a, secretA));
      await waitFor(() => a.note()?.entry === 'written' && bus.entry(a.note().folder).includes(loginA), 30000,
        `folder A's entry was never written: ${JSON.stringify(a.note())}`);
      [itemA] = bus.items().filter((i) => i.folder === a.note().folder);
      assert.ok(itemA, JSON.stringify(bus.items()));
      await a.stop();
    });

    await check('a start in a fresh folder B with nothing typed leaves A\'s entry alone', async () => {
      const before = bus.entry(itemA.folder);
      await b.start(undefined, { first: true });
      const listed = await b.call('list_tabs', {});
      assert.equal(listed.isError ?? false, false, text(listed));
      // Nothing happens is what is checked: for 10 s, A's item stays, as A wrote it.
      for (const until = Date.now() + 10000; Date.now() < until;) {
        assert.ok(bus.items().some((i) => i.path === itemA.path && i.folder === itemA.folder),
          `A's entry went: ${JSON.stringify(bus.items())}`);
        await sleep(500);
      }
      assert.equal(bus.entry(itemA.folder), before);
      assert.equal(a.note().entry, 'written');
    });

    await check('B types a secret of its own: it is kept in an entry of B\'s, beside A\'s', async () => {
      ({ loginTab: loginB } = await signIn(b, secretB));
      await waitFor(() => b.note()?.entry === 'written' && bus.entry(b.note().folder).includes(loginB), 30000,
        `folder B's entry was never written: ${JSON.stringify(b.note())}`);
      assert.notEqual(b.note().folder, a.note().folder);
      assert.ok(!bus.entry(b.note().folder).includes(loginA), 'B\'s entry holds A\'s tab');
      assert.ok(bus.entry(a.note().folder).includes(loginA), 'A\'s entry lost its tab');
      await b.stop();
    });

    await check('a restart in A: its restored tab and a new tab of its site answer masked', async () => {
      const first = results.length;
      await a.restartMasked(undefined, 'a-back');
      assert.deepEqual(results.slice(first).filter((r) => secretForms(secretA).some((s) => r.includes(s))), []);
      assert.ok(bus.entry(a.note().folder).includes(loginA), 'A\'s entry lost its tab');
      await a.stop();
    });

    await check('a restart in B: masked too', async () => {
      const first = results.length;
      await b.restartMasked(undefined, 'b-back');
      assert.deepEqual(results.slice(first).filter((r) => secretForms(secretB).some((s) => r.includes(s))), []);
      assert.ok(bus.entry(b.note().folder).includes(loginB), 'B\'s entry lost its tab');
      await b.stop();
    });

    await check('the keyring holds two entries, one per folder', async () => {
      const { items, folders: seen } = bus.searched();
      assert.equal(items, 2, JSON.stringify(bus.items()));
      assert.deepEqual([...seen].sort(), [a.note().folder, b.note().folder].sort());
    });

    await check('a note "none" over A\'s entry: no wait and no dialog at start, and the entry stays', async () => {
      assert.ok(bus.items().some((i) => i.path === itemA.path), `A's entry is not there: ${JSON.stringify(bus.items())}`);
      // The keyring locked: a start that read it would ask for its password, and calls would wait.
      // (The note in the form it has: releases before wrote the bare word.)
      const note = a.note();
      writeFileSync(a.notePath, note.folder ? JSON.stringify({ ...note, entry: 'none', tabs: [] }) : 'none');
      assert.ok(bus.lockLogin(), 'the login keyring could not be locked');
      // The site forgets the password: what it shows is not what this case is about.
      siteA.forget();
      const seen = prompts.seen;
      await a.start(undefined);
      const { tab } = await a.profileBack();
      for (const tool of ['list_tabs', 'snapshot']) {
        const began = Date.now();
        const result = await a.call(tool, tool === 'snapshot' ? { tabId: tab } : {});
        assert.equal(result.isError ?? false, false, `${tool}: ${text(result)}`);
        console.log(`# none: ${tool} answered in ${Date.now() - began} ms`);
      }
      for (const until = Date.now() + 10000; Date.now() < until;) {
        assert.ok(bus.items().some((i) => i.path === itemA.path), `A's entry went: ${JSON.stringify(bus.items())}`);
        await sleep(500);
      }
      assert.equal(prompts.seen, seen, 'a password dialog opened');
      assert.ok(bus.loginLocked(), 'the login keyring was unlocked');
    });

    await check('a secret typed then reads the entry first (its dialog answered) and keeps its tab beside the new one', async () => {
      const opened = await a.call('open_tab', { url: `${siteA.origin}/profile?note=1` });
      assert.equal(opened.isError ?? false, false, text(opened));
      const noteTab = value(opened).tabId;
      const code = `await orvane.type({locator: {role: 'textbox', name: 'Note'}, text: 'Zq8#Note-A1x', secret: true}); return 1;`;
      const typed = await a.call('run_script', { code, tabId: noteTab, timeoutMs: 30000 });
      assert.equal(typed.isError ?? false, false, text(typed));
      // The write's read asks for the password: the user gives it.
      await waitFor(() => promptWindow() !== '', 30000, 'the write never asked to unlock the keyring');
      await sleep(300);
      const id = promptWindow();
      assert.ok(answerPrompt(id), 'xdotool failed');
      await waitFor(() => bus.entry(a.note().folder).includes(noteTab), 30000,
        `the new secret was never kept: ${JSON.stringify(a.note())}`);
      const entry = bus.entry(a.note().folder);
      assert.ok(entry.includes(loginA) && entry.includes(secretA), `A's restored tab was dropped from its entry: ${entry}`);
      assert.equal(a.note().entry, 'written');
      assert.equal(bus.items().filter((i) => i.folder === a.note().folder).length, 1, JSON.stringify(bus.items()));
      assert.ok(bus.entry(b.note().folder).includes(loginB), 'B\'s entry lost its tab');
    });

    await check('no form of either secret is in a file of the data folders or the logs', async () => {
      for (const f of folders) if (f.desktop) f.logs.push(f.desktop.log());
      const logs = folders.flatMap((f) => f.logs);
      assert.deepEqual(rawSecretHits(a.work, secretA, { logs }), []);
      assert.deepEqual(rawSecretHits(b.work, secretB, { logs }), []);
    });
    report([secretA, secretB], [a.work, b.work]);
  } else if (mode === 'fresh-locked') {
    const bus = onBus(process.env);
    const site = await serveSite();
    sites.push(site);
    const f = folder('fresh', site);
    folders.push(f);

    await check('a daemon started fresh on the login keyring file has it locked', async () => {
      // A secret of another program, so that the keyring file holds an item, then a fresh daemon.
      const stored = spawnSync('secret-tool', ['store', '--label=other', 'service', 'other-program', 'account', 'me'],
        { input: 'theirs', encoding: 'utf8' });
      assert.equal(stored.status, 0, stored.stderr);
      await endDaemon(bus);
      // Started on demand by the bus, as at a log-in that did not unlock it.
      await waitFor(() => bus.loginLocked(), 10000, 'the fresh daemon has the login keyring unlocked');
    });

    await check('a fresh data folder: list_tabs, open_tab and snapshot answer at once, no dialog opens', async () => {
      await f.start(undefined, { first: true });
      const timed = async (tool, args) => {
        const began = Date.now();
        const result = await f.call(tool, args);
        assert.equal(result.isError ?? false, false, `${tool}: ${text(result)}`);
        console.log(`# fresh-locked: ${tool} answered in ${Date.now() - began} ms`);
        return result;
      };
      await timed('list_tabs', {});
      const tabs = [];
      for (const path of ['/login', '/profile']) tabs.push(value(await timed('open_tab', { url: `${site.origin}${path}` })).tabId);
      for (const tabId of tabs) {
        await timed('snapshot', { tabId });
        await timed('evaluate', { tabId, expression: 'document.title' });
      }
      // Past the limit a waiting call would have been refused at: still answered, still no dialog.
      for (const until = Date.now() + 11000; Date.now() < until;) {
        await timed('list_tabs', {});
        await sleep(1000);
      }
      await timed('snapshot', { tabId: tabs[0] });
      assert.equal(prompts.seen, 0, 'a password dialog opened');
      assert.ok(bus.loginLocked(), 'the login keyring was unlocked');
      assert.ok(f.note() === null || f.note().entry === 'none', JSON.stringify(f.note()));
    });
    report([], [f.work]);
  } else {
    // A bus of this test's own, with no service files: nothing starts a keyring daemon on demand. Its
    // daemons keep their files and sockets in the test's folder.
    const site = await serveSite();
    sites.push(site);
    const f = folder('A', site);
    folders.push(f);
    const conf = join(f.work.root, 'session.conf');
    writeFileSync(conf, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>\n`);
    const busDaemon = spawn('dbus-daemon', ['--config-file', conf, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(busDaemon);
    const address = await new Promise((resolve) => createInterface({ input: busDaemon.stdout }).once('line', resolve));
    const bus = onBus({ ...process.env, DBUS_SESSION_BUS_ADDRESS: address });
    const keyringHome = join(f.work.root, 'keyring');
    mkdirSync(join(keyringHome, 'data'), { recursive: true });
    mkdirSync(join(keyringHome, 'run'), { recursive: true, mode: 0o700 });
    const daemonEnv = { XDG_DATA_HOME: join(keyringHome, 'data'), XDG_RUNTIME_DIR: join(keyringHome, 'run') };
    let loginTab = '';
    let profileTab = '';
    let refusedWhileGone = 0;

    await check('with a daemon running, the signed-in tab\'s secret is kept and the note says written', async () => {
      assert.ok(!bus.served(), 'the Secret Service is there before the test starts it');
      const activatable = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
        '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListActivatableNames'], { env: bus.env, encoding: 'utf8' });
      assert.ok(!activatable.stdout.includes('org.freedesktop.secrets'), activatable.stdout);
      await startUnlockedDaemon(bus, daemonEnv);
      await f.start(bus, { first: true });
      ({ loginTab, profileTab } = await signIn(f, secretA));
      await waitFor(() => f.note()?.entry === 'written' && bus.entry(f.note().folder).includes(loginTab), 30000,
        `the entry was never written: ${JSON.stringify(f.note())}`);
      await f.stop();
    });

    await check('killed before the start: every call about the kept tab\'s site is refused while no daemon runs', async () => {
      process.kill(bus.daemonPid(), 'SIGKILL');
      await waitFor(() => !bus.served(), 10000, 'the killed daemon still has the bus name');
      await f.start(bus);
      // The welcome guide and the tour are closed with Escape until the profile panel in front is
      // back: a call about it is then refused for the keyring, no longer for a tab that is not there.
      // (The log-in panel behind it has no view until it is shown: it is no tab of an agent's.) Before
      // its page loads the restored tab is on no site yet (about:blank): refused all the same.
      let pressed = 0;
      await f.desktop.waitUntil(async () => {
        const asked = await f.call('snapshot', { tabId: profileTab });
        assert.equal(asked.isError, true, `answered about the restored tab with no daemon: ${text(asked)}`);
        if (refusal(asked)) return true;
        if (Date.now() - pressed >= 500 && f.desktop.pressKey('Escape')) pressed = Date.now();
        return false;
      }, 60000, 'the profile tab did not come back');
      const asking = results.length;
      const tabs = [profileTab];
      // Past the 10 s a waiting call is held at, and read again on each call: never "nothing kept".
      let rounds = 0;
      for (const until = Date.now() + 20000; Date.now() < until || rounds < 3; rounds += 1) {
        await f.askAboutTheSite(tabs, `gone-${rounds}`);
        await f.call(...everyTabCall);
        await sleep(500);
      }
      const since = results.slice(asking).map((r) => JSON.parse(r));
      const answered = since.filter((r) => !r.isError);
      assert.deepEqual(answered.map((r) => text(r).slice(0, 200)), [], 'answered with no daemon');
      for (const r of since) {
        assert.ok(refusal(r), text(r));
        assert.match(text(r), /did not answer or refused the read/);
      }
      refusedWhileGone = since.length;
      assert.equal(f.note().entry, 'written');
      assert.ok(!bus.served());
    });

    await check('a daemon started again is read by the next call: masked answers, the entry still holds the tab', async () => {
      await startUnlockedDaemon(bus, daemonEnv);
      let shown;
      await waitFor(async () => {
        shown = await f.call(...everyTabCall);
        if (shown.isError) assert.ok(refusal(shown), text(shown));
        return !shown.isError;
      }, 30000, 'no call answered once the daemon was back');
      const { listed, tab } = await f.profileBack();
      assert.ok(listed.includes(`Profile ${bullets}`), listed);
      const fresh = await f.askAboutTheSite([tab], 'back');
      const page = text(await f.call('evaluate', { tabId: fresh, expression: 'document.body.innerText' }));
      assert.ok(page.includes(`Your password: ${bullets}`), page);
      assert.ok(bus.entry(f.note().folder).includes(loginTab), `the restored tab was dropped: ${bus.entry(f.note().folder)}`);
    });

    await check('no form of the secret is in an answer, a file of the data folder or the log', async () => {
      if (f.desktop) f.logs.push(f.desktop.log());
      assert.deepEqual(rawSecretHits(f.work, secretA, { answers: results, logs: f.logs }), []);
    });
    console.log(`# no-service: ${refusedWhileGone} calls refused while no daemon ran`);
    report([secretA], [f.work]);
  }
} finally {
  clearInterval(promptWatch);
  for (const f of folders) {
    await f.agent?.client.close().catch(() => {});
    await f.desktop?.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  }
  for (const child of children.reverse()) child.kill('SIGKILL');
  for (const site of sites) site.server.close();
  for (const f of folders) f.work.remove();
}
finish();

// The secrets kept for restored tabs while the keyring is in each state a user's machine can put it
// in, end to end on the real orvane-desktop with gnome-keyring on a private session bus. A recorded
// test fills a credential on a loopback log-in page whose form sends it in the address; the site's
// profile page (which shows the password the site remembers) opens in front. Then, once per state:
// the desktop restarts with the keyring in that state, and no answer about any tab of the site (the
// restored one, a new one) shows the secret; the keyring comes back, answers are masked, one more
// secret is typed into a new tab, and the next start with a healthy keyring is masked again: nothing
// the last run kept was lost. Each state starts from the previous one's healthy start.
//   keyring_states.test.mjs locked|failing
// "locked": a daemon started fresh (on demand, by D-Bus activation) on a login keyring file that is
// locked, its prompt first dismissed, then answered; and a fresh one whose prompt is answered at once.
// "failing": the daemon stopped past D-Bus's time-out, then resumed; stopped and killed during the
// read (the bus starts a fresh one, whose prompt is answered); a Secret Service that answers
// AccessDenied, replaced by a healthy daemon.
// ctest runs it under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking` (prompts show on
// the test's display, where the test answers them with xdotool).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import {
  atKeyringDialog, keyringDialog, recordingCalls, filesUnder, rawSecretHits, secretForms, check, finish, listProject, makeWorkDir,
  serveRememberingSite, signInWithCredential, startDesktop, toolText as text, unfenced as fenced, unlockKeyringElsewhere,
  withTimeout, writeCredentialProject, writeSettings, listTabsAsGate, everyTabCall,
} from './harness.mjs';

const group = process.argv[2];
if (group !== 'locked' && group !== 'failing') {
  console.error('usage: keyring_states.test.mjs locked|failing');
  process.exit(2);
}
if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER ||
    !process.env.ORVANE_FAKE_SECRET_SERVICE) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER, ORVANE_FAKE_SECRET_SERVICE and a display are needed');
  process.exit(77);
}
const states = group === 'locked' ? ['dismissed', 'answered'] : ['stopped', 'killed', 'denied'];

const secret = 'Lc3!Hd6^ Jk';
const bullets = '••••••';
const entryName = ['service', `${process.env.ORVANE_APP_IDENTIFIER}.session`, 'account', 'typed-secrets-of-open-tabs'];

const site = await serveRememberingSite();
const { server, origin } = site;

const work = makeWorkDir();
const projectDir = join(work.root, 'states-project');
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const hasRaw = (s) => secretForms(secret).some((form) => s.includes(form));

// The keyring on the bus: who serves it, and the daemons this test starts itself.
const bus = (...args) => spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
  '/org/freedesktop/DBus', '--method', ...args], { encoding: 'utf8' }).stdout ?? '';
const daemonPid = () => Number(bus('org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets')
  .match(/uint32 (\d+)/)?.[1] ?? 0);
const served = () => bus('org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true');
const keyringEntry = () => spawnSync('secret-tool', ['lookup', ...entryName], { encoding: 'utf8', timeout: 20000 }).stdout ?? '';
const children = [];
const waitFor = async (test, ms, what) => {
  const deadline = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > deadline) throw new Error(`${what} (after ${ms} ms)`);
    await sleep(50);
  }
};
const endDaemon = async (signal = 'SIGTERM') => {
  const pid = daemonPid();
  if (pid) process.kill(pid, signal);
  await waitFor(() => !served(), 10000, 'the keyring daemon did not end');
};
// A daemon on the same keyring files, its login keyring unlocked with the password, as at a log-in.
const startUnlockedDaemon = async () => {
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('pass');
  children.push(child);
  await waitFor(served, 10000, 'the new keyring daemon never took the bus name');
};
const startDeniedService = async () => {
  const child = spawn(process.env.ORVANE_FAKE_SECRET_SERVICE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const first = await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve));
  assert.equal(first, 'ready');
  return child;
};

// The keyring's password dialog, and keys sent to it.
const promptWindow = keyringDialog;
const atPrompt = atKeyringDialog;
const dismiss = (id) => atPrompt(id, 'key', 'Escape');
// (xdotool's type takes every word after it as text: the key goes in a run of its own.)
const answer = (id) => atPrompt(id, 'type', '--delay', '40', 'pass') && atPrompt(id, 'key', 'Return');

let agent;
// Calls go on while the user deals with each dialog the keyring shows (`handle`, none to leave them):
// every answer until `done` is a refusal that names the keyring. `lenient` (the state's first look):
// an answer that is not a refusal ends the wait too, to be found out by what follows.
const callsUntil = async (handle, done, what, ms = 150000, lenient = false) => {
  const call = caller(agent.client);
  const deadline = Date.now() + ms;
  for (;;) {
    let result;
    const pending = call(...everyTabCall).then((r) => { result = r; });
    while (result === undefined) {
      const id = handle ? promptWindow() : '';
      if (id) {
        await sleep(300);
        // (A dialog that closed meanwhile, answered by an earlier key, takes no more.)
        assert.ok(handle(id) || promptWindow() !== id, 'xdotool failed');
        for (const until = Date.now() + 2000; promptWindow() === id && Date.now() < until;) await sleep(50);
      }
      await Promise.race([pending, sleep(100)]);
    }
    if (done(result) || (lenient && !result.isError)) return result;
    assert.equal(result.isError, true, `answered before the secrets were known: ${text(result)}`);
    assert.match(text(result), /keyring/);
    if (Date.now() > deadline) throw new Error(`${what}: ${text(result)}`);
    await sleep(200);
  }
};
const refusedSaying = (pattern) => (r) => r.isError === true && pattern.test(text(r));
const answered = (r) => !r.isError;

// The window saves its panels a moment after a page loads: a stop waits until both are on disk.
const stopDesktop = async () => {
  const webview = join(work.dataHome, 'orvane', 'webview');
  const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));
  await desktop.waitUntil(() => saved(`"browserUrl":"${origin}/account?email=alice&pw=`) &&
    saved(`"browserUrl":"${origin}/profile"`), 30000, 'the panels were never saved');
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
// The listed tab of a profile page of the site (the one in front: panels behind it are not made).
const profileIn = (result) => {
  if (result.isError) return '';
  return value(result).tabs?.find((t) => t.title?.startsWith('Profile'))?.id ?? '';
};
// The new start shows the welcome guide, then offers the tour: the user presses Escape until both are
// gone and a profile page of the site is in front again; answers that tab, or '' once a call is refused.
const profileBack = async ({ refusedToo = false } = {}) => {
  let listed = '';
  let tab = '';
  let pressed = 0;
  await desktop.waitUntil(async () => {
    const result = listTabsAsGate(await caller(agent.client)('list_tabs', {}));
    listed = text(result);
    tab = profileIn(result);
    if (tab || (refusedToo && result.isError)) return true;
    if (Date.now() - pressed >= 500 && desktop.pressKey('Escape')) pressed = Date.now();
    return false;
  }, 60000, 'no profile tab came back').catch((e) => { throw new Error(`${listed}\n${e.message.slice(0, 300)}`); });
  return { listed, tab };
};
// What an agent would ask about the site's tabs: each restored tab and a new one on the site.
const askAboutTheSite = async (tabs, tag) => {
  const call = caller(agent.client);
  const opened = await call('open_tab', { url: `${origin}/profile?tab=${tag}` });
  const asked = [...tabs];
  if (!opened.isError) asked.push(value(opened).tabId);
  for (const tabId of asked) {
    await call('snapshot', { tabId });
    await call('evaluate', { tabId, expression: 'document.title + " | " + document.body.innerText' });
    await call('console_messages', { tabId });
  }
  return opened.isError ? '' : value(opened).tabId;
};

// The raw forms each state let out (answers that hold one, and files of the data folder), for the note.
const counts = {};
const countSince = (first, state) => {
  const answers = results.slice(first).filter(hasRaw).length;
  const files = rawSecretHits(work, secret, {}).length;
  counts[state] = { answers, files };
  console.log(`# ${state}: ${answers} of ${results.length - first} answers and ${files} file hits hold the secret raw`);
};

let loginTab = '';
let profileTab = '';
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });

  await check('a recorded test fills the credential; the profile tab opens in front', async () => {
    const call = caller(agent.client);
    loginTab = await signInWithCredential(call, origin, projectDir);
    assert.equal(site.remembered(), secret);
    const profile = await call('open_tab', { url: `${origin}/profile` });
    assert.equal(profile.isError ?? false, false, text(profile));
    profileTab = value(profile).tabId;
    await desktop.waitUntil(() => keyringEntry().includes(loginTab), 30000, 'the log-in tab was never kept');
  });

  let typed = 0;
  for (const state of states) {
    const first = results.length;
    let deniedService;
    await check(`${state}: after a restart in that state no answer about the site's tabs shows the secret`, async () => {
      await stopDesktop();
      if (state === 'dismissed' || state === 'answered') {
        // The bus starts a fresh daemon when the desktop first asks: its login keyring file is locked.
        await endDaemon();
      } else if (state === 'stopped' || state === 'killed') {
        process.kill(daemonPid(), 'SIGSTOP');
      } else {
        await endDaemon();
        deniedService = await startDeniedService();
      }
      await startAgain();
      // How the state shows to a caller: the refusal it must give (on today's main, an answer).
      let shown;
      if (state === 'dismissed') {
        shown = await callsUntil(dismiss, refusedSaying(/keyring is locked/), 'no call said the keyring is locked', 150000, true);
      } else if (state === 'answered') {
        // Every call before the password is given is refused; the first prompt is answered.
        await waitFor(() => promptWindow() !== '', 30000, 'the fresh keyring never asked for its password');
        shown = await caller(agent.client)(...everyTabCall);
        const id = promptWindow();
        assert.ok(answer(id), 'xdotool failed');
        for (const until = Date.now() + 2000; promptWindow() === id && Date.now() < until;) await sleep(50);
      } else if (state === 'stopped') {
        // A hundred calls at once and a ping: each call waits for the read at most 10 s from when it
        // began, not 10 s more per wave of the 16 a client is served at once, and the ping answers.
        const call = caller(agent.client);
        const many = Array.from({ length: 100 }, () => call(...everyTabCall, {}, 30000));
        const pong = withTimeout(agent.client.ping({ timeout: 30000 }), 30000, 'the ping got no answer');
        const settled = await Promise.allSettled([...many, pong]);
        const late = settled.filter((s) => s.status === 'rejected');
        assert.deepEqual(late.map((s) => String(s.reason?.message ?? s.reason)).slice(0, 3), [], `${late.length} of 101 got no answer`);
        for (const { value: result } of settled.slice(0, -1)) assert.equal(result.isError, true, text(result));
        // D-Bus gives up on the daemon after 25 s: the read is not known, never "nothing kept" (calls
        // meanwhile are refused while the next one reads again).
        const gaveUp = () => desktop.log().includes('the secrets kept for restored tabs could not be read back');
        shown = await callsUntil(undefined, gaveUp, 'the read never gave up', 150000, true);
      } else if (state === 'killed') {
        shown = await callsUntil(undefined, refusedSaying(/still reading back/), 'no call waited for the read', 60000, true);
        // (A read the kill ends may start a fresh daemon at once: the killed one is gone once it no longer serves.)
        const stopped = daemonPid();
        process.kill(stopped, 'SIGKILL');
        await waitFor(() => daemonPid() !== stopped, 10000, 'the stopped daemon did not end');
      } else {
        shown = await callsUntil(undefined, refusedSaying(/could not read back/), 'the refusing service was taken for no keyring', 60000, true);
      }
      // The restored profile page comes back (or every call is refused), and an agent asks about it
      // and about a new tab on the site: nothing raw in any answer or file.
      const { tab } = await profileBack({ refusedToo: true });
      await askAboutTheSite([tab || profileTab], state);
      assert.deepEqual(results.slice(first).filter(hasRaw), []);
      assert.deepEqual(rawSecretHits(work, secret, {}), []);
      assert.equal(shown.isError, true, `answered before the secrets were known: ${text(shown)}`);
    });

    await check(`${state}: once the keyring is back, answers are masked and one more secret is kept with the rest`, async () => {
      if (state === 'stopped') process.kill(daemonPid(), 'SIGCONT');
      if (state === 'denied') {
        deniedService?.stdin.end();
        await waitFor(() => !served(), 10000, 'the refusing service did not end');
        await startUnlockedDaemon();
      }
      // A dismissed dialog is not asked again by calls: the user unlocks the keyring elsewhere and gives
      // the password there, which Orvane hears at once. Every other state is read again by the next call.
      const unlocking = state === 'dismissed' ? unlockKeyringElsewhere() : undefined;
      try {
        await callsUntil(answer, answered, 'no call answered once the keyring was back');
      } finally {
        unlocking?.kill();
      }
      const { listed, tab } = await profileBack();
      assert.ok(listed.includes(`Profile ${bullets}`), listed);
      const newTab = await askAboutTheSite([tab], `${state}-back`);
      assert.ok(newTab, 'the new tab did not open');
      const shown = text(await caller(agent.client)('evaluate', { tabId: newTab, expression: 'document.body.innerText' }));
      assert.ok(shown.includes(`Your password: ${bullets}`), shown);
      typed += 1;
      const code = `await orvane.type({locator: {role: 'textbox', name: 'Note'}, text: ${JSON.stringify(`Zq8#Note-${typed}x`)}, secret: true}); return 1;`;
      const done = await caller(agent.client)('run_script', { code, tabId: newTab, timeoutMs: 30000 });
      assert.equal(done.isError ?? false, false, text(done));
      await desktop.waitUntil(() => keyringEntry().includes(newTab), 30000, 'the new secret was never kept');
      assert.ok(keyringEntry().includes(loginTab), `the log-in tab was dropped from the keyring entry: ${keyringEntry()}`);
    });

    await check(`${state}: the next start with a healthy keyring is still masked`, async () => {
      await stopDesktop();
      await startAgain();
      const { listed, tab } = await profileBack();
      assert.ok(listed.includes(`Profile ${bullets}`), listed);
      const shown = text(await caller(agent.client)('evaluate', { tabId: tab, expression: 'document.body.innerText' }));
      assert.ok(shown.includes(`Your password: ${bullets}`), shown);
      assert.ok(keyringEntry().includes(loginTab), `the log-in tab was dropped from the keyring entry: ${keyringEntry()}`);
    });
    countSince(first, state);
  }

  await check('no form of the secret is in an answer, a file of the data folder or the log', async () => {
    logs.push(desktop.log());
    assert.deepEqual(rawSecretHits(work, secret, { answers: results, logs }), []);
  });
} finally {
  console.log(`# raw forms per state: ${JSON.stringify(counts)}`);
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  for (const child of children) child.kill('SIGKILL');
  server.close();
  work.remove();
}
finish();

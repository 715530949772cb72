// The keyring reads that are nobody's action, end to end on the real orvane-desktop with gnome-keyring
// on a private session bus:
//   keychain_reads.test.mjs cancel|beside
// "cancel": a project's credential whose password is in the keychain. The desktop starts on a login
// keyring that is locked and the user dismisses the dialog that start shows. Then an agent fills the
// keychain credential again and again (run_script's orvane.fill and a recorded test's replay) and asks
// orvane_project_info: none of it shows the dialog again (counted on the display and as Prompt calls on
// the bus), and each answer says the keyring is locked and to unlock it in Orvane's window.
// "beside": another keyring, locked, beside the unlocked login keyring (a copy of its file, which the
// daemon, started again, leaves locked). Three starts of the desktop keep one device id, stored once
// in the login keyring, and no start asks for a password.
// ctest runs it under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking`.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import {
  check, finish, listProject, makeWorkDir, recordingCalls, serveRememberingSite, startDesktop, toolText as text,
  unfenced as fenced, writeSettings, keyringDialog, atKeyringDialog, keyringBus, waitFor,
} from './harness.mjs';

const group = process.argv[2];
if (group !== 'cancel' && group !== 'beside') {
  console.error('usage: keychain_reads.test.mjs cancel|beside');
  process.exit(2);
}
if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER ||
    !process.env.XDG_DATA_HOME) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER, a display and the keyring session are needed');
  process.exit(77);
}

const secret = 'Kc7!Qm2^ Zt';
const app = process.env.ORVANE_APP_IDENTIFIER;
const keyrings = join(process.env.XDG_DATA_HOME, 'keyrings');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- The keyring on the bus ----------------------------------------------------------------------
// (endDaemon: the bus starts a fresh daemon when it is next asked, its login keyring file locked.)
// (itemPaths: the items' paths, which name their keyring; never a dialog.)
const { served, endDaemon, lookup, locked: collectionLocked, itemPaths: itemsWith } = keyringBus();
// An item as the program writes it (its own schema), with secret-tool.
const store = (attributes, value) => {
  const stored = spawnSync('secret-tool', ['store', '--label=test', 'xdg:schema', 'app.orvane.Credential',
    ...Object.entries(attributes).flat()], { input: value, encoding: 'utf8', timeout: 20000 });
  assert.equal(stored.status, 0, stored.stderr);
};

// ---- The dialogs ---------------------------------------------------------------------------------
// Every dialog is seen as it opens, in the phase it opened in, and dismissed (the user's Cancel).
const dialogs = { phase: 'setup', seen: [], shown: '', busy: false };
const dialogWatch = setInterval(async () => {
  if (dialogs.busy) return;
  const id = keyringDialog();
  if (id !== dialogs.shown && id) dialogs.seen.push({ id, phase: dialogs.phase });
  dialogs.shown = id;
  if (!id) return;
  dialogs.busy = true;
  try {
    await sleep(300);
    if (keyringDialog() === id) atKeyringDialog(id, 'key', 'Escape');
    for (const until = Date.now() + 2000; keyringDialog() === id && Date.now() < until;) await sleep(50);
  } finally {
    dialogs.shown = keyringDialog();
    dialogs.busy = false;
  }
}, 100);
const dialogsIn = (phase) => dialogs.seen.filter((d) => d.phase === phase).length;
const promptCalls = [];
const monitor = spawn('dbus-monitor', ['--session',
  "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'"], { stdio: ['ignore', 'pipe', 'ignore'] });
createInterface({ input: monitor.stdout }).on('line', (line) => {
  if (/member=Prompt\b/.test(line)) promptCalls.push(dialogs.phase);
});
const promptCallsIn = (phase) => promptCalls.filter((p) => p === phase).length;

// ---- The desktop ---------------------------------------------------------------------------------
const site = await serveRememberingSite();
const { origin } = site;
const work = makeWorkDir();
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
writeSettings(work, { enabled: true, groups });
const results = [];
const caller = recordingCalls(results, 60000);
const value = (result) => JSON.parse(fenced(text(result)));
let desktop;
let agent;
const logs = [];
// Nothing listens on the desktop's MCP socket any more: a process that outlives the desktop for a
// moment would take the next start's agents.
const socketHeld = () => (spawnSync('ss', ['-xl'], { encoding: 'utf8' }).stdout ?? '').includes(`${work.devDir}/`);
const stop = async () => {
  await agent?.client.close().catch(() => {});
  agent = undefined;
  await desktop?.stop();
  if (desktop) logs.push(desktop.log());
  desktop = undefined;
  await waitFor(() => !socketHeld(), 20000, 'the MCP socket is still held after the desktop ended');
};
const keyringLines = () => [...logs, desktop?.log() ?? ''].join('\n').split('\n')
  .filter((l) => /\[device\]|keyring|keychain/i.test(l)).join('\n# ');

try {
  if (group === 'cancel') await keychainCredentialAfterACancel();
  else await anotherLockedKeyringBeside();
} finally {
  clearInterval(dialogWatch);
  monitor.kill();
  await stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  site.server.close();
  work.remove();
}
finish();

async function keychainCredentialAfterACancel() {
  const projectDir = join(work.root, 'keychain-project');
  mkdirSync(join(projectDir, '.orvane'), { recursive: true });
  writeFileSync(join(projectDir, '.orvane', 'config.json'), JSON.stringify({
    envs: { local: { baseUrl: origin } },
    credentials: { shop: { username: 'alice', password: { keychain: 'shop-pw' } } },
  }));
  // The keychain entry as Orvane → Tests → Credentials saves it: named by the project's folder.
  const projectKey = createHash('sha256').update(realpathSync(projectDir)).digest('hex').slice(0, 16);
  store({ service: `${app}.orvane-test`, account: `${projectKey}:shop-pw` }, JSON.stringify({ v: secret, origins: [origin] }));

  // The script's answer: its result, or what it failed with (its error or the call's).
  const fill = async (call, tabId) => {
    const answer = await call('run_script', {
      tabId, project: projectDir, env: 'local', timeoutMs: 30000,
      code: "await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'}); return 'filled'",
    });
    if (answer.isError) return { failed: text(answer) };
    try {
      return value(answer);
    } catch {
      return { failed: text(answer) };
    }
  };
  const lockedText = /keyring is locked/;

  // (Nothing is typed before the restart: a kept typed secret would make the window hold back the
  // site's calls itself.)
  await check('with the keyring unlocked, the project says its keychain credential is ready', async () => {
    desktop = startDesktop(work);
    listProject(work, projectDir);
    agent = await desktop.ready();
    const info = await caller(agent.client)('orvane_project_info', { project: projectDir });
    assert.equal(info.isError ?? false, false, text(info));
    await stop();
    assert.match(text(info), /credential shop: username, password\n/);
  });

  await check('the next start on a locked login keyring shows its dialog, which the user dismisses', async () => {
    await endDaemon();
    dialogs.phase = 'start';
    desktop = startDesktop(work);
    agent = await desktop.ready();
    await waitFor(() => dialogsIn('start') >= 1, 30000, 'the locked keyring never asked at start');
    await sleep(3000);
    assert.ok(collectionLocked('/org/freedesktop/secrets/collection/login'), 'the login keyring was unlocked');
    console.log(`# start: ${dialogsIn('start')} dialogs, ${promptCallsIn('start')} Prompt calls; the log says:\n# ${keyringLines()}`);
  });

  await check('after the Cancel, fills of the keychain credential and orvane_project_info show no dialog and say the keyring is locked', async () => {
    dialogs.phase = 'calls';
    const call = caller(agent.client);
    const opened = await call('open_tab', { url: `${origin}/login` });
    assert.equal(opened.isError ?? false, false, text(opened));
    const tabId = value(opened).tabId;
    const failures = [];
    for (let round = 0; round < 5; round += 1) {
      const run = await fill(call, tabId);
      const said = JSON.stringify(run);
      if (run.result === 'filled' || !lockedText.test(said) || !/Unlock/.test(said)) failures.push(`fill ${round}: ${said.slice(0, 400)}`);
      const info = await call('orvane_project_info', { project: projectDir });
      if (!info.isError || !lockedText.test(text(info)) || !/Unlock/.test(text(info))) {
        failures.push(`orvane_project_info ${round}: ${text(info).slice(0, 400)}`);
      }
    }
    await sleep(2000);
    console.log(`# calls: ${dialogsIn('calls')} dialogs, ${promptCallsIn('calls')} Prompt calls`);
    assert.deepEqual(failures, []);
    assert.equal(dialogsIn('calls'), 0, `${dialogsIn('calls')} dialogs showed after the Cancel`);
    assert.equal(promptCallsIn('calls'), 0, `${promptCallsIn('calls')} Prompt calls after the Cancel`);
  });

  await check('no answer and no log line holds the secret', async () => {
    logs.push(desktop.log());
    const all = [...results.map((r) => JSON.stringify(r)), ...logs].join('\n');
    assert.equal(all.includes(secret), false);
  });
}

async function anotherLockedKeyringBeside() {
  await check('another keyring, locked since the daemon started, beside the unlocked login keyring', async () => {
    // Written once so that the login keyring's file is there, then copied as the other keyring.
    store({ service: 'orvane-test-probe', account: 'probe' }, 'probe');
    copyFileSync(join(keyrings, 'login.keyring'), join(keyrings, 'other.keyring'));
    const replaced = spawnSync('sh', ['-c', 'echo -n pass | gnome-keyring-daemon --replace --unlock --components=secrets'],
      { encoding: 'utf8', timeout: 20000 });
    assert.equal(replaced.status, 0, replaced.stderr);
    await waitFor(() => served() && !collectionLocked('/org/freedesktop/secrets/collection/login'), 10000,
      'the login keyring is not unlocked');
    assert.ok(collectionLocked('/org/freedesktop/secrets/collection/other'), 'the other keyring is not locked');
  });

  const device = { service: `${app}.session`, account: 'device_id' };
  const ids = [];
  await check('three starts keep one device id, stored once in the login keyring, and ask for no password', async () => {
    dialogs.phase = 'starts';
    for (let start = 1; start <= 3; start += 1) {
      desktop = startDesktop(work);
      agent = await desktop.ready();
      await desktop.waitUntil(() => lookup(device) !== '', 20000, `start ${start} stored no device id`)
        .catch((e) => { throw new Error(`${e.message.slice(0, 200)}\n# ${keyringLines()}`); });
      ids.push(lookup(device));
      await stop();
    }
    assert.equal(new Set(ids).size, 1, `device ids: ${ids.join(', ')}`);
    assert.deepEqual(itemsWith(device), [itemsWith(device)[0]]);
    assert.match(itemsWith(device)[0], /\/collection\/login\//);
    assert.equal(lookup({ service: `${app}.session`, account: '__index' }).split('\n').includes('device_id'), true);
    assert.equal(dialogsIn('starts'), 0, `${dialogsIn('starts')} dialogs showed`);
    assert.equal(promptCallsIn('starts'), 0, `${promptCallsIn('starts')} Prompt calls`);
    assert.ok(collectionLocked('/org/freedesktop/secrets/collection/other'), 'the other keyring was unlocked');
  });
}

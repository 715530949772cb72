// The secrets kept for restored tabs over two restarts, end to end on the real orvane-desktop with a
// throwaway keyring. A recorded test fills a credential on a loopback log-in page whose form sends it
// in the address; a second tab (the site's profile page, which shows the password the site remembers)
// opens in front of it. The desktop restarts: the profile panel is in front, so the log-in tab's view
// is never made. In the "locked" run the keyring is locked before that restart: its password prompt
// comes up, and until the user gives the password no answer shows the secret (the calls fail saying
// why); the user first dismisses the prompt, then answers it. After the hold a secret is typed into
// another tab, which writes the keyring entry again; the desktop restarts once more, and the profile
// page shows nothing raw in any answer, file of the data folder or log.
//   restart_secrets.test.mjs locked|covered
// ctest runs it under scripts/with-xvfb and libs/testing/with_keyring.sh (--asking for "locked").
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  recordingCalls, htmlEscaped, filesUnder, rawSecretHits, check, connectClient, finish, listProject, makeWorkDir, serveRememberingSite,
  signInWithCredential, startDesktop, toolText as text, unfenced as fenced, unlockKeyringElsewhere, writeCredentialProject, writeSettings, everyTabCall,
} from './harness.mjs';

const mode = process.argv[2];
if (mode !== 'locked' && mode !== 'covered') {
  console.error('usage: restart_secrets.test.mjs locked|covered');
  process.exit(2);
}
if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER and a display are needed (ctest sets them)');
  process.exit(77);
}

const holdMs = 1500;
const secret = 'Lc3!Hd6^ Jk';
const otherSecret = 'Zq8#Other-2';
const bullets = '••••••';
const entryName = ['service', `${process.env.ORVANE_APP_IDENTIFIER}.session`, 'account', 'typed-secrets-of-open-tabs'];

const accountAsked = [];
// The profile page here writes nothing to the console.
const site = await serveRememberingSite({
  onRequest: (url) => { if (url.pathname === '/account') accountAsked.push(url.search); },
  pages: {
    '/profile': (url, res, remembered) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><meta charset="utf-8"><title>Profile ${htmlEscaped(remembered)}</title>
<p>Profile of alice</p><p id="pw">Your password: ${htmlEscaped(remembered)}</p>
<label>Note <input name="note" type="password"></label>`);
    },
  },
});
const { server, origin } = site;

const work = makeWorkDir();
const projectDir = join(work.root, 'restart-project');
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
writeSettings(work, { enabled: true, groups });
writeCredentialProject(projectDir, origin, 'alice', secret);
const env = { ORVANE_SECRET_HOLD_MS: String(holdMs) };
let desktop = startDesktop(work, env);
listProject(work, projectDir);
const logs = [];
const results = [];
const caller = recordingCalls(results);
const value = (result) => JSON.parse(fenced(text(result)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const keyringEntry = () => spawnSync('secret-tool', ['lookup', ...entryName], { encoding: 'utf8' }).stdout ?? '';
const gdbus = (...args) => spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', ...args], { encoding: 'utf8' });

// The keyring's password dialog, as the user sees it (not its 10×10 helper window).
const promptWindow = () => {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter'], { encoding: 'utf8' });
  for (const id of (found.stdout ?? '').trim().split('\n').filter(Boolean)) {
    const geometry = spawnSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).stdout ?? '';
    const size = geometry.match(/Geometry: (\d+)x(\d+)/);
    if (size && Number(size[1]) > 100) return id;
  }
  return '';
};
// Without a window manager the dialog is raised by hand and gets the keys under the pointer.
const atPrompt = (id, ...keys) => spawnSync('xdotool', ['windowraise', id, 'mousemove', '--window', id, '200', '60', ...keys]).status === 0;
const shoot = (name) => {
  if (!process.env.ORVANE_SCREENSHOT_DIR) return;
  spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', '-y',
    join(process.env.ORVANE_SCREENSHOT_DIR, `restart-secrets-${name}.png`)]);
};
const waitForPrompt = (what) => desktop.waitUntil(() => promptWindow() !== '', 30000, what);

let agent;
const readers = [];
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });

  let loginTab = '';
  let profileTab = '';
  let noteTab = '';
  await check('a recorded test fills the credential; the profile tab opens in front and shows it', async () => {
    const call = caller(agent.client);
    loginTab = await signInWithCredential(call, origin, projectDir);
    assert.equal(site.remembered(), secret);
    const profile = await call('open_tab', { url: `${origin}/profile` });
    assert.equal(profile.isError ?? false, false, text(profile));
    profileTab = value(profile).tabId;
    await desktop.waitUntil(() => keyringEntry().includes(loginTab), 30000, 'the log-in tab was never kept');
  });

  // The window saves its panels a moment after a page loads: a restart waits until both are on disk.
  const restart = async () => {
    const webview = join(work.dataHome, 'orvane', 'webview');
    const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));
    // (The visited sites hold the same addresses: only a panel's record names them as browserUrl.)
    await desktop.waitUntil(() => saved(`"browserUrl":"${origin}/account?email=alice&pw=`) &&
      saved(`"browserUrl":"${origin}/profile"`), 30000, 'the panels were never saved');
    await agent?.client.close().catch(() => {});
    agent = undefined;
    await desktop.stop();
    logs.push(desktop.log());
    writeSettings(work, { enabled: true, scope: 'browser', groups });
    desktop = startDesktop(work, env);
    agent = await desktop.ready();
  };
  // The new start shows the welcome guide, then offers the tour: the user presses Escape until both
  // are gone and the panel in front (a profile page of the site) has opened again.
  let front = '';
  const profileBack = async (fronts = [profileTab]) => {
    let listed = '';
    let pressed = 0;
    await desktop.waitUntil(async () => {
      const result = await caller(agent.client)('list_tabs', {});
      listed = text(result);
      front = fronts.find((tab) => listed.includes(tab)) ?? '';
      if (!result.isError && front && listed.includes('"title": "Profile')) return true;
      if (Date.now() - pressed >= 500 && desktop.pressKey('Escape')) pressed = Date.now();
      return false;
    }, 60000, 'the profile tab did not come back').catch((e) => { throw new Error(`${listed}\n${e.message.slice(0, 300)}`); });
    return listed;
  };

  if (mode === 'locked') {
    await check('with the keyring locked at start, no answer shows the secret until its password is given', async () => {
      const locked = gdbus('--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
        '["/org/freedesktop/secrets/collection/login"]');
      assert.equal(locked.status, 0, locked.stderr);
      await restart();
      const call = caller(agent.client);
      // The dialog is up: a call waits for it, then fails saying why, with nothing of the page.
      await waitForPrompt('the keyring never asked for its password');
      const waiting = await call(...everyTabCall);
      assert.equal(waiting.isError, true, text(waiting));
      assert.match(text(waiting), /still reading back/);
      // Calls go on while the user deals with each dialog (the program may ask more than once): every
      // answer until `done` is a refusal.
      const callsWhile = async (handle, done, what) => {
        const deadline = Date.now() + 120000;
        for (;;) {
          let result;
          const pending = call(...everyTabCall).then((r) => { result = r; });
          while (result === undefined) {
            const id = promptWindow();
            if (id) {
              await sleep(300);
              shoot(`prompt-${Date.now()}`);
              assert.ok(handle(id), 'xdotool failed');
              await sleep(200);
              shoot(`prompt-${Date.now()}-after`);
              // The dialog may ask again in the same window (another read of the program waits too).
              for (const until = Date.now() + 2000; promptWindow() === id && Date.now() < until;) await sleep(50);
            }
            await Promise.race([pending, sleep(100)]);
          }
          if (done(result)) return result;
          assert.equal(result.isError, true, `answered before the secrets were known: ${text(result)}`);
          if (Date.now() > deadline) throw new Error(`${what}: ${text(result)}`);
        }
      };
      // Dismissed: the secrets are not known, which is not "nothing kept"; the call says what to do.
      const refused = await callsWhile((id) => atPrompt(id, 'key', 'Escape'),
        (r) => r.isError && /keyring is locked/.test(text(r)), 'no call said the keyring is locked');
      assert.match(text(refused), /unlock it/);
      // Dismissed, the dialog is not shown again unasked: later calls are refused without one.
      for (let i = 0; i < 5; ++i) {
        const again = await call(...everyTabCall);
        assert.equal(again.isError, true, text(again));
        assert.equal(promptWindow(), '', 'a call showed the keyring dialog again');
      }
      // The user unlocks the keyring elsewhere and gives the password there: Orvane sees it at once,
      // and answers are masked from then on.
      // (xdotool's type takes every word after it as text: the key goes in a run of its own.)
      const unlocking = unlockKeyringElsewhere();
      try {
        await callsWhile((id) => atPrompt(id, 'type', '--delay', '40', 'pass') && atPrompt(id, 'key', 'Return'),
          (r) => !r.isError, 'no call answered once the keyring was unlocked');
      } finally {
        unlocking.kill();
      }
      const listed = await profileBack();
      assert.ok(listed.includes(`Profile ${bullets}`), listed);
    });
  } else {
    await check('after a restart the profile tab is back in front, masked', async () => {
      await restart();
      const listed = await profileBack();
      assert.ok(listed.includes(`Profile ${bullets}`), listed);
    });
  }

  await check('the log-in panel stays behind, and after the hold a secret typed into another tab keeps it', async () => {
    const call = caller(agent.client);
    const listed = text(await call('list_tabs', {}));
    assert.ok(!listed.includes(loginTab), `the log-in tab's view was made: ${listed}`);
    await sleep(holdMs * 3);
    const opened = await call('open_tab', { url: `${origin}/profile?note=1` });
    assert.equal(opened.isError ?? false, false, text(opened));
    noteTab = value(opened).tabId;
    const code = `await orvane.type({locator: {role: 'textbox', name: 'Note'}, text: ${JSON.stringify(otherSecret)}, secret: true}); return 1;`;
    const typed = await call('run_script', { code, tabId: noteTab, timeoutMs: 30000 });
    assert.equal(typed.isError ?? false, false, text(typed));
    await desktop.waitUntil(() => keyringEntry().includes(noteTab), 30000, 'the new secret was never kept');
    const entry = keyringEntry();
    assert.ok(entry.includes(loginTab), `the covered log-in tab was dropped from the keyring entry: ${entry}`);
  });

  await check('after a second restart the profile page shows nothing raw', async () => {
    // The note's panel may be the one in front now, whether or not the window saved it before the stop:
    // either profile page of the site shows the remembered password, and the one that opens is read.
    await restart();
    const listed = await profileBack([profileTab, noteTab]);
    assert.ok(listed.includes(`Profile ${bullets}`), listed);
    const reader = await connectClient(work, 'after-second-restart');
    readers.push(reader);
    const read = caller(reader.client);
    for (const [tool, args] of [
      ['snapshot', { tabId: front }],
      ['read_page', { tabId: front }],
      ['find', { tabId: front, text: 'password' }],
      ['evaluate', { tabId: front, expression: 'document.title + " | " + document.body.innerText' }],
    ]) {
      const result = await read(tool, args);
      assert.equal(result.isError ?? false, false, `${tool}: ${text(result)}`);
    }
    const shown = text(await read('evaluate', { tabId: front, expression: 'document.body.innerText' }));
    assert.ok(shown.includes(`Your password: ${bullets}`), shown);
  });

  await check('an address saved with the mask opens without it: the site never gets the mask as the value', async () => {
    const masked = `${origin}/account?email=alice&pw=${'%E2%80%A2'.repeat(6)}`;
    const before = accountAsked.length;
    const opened = await caller(agent.client)('open_tab', { url: masked });
    assert.equal(opened.isError ?? false, false, text(opened));
    await desktop.waitUntil(() => accountAsked.length > before, 30000, 'the account page was never asked for');
    assert.deepEqual(accountAsked.slice(before), ['?email=alice']);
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

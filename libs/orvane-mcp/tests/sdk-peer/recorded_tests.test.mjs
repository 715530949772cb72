// Recorded tests end to end: the MCP SDK client, through orvane-mcp, runs run_script on the real
// orvane-desktop with a test of three steps on a loopback shop page, recorded as video, with a progress
// token and a subscription to the run's resource. Also a test the script forgot to await, a test cut
// by the script's time limit, typed secrets (one from the script, one from a project credential)
// that no file, message or log may hold, and credentials from the keychain: a password and a one-time
// code typed on their env's origin, and a table of fills that are refused.
// ctest runs it under libs/testing/with_keyring.sh and scripts/with-xvfb.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, statSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

import {
  recordingCalls,
  check, finish, listProject, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced,
  writeCredentialProject, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const secret = 'Kq7-zebra-Lantern-41';
// A project credential's password: typed from the project, never from the script.
const credentialSecret = 'Vx9-otter-Quill-73';
// Keychain secrets of another project: a password and the seed of its one-time codes.
const keychainSecret = 'Mb4-heron-Quartz-58';
const otpSeed = 'JBSWY3DPEHPK3PXP';
// A password written into config.json as text: refused, and never repeated anywhere.
const plainPassword = 'Zt6-plain-Walrus-29';
const shop = `<!doctype html><title>Shop</title><h1>Cart</h1>
<button id="add" onclick="fetch('/api/cart', {method: 'POST', body: '{}'}).then(() => { document.getElementById('count').textContent = '1 item'; })">Add to cart</button>
<p id="count">empty</p>
<label>Password <input type="password" autocomplete="current-password"></label>
<button id="pay" onclick="fetch('/api/pay', {method: 'POST'}).then(() => { document.getElementById('paid').textContent = 'Payment declined'; })">Pay</button>
<p id="paid"></p>`;
// The password that the last log-in request carried.
let loggedInWith = null;
const handler = (req, res) => {
  if (req.url === '/login') {
    // The page gives the password back every way a report could pick it up: its text, a request
    // address and a console error.
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Log in</title>
<label>E-mail <input id="user" type="text"></label>
<label>Password <input id="pw" type="password" autocomplete="current-password"></label>
<label>One-time code <input id="otp" inputmode="numeric" autocomplete="one-time-code"></label>
<button onclick="const pw = document.getElementById('pw').value; document.getElementById('echo').textContent = 'Checked ' + pw; console.error('login failed for ' + pw); fetch('/api/login?pw=' + encodeURIComponent(pw));">Log in</button>
<p id="echo"></p>`);
  } else if (req.url === '/shop') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(shop);
  } else if (req.url.startsWith('/api/')) {
    if (req.url.startsWith('/api/login')) loggedInWith = new URL(req.url, 'http://x').searchParams.get('pw');
    req.resume();
    req.on('end', () => {
      res.writeHead(req.url === '/api/pay' ? 402 : 200, { 'content-type': 'application/json' });
      res.end('{}');
    });
  } else {
    res.writeHead(404);
    res.end('not found');
  }
};
const { server, origin } = await serveLoopback(handler);
// The same pages on another port: another origin of the same host.
const { server: otherServer, origin: otherOrigin } = await serveLoopback(handler);
const port = new URL(origin).port;
// And on another loopback address with the same port: another host of the same scheme and port.
const otherHostServer = createServer(handler);
await new Promise((resolve, reject) => otherHostServer.once('error', reject).listen(Number(port), '127.0.0.2', resolve));
const otherHost = `http://127.0.0.2:${port}`;

const work = makeWorkDir();
const projectDir = join(work.root, 'shop-project');

writeSettings(work, { enabled: true, groups: { script: true, tests: true, evaluate: true, passwordFields: true } });
const desktop = startDesktop(work);
const runsDir = join(work.dataHome, 'orvane', 'test-runs');
const results = [];
const progress = [];
const updates = [];

let agent;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });
  agent.client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => updates.push(n.params.uri));

  const call = recordingCalls(results)(agent.client);
  const value = (result) => JSON.parse(fenced(text(result)));

  let tabId = '';
  await check('open_tab opens the shop in a shared tab', async () => {
    const opened = await call('open_tab', { url: `${origin}/shop` });
    assert.equal(opened.isError ?? false, false, text(opened));
    tabId = JSON.parse(fenced(text(opened))).tabId;
    assert.ok(tabId);
  });

  let run;
  let runId = '';
  await check('a three-step test records video, progress and a failing last step', async () => {
    const code = `
      const marker = {};
      const result = await orvane.test('Checkout', async () => {
        await orvane.step('Open the cart', async () => {
          await orvane.navigate({url: ${JSON.stringify(`${origin}/shop`)}});
          await orvane.expect.visible({role: 'button', name: 'Add to cart'});
        });
        await orvane.step('Add an item', async () => {
          // The page's own hit test as the marker is drawn: it lasts a few seconds, and a slow click
          // could outlast it.
          await orvane.evaluate({expression: "(() => { window.markerSeen = null; new MutationObserver((_, o) => { if (!document.querySelector('orvane-test-marker')) return; const r = document.getElementById('add').getBoundingClientRect(); window.markerSeen = {hit: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).id}; o.disconnect(); }).observe(document.documentElement, {childList: true, subtree: true}); return true; })()"});
          await orvane.click({locator: {role: 'button', name: 'Add to cart'}});
          // The marker was drawn, and the page's own hit test, snapshot and find never see it.
          const seen = await orvane.evaluate({expression: "window.markerSeen"});
          marker.present = seen !== null && seen !== undefined;
          marker.hit = seen?.hit;
          marker.snapshot = (await orvane.snapshot()).text;
          marker.found = (await orvane.find({text: 'click «'})).matches.length;
          await orvane.expect.request({urlContains: '/api/cart', method: 'POST', status: 200});
          await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: ${JSON.stringify(secret)}, secret: true});
          await orvane.expect.noErrors({ignoreStatus: [402]});
          await orvane.screenshot('Cart');
        });
        await orvane.step('Pay', async () => {
          await orvane.click({locator: {role: 'button', name: 'Pay'}});
          await orvane.expect.text('Paid in full', {timeoutMs: 1500});
        });
      }, {record: 'video'});
      return {status: result.status, marker};`;
    const result = await call('run_script', { code, tabId, timeoutMs: 120000 }, {
      onprogress: (p) => {
        progress.push(p);
        const uri = p.message?.match(/resource (orvane:\/\/test-runs\/[^)\s]+)\)/)?.[1];
        if (uri) agent.client.subscribeResource({ uri }).catch((e) => console.log(`# subscribe failed: ${e.message}`));
      },
    });
    assert.equal(result.isError ?? false, false, text(result));
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    assert.equal(v.testRuns.length, 1);
    run = v.testRuns[0];
    runId = run.id;
    assert.equal(v.result.status, 'failed');
    assert.equal(v.result.marker.present, true, JSON.stringify(v.result.marker));
    assert.equal(v.result.marker.hit, 'add');
    assert.ok(!v.result.marker.snapshot.includes('click «'), v.result.marker.snapshot);
    assert.equal(v.result.marker.found, 0);
    assert.equal(run.status, 'failed');
    assert.equal(run.firstFailure.step, 3, JSON.stringify(run.firstFailure));
    assert.equal(run.firstFailure.name, 'Pay');
    assert.equal(run.firstFailure.failedAssertion.kind, 'text');
    assert.deepEqual(run.totals.steps, 3);
  });

  await check('progress lines arrive numbered from 1, short and masked', async () => {
    assert.ok(progress.length >= 6, JSON.stringify(progress));
    progress.forEach((p, i) => assert.equal(p.progress, i + 1));
    assert.ok(progress.every((p) => [...p.message].length <= 501 && !p.message.includes('\n')));
    assert.match(progress[0].message, /^test «Checkout» started: run /);
    assert.ok(progress.some((p) => /step 3 «Pay» failed after \d+ ms: expect\.text/.test(p.message)));
    assert.ok(progress.some((p) => p.message.includes('type «••••••»')), JSON.stringify(progress));
  });

  await check('the subscriber hears of the run resource', async () => {
    await desktop.waitUntil(() => updates.includes(`orvane://test-runs/${runId}`), 5000, 'no resources/updated');
  });

  await check('the run folder holds the reports, numbered screenshots, frames and the animation', async () => {
    const dir = join(runsDir, runId);
    const files = readdirSync(dir);
    for (const name of ['report.json', 'report.html', 'recording.png']) assert.ok(files.includes(name), files.join(' '));
    assert.ok(files.some((f) => /^\d\d-step2-cart\.png$/.test(f)), files.join(' '));
    assert.ok(files.some((f) => /^\d\d-step2-click\.png$/.test(f)), files.join(' '));
    const frames = readdirSync(join(dir, 'frames'));
    assert.ok(frames.includes('000001.png'), frames.join(' '));
    const report = JSON.parse(readFileSync(join(dir, 'report.json'), 'utf8'));
    assert.equal(report.status, 'failed');
    assert.equal(report.video.file, 'recording.png');
    assert.ok(report.video.frames.length >= 1);
    const fps = (report.video.frames.length * 1000) / Math.max(1, report.video.durationMs);
    console.log(`# recorder: ${report.video.frames.length} frames in ${report.video.durationMs} ms (${fps.toFixed(2)} fps)`);
    const apng = readFileSync(join(dir, 'recording.png'));
    assert.ok(apng.includes(Buffer.from('acTL')));
    assert.ok(statSync(join(dir, 'recording.png')).size > 0);
    const step2 = report.steps[1];
    assert.equal(step2.status, 'passed');
    assert.deepEqual(step2.assertions.map((a) => [a.kind, a.pass]), [['request', true], ['noErrors', true]]);
    const typed = step2.actions.find((a) => a.tool === 'type');
    assert.equal(typed.detail, '••••••');
    assert.ok(step2.actions.find((a) => a.tool === 'click').point);
  });

  await check('the recording of real frames passes pngcheck, apngdis and a Pillow read-back', async () => {
    const dir = join(runsDir, runId);
    const report = JSON.parse(readFileSync(join(dir, 'report.json'), 'utf8'));
    const checked = spawnSync('pngcheck', ['-v', join(dir, 'recording.png')], { encoding: 'utf8' });
    assert.equal(checked.status, 0, checked.stdout + checked.stderr);
    const split = join(work.root, 'apngdis');
    mkdirSync(split);
    copyFileSync(join(dir, 'recording.png'), join(split, 'recording.png'));
    const dis = spawnSync('apngdis', ['recording.png', 'frame'], { cwd: split, encoding: 'utf8' });
    assert.equal(dis.status, 0, dis.stdout + dis.stderr);
    const skipped = Number(report.video.notes.join(' ').match(/(\d+) frames skipped/)?.[1] ?? 0);
    const parts = readdirSync(split).filter((f) => /^frame\d+\.png$/.test(f));
    assert.equal(parts.length, report.video.frames.length - skipped);

    // Pillow (Debian's python3-pil) reads back every frame with the gap to the next capture as its
    // duration (250 ms for the last) and the pixels of the captured PNG.
    if (skipped === 0) {
      const pillow = `
import json, sys
from PIL import Image
recording, folder, frames = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
animation = Image.open(recording)
out = {"count": animation.n_frames, "durations": [], "mismatch": []}
for n in range(animation.n_frames):
    animation.seek(n)
    out["durations"].append(round(animation.info.get("duration", -1)))
    source = Image.open(folder + "/" + frames[n]["file"]).convert("RGBA")
    if animation.convert("RGBA").tobytes() != source.tobytes():
        out["mismatch"].append(n)
print(json.dumps(out))`;
      const read = spawnSync('/usr/bin/python3', ['-c', pillow, join(dir, 'recording.png'), dir, JSON.stringify(report.video.frames)],
        { encoding: 'utf8' });
      assert.equal(read.status, 0, read.stdout + read.stderr);
      const got = JSON.parse(read.stdout);
      const frames = report.video.frames;
      assert.equal(got.count, frames.length);
      assert.deepEqual(got.durations, frames.map((f, i) => (i + 1 < frames.length ? frames[i + 1].ts - f.ts : 250)));
      assert.deepEqual(got.mismatch, []);
    }
  });

  await check('a test the script forgot to await gets the forced end', async () => {
    // The step waits for a promise nothing settles: the script returns while its test is still open.
    const code = `orvane.test('Forgotten', async () => { await orvane.step('Wait', () => new Promise(() => {})); }); return 1;`;
    const result = await call('run_script', { code, tabId, timeoutMs: 30000 });
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    assert.equal(v.testRuns.length, 1);
    const report = JSON.parse(readFileSync(join(runsDir, v.testRuns[0].id, 'report.json'), 'utf8'));
    assert.equal(report.status, 'failed');
    assert.equal(report.steps[0].error, 'the script ended before orvane.test finished (await it)');
    assert.equal(report.stopped, undefined);
  });

  await check('a test cut by the time limit reports the overrun, not a user stop', async () => {
    const code = `return await orvane.test('Overrun', async () => { await orvane.step('Forever', async () => { for (;;) await orvane.sleep(500); }); });`;
    const result = await call('run_script', { code, tabId, timeoutMs: 2000 });
    const v = value(result);
    assert.equal(v.ok, false);
    assert.equal(v.errorKind, 'timeout');
    assert.equal(v.testRuns.length, 1);
    const report = JSON.parse(readFileSync(join(runsDir, v.testRuns[0].id, 'report.json'), 'utf8'));
    assert.equal(report.status, 'failed');
    assert.equal(report.stopped, undefined);
    assert.notEqual(report.steps[0].error, 'stopped by the user');
    assert.match(report.steps[0].error, /time|limit|ms/i);
  });

  await check('a credential filled from the project is masked wherever the page shows it back', async () => {
    writeCredentialProject(projectDir, origin, 'buyer@shop.test', credentialSecret);
    listProject(work, projectDir);
    const code = `
      return await orvane.test('Log in', async () => {
        await orvane.step('Sign in', async () => {
          await orvane.navigate({url: ${JSON.stringify(`${origin}/login`)}});
          await orvane.fill({locator: {role: 'textbox', name: 'E-mail'}, credential: 'shop', field: 'username'});
          await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'});
          await orvane.click({locator: {role: 'button', name: 'Log in'}});
          await orvane.expect.text('Welcome back', {timeoutMs: 1000});
        });
      }, {record: 'actions'});`;
    const result = await call('run_script', { code, tabId, project: projectDir, env: 'local', timeoutMs: 60000 }, {
      onprogress: (p) => progress.push(p),
    });
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    assert.equal(v.testRuns.length, 1);
    const report = readFileSync(join(runsDir, v.testRuns[0].id, 'report.json'), 'utf8');
    assert.equal(JSON.parse(report).status, 'failed');
    // The page did show it back: the evidence holds the request, masked.
    assert.ok(report.includes('/api/login'), report);
    // The actions show the user name as the configuration writes it, and the password as the mask.
    const typed = JSON.parse(report).steps[0].actions.filter((a) => a.tool === 'type').map((a) => [a.detail, a.caption]);
    assert.deepEqual(typed, [['buyer@shop.test', 'type «buyer@shop.test» into «E-mail»'], ['••••••', 'type «••••••» into «Password»']]);
  });

  // A project whose secrets are in the keychain, saved there with the one origin they may be typed on.
  const keychainDir = join(work.root, 'kc-project');
  const plainDir = join(work.root, 'plain-project');
  const pwField = { role: 'textbox', name: 'Password' };
  await check('a keychain password and a one-time code are typed on the env\'s origin, never shown', async () => {
    mkdirSync(join(keychainDir, '.orvane'), { recursive: true });
    writeFileSync(join(keychainDir, '.orvane', 'config.json'), JSON.stringify({
      envs: {
        local: { baseUrl: origin },
        secure: { baseUrl: `https://127.0.0.1:${port}` },
      },
      credentials: { demo: { username: 'demo@shop.test', password: { keychain: 'demo-pw' }, otpSecret: { keychain: 'demo-otp' } } },
    }));
    mkdirSync(join(plainDir, '.orvane'), { recursive: true });
    writeFileSync(join(plainDir, '.orvane', 'config.json'), JSON.stringify({
      envs: { local: { baseUrl: origin } },
      credentials: { demo: { username: 'demo@shop.test', password: plainPassword } },
    }));
    writeFileSync(join(work.dataHome, 'orvane', 'projects.json'), JSON.stringify([
      { root: projectDir, addedAt: 0 }, { root: keychainDir, addedAt: 0 }, { root: plainDir, addedAt: 0 }]));
    // The entry form the desktop writes: the value with its origins, under the project's key.
    const service = process.env.ORVANE_KEYCHAIN_SERVICE ?? 'app.orvane.desktop.orvane-test';
    const account = (id) => `${createHash('sha256').update(realpathSync(keychainDir)).digest('hex').slice(0, 16)}:${id}`;
    for (const [id, v] of [['demo-pw', keychainSecret], ['demo-otp', otpSeed]]) {
      const stored = spawnSync('secret-tool', ['store', '--label=Orvane test secret', 'xdg:schema', 'app.orvane.Credential',
        'service', service, 'account', account(id)], { input: JSON.stringify({ v, origins: [origin] }), encoding: 'utf8' });
      assert.equal(stored.status, 0, `secret-tool store: ${stored.stderr} (ctest runs this under with_keyring.sh)`);
    }
    const code = `
      await orvane.navigate({url: ${JSON.stringify(`${origin}/login`)}});
      const password = await orvane.fill({locator: ${JSON.stringify(pwField)}, credential: 'demo'});
      const otp = await orvane.fill({locator: {role: 'textbox', name: 'One-time code'}, credential: 'demo', field: 'otp'});
      const sixDigits = await orvane.evaluate({expression: "/^[0-9]{6}$/.test(document.getElementById('otp').value)"});
      await orvane.click({locator: {role: 'button', name: 'Log in'}});
      await orvane.sleep(300);
      return {password, otp, sixDigits};`;
    loggedInWith = null;
    const result = await call('run_script', { code, tabId, project: keychainDir, env: 'local', timeoutMs: 60000 });
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    for (const [typed, field] of [[v.result.password, 'password'], [v.result.otp, 'otp']]) {
      assert.equal(typed.credential, 'demo');
      assert.equal(typed.field, field);
      assert.equal(typed.masked, true, JSON.stringify(typed));
      assert.equal(typed.typed, true, JSON.stringify(typed));
    }
    assert.equal(v.result.sixDigits, true);
    assert.equal(loggedInWith, keychainSecret);
  });

  await check('a credential fill is refused off its env\'s origin, on a plain field and from a plain-text config', async () => {
    const refusedOn = (envOrigin, env, pageOrigin) =>
      `refused: credential «demo» is only typed on ${envOrigin} (env ${env}), and tab ${tabId} is on ${pageOrigin}`;
    const rows = [
      { name: 'another host', env: 'local', url: `${otherHost}/login`, refusal: refusedOn(origin, 'local', otherHost) },
      { name: 'another port', env: 'local', url: `${otherOrigin}/login`, refusal: refusedOn(origin, 'local', otherOrigin) },
      { name: 'another scheme', env: 'secure', url: `${origin}/login`,
        refusal: refusedOn(`https://127.0.0.1:${port}`, 'secure', origin) },
      { name: 'a field that is not sensitive', env: 'local', url: `${origin}/login`, locator: { role: 'textbox', name: 'E-mail' },
        refusal: 'refused: a secret is only typed into a password, one-time-code or other sensitive field (one the page can never read back to you); this field is not one' },
      { name: 'a plain-text password in config.json', project: plainDir, env: 'local', url: `${origin}/login`,
        refusal: '.orvane/config.json: credentials."demo".password is plain text: secrets never go in config.json as text. Use {"keychain": "<id>"} (set the value in Orvane → Tests → Credentials), {"env": "ORVANE_TEST_<NAME>"} or {"local": "<key>"} (.orvane/secrets.local.json, which must be gitignored)' },
    ];
    const failures = [];
    for (const row of rows) {
      const code = `
        await orvane.navigate({url: ${JSON.stringify(row.url)}});
        try {
          return {typed: await orvane.fill({locator: ${JSON.stringify(row.locator ?? pwField)}, credential: 'demo'})};
        } catch (e) {
          return {error: e.message, empty: await orvane.evaluate({expression: "document.getElementById('pw').value === '' && document.getElementById('user').value === ''"})};
        }`;
      const result = await call('run_script', { code, tabId, project: row.project ?? keychainDir, env: row.env, timeoutMs: 60000 });
      // A configuration that cannot be used refuses the run itself; the others refuse the fill.
      const got = result.isError ? text(result) : JSON.stringify(value(result).result);
      if (!got.includes(row.refusal)) failures.push(`${row.name}: ${got}`);
      else if (!result.isError && value(result).result.empty !== true) failures.push(`${row.name}: something was typed`);
    }
    assert.deepEqual(failures, []);
  });

  await check('the typed secret is in no run file, progress message, result, audit line or log', async () => {
    const typedSecrets = [secret, credentialSecret, keychainSecret, otpSeed, plainPassword];
    const hits = [];
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (typedSecrets.some((s) => readFileSync(path).includes(Buffer.from(s)))) hits.push(path);
      }
    };
    walk(join(work.dataHome, 'orvane'));
    assert.deepEqual(hits, []);
    for (const s of typedSecrets) {
      for (const p of progress) assert.ok(!p.message.includes(s), p.message);
      for (const result of results) assert.ok(!result.includes(s), result);
      assert.ok(!desktop.log().includes(s));
    }
    const audit = join(work.dataHome, 'orvane', 'devmcp-audit.log');
    assert.ok(existsSync(audit));
    assert.ok(readFileSync(audit, 'utf8').includes('run_script:test'));
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  otherServer.close();
  otherHostServer.close();
  work.remove();
}
finish();

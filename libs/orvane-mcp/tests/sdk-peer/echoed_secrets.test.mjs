// Secrets a page echoes back, end to end on the real orvane-desktop: a recorded test fills a project
// credential and types a `secret: true` text on a loopback page that puts both into a GET form's
// address, a JSON body, its title, its text and its console; the script and then the agent read the
// tab back. A second page posts a client assertion (a JSON web token) as form data, fetches a signed
// address and sends a JSON body longer than the page keeps. Neither typed secret, in any form a page
// writes it (percent- or form-encoded, JSON-escaped, HTML-escaped), nor any of the three page
// secrets is in the data folder (run folders, logs, audit log), a tool answer or a progress line.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import {
  recordingCalls,
  htmlEscaped, plainSecretForms,
  check, finish, listProject, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced,
  writeCredentialProject, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

// Characters that every encoding writes differently: a space, "!", "^", "#", "$", "&", quotes, "<", ">"
// and letters outside ASCII.
const credentialSecret = 'Lc3!Hd6^Jk é&"<';
const typedSecret = "Kx9#Tq2$Lm ö'>&";
const jwtSignature = 'c2lnbmVkLWJ5LXRoZS1jbGllbnQtb25seQ';
const jwt = `eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJjbGllbnQtNDIifQ.${jwtSignature}`;
const amzSignature = '9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f';
const bodyPassword = 'Wq5-cut-Body-Pass-88';

const handler = (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/login') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Log in</title>
<form id="f" method="get" action="/signed-in">
<label>Password <input name="pw" type="password" autocomplete="current-password"></label>
<label>Notes <input name="notes" type="text"></label>
<button type="button" onclick="const pw = f.pw.value, notes = f.notes.value;
  document.title = 'Hi ' + pw + ' ' + notes;
  document.getElementById('echo').textContent = 'Checked ' + pw + ' / ' + notes;
  console.error('login failed for ' + pw + ' with ' + notes);
  fetch('/api/json', {method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify({user: 'ann', note: pw + ' ' + notes})})
    .then(() => f.submit());">Send</button>
</form><p id="echo"></p>`);
  } else if (url.pathname === '/signed-in') {
    // The answer shows both back, HTML-escaped, and the address holds them form-encoded.
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Signed in ${htmlEscaped(url.searchParams.get('notes') ?? '')}</title>
<p>Signed in with ${htmlEscaped(url.searchParams.get('pw') ?? '')}</p>`);
  } else if (url.pathname === '/leaks') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Leaks</title>
<button onclick="
  fetch('/api/token', {method: 'POST', headers: {'content-type': 'application/x-www-form-urlencoded'}, body: 'grant_type=client_credentials&client_assertion=${jwt}'});
  fetch('/api/object?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20240101%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Signature=${amzSignature}');
  fetch('/api/big', {method: 'POST', body: JSON.stringify({password: '${bodyPassword}', blob: 'k='.repeat(40000)})});
  document.getElementById('sent').textContent = 'Sent';">Leak</button><p id="sent"></p>`);
  } else if (url.pathname.startsWith('/api/')) {
    req.resume();
    req.on('end', () => {
      res.writeHead(500, { 'content-type': 'application/json' });
      res.end('{"error":"down"}');
    });
  } else {
    res.writeHead(404);
    res.end('not found');
  }
};
const { server, origin } = await serveLoopback(handler);

const work = makeWorkDir();
const projectDir = join(work.root, 'echo-project');
writeSettings(work, {
  enabled: true, groups: { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true },
});
writeCredentialProject(projectDir, origin, 'ann@shop.test', credentialSecret);
const desktop = startDesktop(work);
listProject(work, projectDir);
const runsDir = join(work.dataHome, 'orvane', 'test-runs');
const results = [];
const progress = [];

let agent;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });
  const call = recordingCalls(results)(agent.client);
  const value = (result) => JSON.parse(fenced(text(result)));

  let tabId = '';
  await check('open_tab opens the log-in page in a shared tab', async () => {
    const opened = await call('open_tab', { url: `${origin}/login` });
    assert.equal(opened.isError ?? false, false, text(opened));
    tabId = value(opened).tabId;
  });

  const runIds = [];
  await check('a recorded test types both secrets, and the page echoes them everywhere', async () => {
    const code = `
      const result = await orvane.test('Echo', async () => {
        await orvane.step('Send', async () => {
          await orvane.navigate({url: ${JSON.stringify(`${origin}/login`)}});
          await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'});
          await orvane.type({locator: {role: 'textbox', name: 'Notes'}, text: ${JSON.stringify(typedSecret)}, secret: true});
          await orvane.click({locator: {role: 'button', name: 'Send'}});
          await orvane.expect.text('Signed in', {timeoutMs: 10000});
          await orvane.expect.text('never on the page', {timeoutMs: 300});
        });
      }, {record: 'actions'});
      const seen = {
        status: result.status,
        url: await orvane.evaluate({expression: 'location.href'}),
        html: await orvane.evaluate({expression: 'document.documentElement.outerHTML'}),
        snapshot: await orvane.snapshot(),
        console: await orvane.console({verbose: true}),
        network: await orvane.network({verbose: true}),
        errors: await orvane.errors(),
        tabs: await orvane.listTabs(),
      };
      console.log(JSON.stringify(seen));
      return seen;`;
    const result = await call('run_script', { code, tabId, project: projectDir, env: 'local', timeoutMs: 90000 }, {
      onprogress: (p) => progress.push(p.message),
    });
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    assert.equal(v.result.status, 'failed');
    // The page did take both: its address holds them, masked.
    const address = JSON.stringify(v.result.url);
    assert.ok(address.includes('/signed-in?pw=••••••&notes=••••••'), address);
    for (const run of v.testRuns) runIds.push(run.id);
    assert.equal(runIds.length, 1);
    const report = JSON.parse(readFileSync(join(runsDir, runIds[0], 'report.json'), 'utf8'));
    const typed = report.steps[0].actions.filter((a) => a.tool === 'type').map((a) => a.caption);
    assert.deepEqual(typed, ['type «••••••» into «Password»', 'type «••••••» into «Notes»']);
  });

  await check('the agent reads the tab back after the run and gets the mask', async () => {
    for (const [name, args] of [['snapshot', {}], ['console_messages', { verbose: true }], ['network_requests', { verbose: true }],
      ['errors', {}], ['list_tabs', {}], ['evaluate', { expression: 'document.title + location.search' }]]) {
      const result = await call(name, { ...args, tabId });
      assert.equal(result.isError ?? false, false, `${name}: ${text(result)}`);
    }
    assert.ok(results.at(-1).includes('••••••'), results.at(-1));
  });

  await check('a page\'s own secrets in a form body, a signed address and a cut JSON body are redacted', async () => {
    const code = `
      return await orvane.test('Leaks', async () => {
        await orvane.step('Leak', async () => {
          await orvane.navigate({url: ${JSON.stringify(`${origin}/leaks`)}});
          await orvane.click({locator: {role: 'button', name: 'Leak'}});
          await orvane.expect.text('Sent', {timeoutMs: 5000});
          await orvane.sleep(1000);
          await orvane.expect.noErrors();
        });
      }, {record: 'actions'});`;
    const result = await call('run_script', { code, tabId, timeoutMs: 60000 });
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    runIds.push(v.testRuns[0].id);
    const network = await call('network_requests', { tabId, verbose: true });
    assert.ok(text(network).includes('/api/object?'), text(network));
    assert.ok(text(network).includes('X-Amz-Signature=%5Bredacted%5D'), text(network));
    // Each Error Inbox group's detail carries the response previews.
    const ids = text(await call('errors', { tabId })).match(/\b[0-9a-f]{16}\b/g) ?? [];
    for (const id of new Set(ids)) await call('error_detail', { tabId, id });
  });

  await check('no secret, in any of its forms, is in the data folder, an answer or a progress line', async () => {
    const needles = [...plainSecretForms(credentialSecret), ...plainSecretForms(typedSecret), jwtSignature, amzSignature, bodyPassword];
    const hits = [];
    // Everything but the browser profile, whose web cache holds the pages as the site sent them.
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (path === join(work.dataHome, 'orvane', 'browser-profiles')) continue;
        if (statSync(path).isDirectory()) walk(path);
        else {
          const bytes = readFileSync(path);
          for (const n of needles) if (bytes.includes(Buffer.from(n))) hits.push(`${path}: ${n}`);
        }
      }
    };
    walk(join(work.dataHome, 'orvane'));
    for (const id of runIds) assert.ok(readdirSync(join(runsDir, id)).includes('report.html'));
    for (const n of needles) {
      results.forEach((r, i) => { if (r.includes(n)) hits.push(`answer ${i}: ${n}`); });
      progress.forEach((p) => { if (p.includes(n)) hits.push(`progress: ${n}`); });
      if (desktop.log().includes(n)) hits.push(`log: ${n}`);
    }
    assert.deepEqual(hits, []);
    assert.ok(readFileSync(join(work.dataHome, 'orvane', 'devmcp-audit.log'), 'utf8').includes('run_script:type'));
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

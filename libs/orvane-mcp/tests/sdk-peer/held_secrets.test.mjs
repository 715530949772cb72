// Secrets a page keeps showing after its run, end to end on the real orvane-desktop: a recorded test
// fills a project credential and types two secrets (the second extends the first) on a loopback page
// whose next page echoes them as typed, encoded, in base64 (both alphabets, padded or not, at each byte
// offset inside a longer value) and split by invisible characters, in its address, title, text,
// console and requests. A new session reads the tab after the hold of the run's other secrets is over
// (ORVANE_SECRET_HOLD_MS makes it short); no form of any secret is in an answer, a report file, the
// data folder or the log, even with the invisible characters taken out.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import {
  recordingCalls,
  htmlEscaped, secretForms,
  check, connectClient, finish, listProject, makeWorkDir, serveLoopback, startDesktop, toolText as text,
  unfenced as fenced, withTimeout, writeCredentialProject, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const holdMs = 1000;
const credentialSecret = 'Lc3!Hd6^ Jk';
const typedSecret = "Kx9#Tq2$Lm ö'";
const longerSecret = `${typedSecret}89`;
const secrets = [credentialSecret, typedSecret, longerSecret];
const invisible = ['\u200b', '\u200c', '\u200d', '\u2060', '\ufeff'];

// The page's forms of a value; the same code runs in the page and here.
const pageForms = String.raw`
  const latin1 = (s) => s;
  const utf8 = (s) => unescape(encodeURIComponent(s));
  const urlSafe = (b) => b.replace(/\+/g, '-').replace(/\//g, '_');
  const unpadded = (b) => b.replace(/=+$/, '');
  const base64Forms = (s) => {
    const out = [];
    for (const bytes of [latin1, utf8]) {
      for (const prefix of ['', 'a', 'ab']) {
        const b = btoa(bytes(prefix + s + (prefix ? '!' : '')));
        out.push(b, unpadded(b), urlSafe(b), unpadded(urlSafe(b)));
      }
    }
    return out;
  };
  const spread = (s, mark) => [...s].join(mark);
`;
// eslint-disable-next-line no-new-func
const { base64Forms } = new Function(`${pageForms}; return { base64Forms };`)();

// Text as a reader sees it: the invisible characters (and their JSON escapes) taken out.
const normalised = (t) => t.replace(/[\u200b\u200c\u200d\u2060\ufeff]/g, '').replace(/\\u(200[bcd]|2060|feff)/gi, '');

const handler = (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/login') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Log in</title>
<form method="get" action="/account"><input type="hidden" name="email" value="alice">
<label>Password <input name="pw" type="password"></label>
<label>Notes <input name="notes" type="text"></label>
<label>PIN <input name="pin" type="password"></label>
<button type="submit">Send</button></form>`);
  } else if (url.pathname === '/account') {
    // Everything the address brought, in every form, in the title, the text, the console and requests.
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><meta charset="utf-8"><title>Account</title><p>Account of alice</p><pre id="echo"></pre>
<script>${pageForms}
  const q = new URLSearchParams(location.search);
  const values = [q.get('pw'), q.get('notes'), q.get('pin')];
  const lines = [];
  for (const v of values) {
    lines.push(...base64Forms(v));
    for (const mark of ${JSON.stringify(invisible)}) lines.push(spread(v, mark));
  }
  document.getElementById('echo').textContent = lines.join('\\n');
  document.title = 'Account ' + btoa(values[0]) + ' ' + spread(values[1], '\\u200b') + ' ' + values[2];
  console.log('echo ' + lines.join(' '));
  console.error('echo failed for ' + btoa(values[0]) + ' ' + spread(values[2], '\ufeff'));
  history.replaceState(null, '', location.pathname + location.search + '&b=' + encodeURIComponent(btoa(values[0])) +
    '&u=' + unpadded(urlSafe(btoa(utf8('a' + values[1])))));
  fetch('/api/echo?b=' + btoa(values[2]) + '&z=' + encodeURIComponent(spread(values[0], '\\u2060')),
    {method: 'POST', headers: {'content-type': 'text/plain'}, body: lines.join('\\n')});
</script>`);
  } else if (url.pathname.startsWith('/api/')) {
    req.resume();
    req.on('end', () => {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end('down');
    });
  } else {
    res.writeHead(404);
    res.end('not found');
  }
};
const { server, origin } = await serveLoopback(handler);

const work = makeWorkDir();
const projectDir = join(work.root, 'held-project');
writeSettings(work, {
  enabled: true, groups: { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true },
});
writeCredentialProject(projectDir, origin, 'alice', credentialSecret);
const desktop = startDesktop(work, { ORVANE_SECRET_HOLD_MS: String(holdMs) });
listProject(work, projectDir);
const runsDir = join(work.dataHome, 'orvane', 'test-runs');
const results = [];
const progress = [];

let agent;
let reader;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });
  const caller = recordingCalls(results);
  const value = (result) => JSON.parse(fenced(text(result)));

  let tabId = '';
  let runId = '';
  await check('a recorded test fills the credential and types both secrets; the next page echoes them', async () => {
    const call = caller(agent.client);
    const opened = await call('open_tab', { url: `${origin}/login` });
    assert.equal(opened.isError ?? false, false, text(opened));
    tabId = value(opened).tabId;
    const code = `
      return await orvane.test('Held', async () => {
        await orvane.step('Send', async () => {
          await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shop', field: 'password'});
          await orvane.type({locator: {role: 'textbox', name: 'Notes'}, text: ${JSON.stringify(typedSecret)}, secret: true});
          await orvane.type({locator: {role: 'textbox', name: 'PIN'}, text: ${JSON.stringify(longerSecret)}, secret: true});
          await orvane.click({locator: {role: 'button', name: 'Send'}});
          await orvane.expect.text('Account of alice', {timeoutMs: 10000});
          await orvane.sleep(500);
          await orvane.expect.text('never on the page', {timeoutMs: 300});
        });
      }, {record: 'actions'});`;
    const result = await call('run_script', { code, tabId, project: projectDir, env: 'local', timeoutMs: 90000 }, {
      onprogress: (p) => progress.push(p.message),
    });
    const v = value(result);
    assert.equal(v.ok, true, JSON.stringify(v));
    assert.equal(v.result.status, 'failed');
    runId = v.testRuns[0].id;
    await agent.client.close();
    agent = undefined;
  });

  await check('after the hold, a new session reads the tab and finds every form masked', async () => {
    await new Promise((r) => setTimeout(r, holdMs * 3));
    reader = await connectClient(work, 'second-agent');
    const call = caller(reader.client);
    const reads = [
      ['list_tabs', {}],
      ['snapshot', { tabId }],
      ['read_page', { tabId }],
      ['find', { tabId, text: 'Account' }],
      ['evaluate', { tabId, expression: 'location.href + "\\n" + document.title + "\\n" + document.body.innerText' }],
      ['network_requests', { tabId, verbose: true }],
      ['console_messages', { tabId, verbose: true }],
      ['errors', { tabId }],
      ['page_performance', { tabId }],
      ['test_run_get', { id: runId }],
    ];
    for (const [name, args] of reads) {
      const result = await call(name, args);
      assert.equal(result.isError ?? false, false, `${name}: ${text(result)}`);
    }
    const inbox = await withTimeout(reader.client.readResource({ uri: `orvane://tabs/${tabId}/errors` }), 30000, 'no errors resource');
    results.push(JSON.stringify(inbox));
    assert.ok(JSON.stringify(inbox).includes('echo failed for ••••••'), JSON.stringify(inbox));
    // The page did show them: the tab's address holds the masked values.
    const tabs = text((await call('list_tabs', {})));
    assert.ok(tabs.includes('/account?email=alice&pw=••••••&notes=••••••&pin=••••••'), tabs);
    const echoed = text(await call('evaluate', { tabId, expression: 'document.getElementById("echo").textContent' }));
    assert.ok(echoed.includes('••••••'), echoed);
  });

  await check('no form of a secret is in an answer, a report, the data folder, a progress line or the log', async () => {
    const all = secrets.flatMap(secretForms);
    const hits = [];
    const look = (where, haystack) => {
      const plain = normalised(haystack);
      for (const n of all) if (plain.includes(n)) hits.push(`${where}: ${n}`);
      if (plain.includes('••••••89')) hits.push(`${where}: the longer secret's tail`);
    };
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        // The browser profile's web cache holds the pages as the site sent them.
        if (path === join(work.dataHome, 'orvane', 'browser-profiles')) continue;
        if (statSync(path).isDirectory()) walk(path);
        else look(path, readFileSync(path, 'latin1') + readFileSync(path, 'utf8'));
      }
    };
    walk(join(work.dataHome, 'orvane'));
    const runFiles = readdirSync(join(runsDir, runId));
    assert.ok(runFiles.includes('report.json') && runFiles.includes('report.html'), runFiles.join(' '));
    results.forEach((r, i) => look(`answer ${i}`, r));
    progress.forEach((p) => look('progress', p));
    look('log', desktop.log());
    assert.deepEqual(hits, []);
  });
} finally {
  await agent?.client.close().catch(() => {});
  await reader?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

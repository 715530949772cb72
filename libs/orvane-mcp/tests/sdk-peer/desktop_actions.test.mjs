// The page actions through the real orvane-desktop, driven by the MCP SDK client through orvane-mcp:
// a trusted click by ref, select, typing into a field, a contenteditable and a password field, Enter
// submitting a form with the navigation reported, scroll, a wait for late text, the verify tools both
// ways, evaluate and screenshots; a typed secret shows up in no result and no log.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, finish, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced, withTimeout, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const secret = 'S3cr3t-Pa55!';
const pages = {
  '/form': `<!doctype html><title>Actions</title><h1>Actions</h1>
<button id="go" onclick="document.getElementById('status').textContent = 'clicked trusted=' + event.isTrusted">Go</button>
<p id="status">idle</p>
<label>Size <select onchange="document.getElementById('status').textContent = 'size=' + this.value">
<option value="s">Small</option><option value="m">Medium</option></select></label>
<div contenteditable="true" role="textbox" aria-label="Notes"></div>
<label>Password <input type="password" autocomplete="current-password"></label>
<form action="/found" method="get"><label>Search <input name="q"></label></form>
<div style="height:3000px"></div>`,
  '/found': '<!doctype html><title>Found</title><h1>Results</h1>',
};
const { server, origin } = await serveLoopback((req, res) => {
  const page = pages[req.url.split('?')[0]];
  res.writeHead(page ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  res.end(page ?? 'not found');
});

const work = makeWorkDir();
writeSettings(work, { enabled: true, groups: { evaluate: true, passwordFields: true } });
const desktop = startDesktop(work);

const results = [];

let agent;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });

  const call = async (name, args, ms = 20000) => {
    const result = await withTimeout(agent.client.callTool({ name, arguments: args }), ms, `no answer to ${name}`);
    results.push(JSON.stringify(result));
    return result;
  };
  const data = async (name, args) => {
    const result = await call(name, args);
    assert.equal(result.isError ?? false, false, `${name}: ${text(result)}`);
    return JSON.parse(fenced(text(result)));
  };
  const failure = async (name, args) => {
    const result = await call(name, args);
    assert.equal(result.isError, true, `${name}: ${text(result)}`);
    return text(result);
  };

  let tabId = '';
  await check('open_tab opens the form page in a shared tab', async () => {
    tabId = (await data('open_tab', { url: `${origin}/form` })).tabId;
    assert.ok(tabId);
  });
  const by = (role, name, more = {}) => ({ tabId, locator: { role, name, exact: true }, ...more });

  await check('a click by ref reaches the page as trusted input', async () => {
    // open_tab can answer before the new page has been parsed: ask again until the button is there.
    let matches = [];
    for (let tries = 0; tries < 50 && matches.length === 0; ++tries) {
      if (tries > 0) await new Promise((r) => setTimeout(r, 200));
      matches = (await data('find', { tabId, role: 'button', name: 'Go', exact: true })).matches;
    }
    const ref = matches[0].ref;
    const clicked = await data('click', { tabId, ref });
    assert.equal(clicked.clicked, true);
    assert.equal(clicked.input, 'native');
    assert.equal(clicked.navigated, false);
    assert.equal((await data('verify_text_visible', { tabId, text: 'clicked trusted=true' })).pass, true);
  });

  await check('select picks an option by its label', async () => {
    const selected = await data('select', by('combobox', 'Size', { values: ['Medium'] }));
    assert.deepEqual(selected.selected, ['m']);
    assert.equal((await data('verify_value', by('combobox', 'Size', { value: 'm' }))).pass, true);
  });

  await check('type fills a text field and a contenteditable with native keys', async () => {
    const field = await data('type', by('textbox', 'Search', { text: 'mugs' }));
    assert.equal(field.input, 'native');
    assert.equal(field.typed, 4);
    const notes = await data('type', by('textbox', 'Notes', { text: 'Hello notes' }));
    assert.equal(notes.input, 'native');
    assert.equal((await data('verify_value', by('textbox', 'Notes', { value: 'Hello notes' }))).pass, true);
  });

  await check('a password is typed when allowed, and verify_value never reads it', async () => {
    const typed = await data('type', by('textbox', 'Password', { text: secret }));
    assert.equal(typed.sensitive, true);
    assert.equal(typed.typed, secret.length);
    assert.equal(await failure('verify_value', by('textbox', 'Password', { value: secret })),
      'the value of a password or sensitive field is never read');
  });

  await check('scroll moves the page down', async () => {
    assert.ok((await data('scroll', { tabId })).scrollY > 0);
  });

  await check('wait_for sees text that appears half a second later', async () => {
    await data('evaluate', { tabId, expression: "setTimeout(() => { const p = document.createElement('p'); p.textContent = 'Arrived late'; document.body.prepend(p); }, 500), 1" });
    const waited = JSON.parse(text(await call('wait_for', { tabId, text: 'Arrived late', timeoutMs: 5000 })));
    assert.equal(waited.met, true);
    assert.ok(waited.waitedMs > 0, JSON.stringify(waited));  // it waited; how long depends on the machine
  });

  await check('each verify tool passes and fails', async () => {
    const cases = [
      ['verify_text_visible', { text: 'Arrived late' }, true],
      ['verify_text_visible', { text: 'Never written' }, false],
      ['verify_element', { role: 'button', name: 'Go', exact: true }, true],
      ['verify_element', { role: 'button', name: 'Go', exact: true, state: 'disabled' }, false],
      ['verify_value', { locator: { role: 'textbox', name: 'Search' }, value: 'mugs' }, true],
      ['verify_value', { locator: { role: 'textbox', name: 'Search' }, value: 'cups' }, false],
      ['verify_url', { pattern: '/form' }, true],
      ['verify_url', { pattern: '*/other' }, false],
    ];
    for (const [name, args, pass] of cases) {
      const result = await data(name, { tabId, ...args });
      assert.equal(result.pass, pass, `${name} ${JSON.stringify(args)}: ${JSON.stringify(result)}`);
      assert.equal(typeof result.evidence, 'string');
    }
  });

  await check('evaluate answers the value of an expression', async () => {
    assert.equal(await data('evaluate', { tabId, expression: 'document.title' }), 'Actions');
  });

  await check('screenshots of the viewport and of the whole page have the right sizes', async () => {
    const size = async (args) => {
      const shot = await call('screenshot', { tabId, ...args });
      assert.equal(shot.content[0].type, 'image', text(shot));
      assert.equal(shot.content[0].mimeType, 'image/png');
      const png = Buffer.from(shot.content[0].data, 'base64');
      return [png.readUInt32BE(16), png.readUInt32BE(20)];
    };
    const [w, h, tall] = await data('evaluate', { tabId, expression: '[innerWidth, innerHeight, document.documentElement.scrollHeight]' });
    assert.deepEqual(await size({}), [w, h]);
    const [, fullHeight] = await size({ fullPage: true });
    assert.equal(fullHeight, Math.min(tall, 16384));
    assert.ok(fullHeight > h);
  });

  await check('Enter submits the form and the navigation is reported', async () => {
    let pressed = await data('press_key', by('textbox', 'Search', { key: 'Enter' }));
    assert.equal(pressed.input, 'native');
    // A loaded machine may start the load after the key's 400 ms window; wait_for then sees it.
    if (!pressed.navigated) pressed = await data('wait_for', { tabId, navigation: true, timeoutMs: 10000 });
    assert.equal(pressed.navigated, true);
    assert.equal(pressed.newDocument, true);
    assert.equal(pressed.url, `${origin}/found?q=mugs`);
    assert.equal(pressed.note, 'the tab shows a new document: refs from earlier snapshots are stale');
  });

  await check('the typed secret is in no result and no log', async () => {
    for (const result of results) assert.ok(!result.includes(secret), result);
    const audit = join(work.dataHome, 'orvane', 'devmcp-audit.log');
    await desktop.waitUntil(() => existsSync(audit), 5000, 'no audit log');
    assert.ok(!readFileSync(audit, 'utf8').includes(secret));
    assert.ok(!desktop.log().includes(secret));
    const appLog = join(work.dataHome, 'orvane', 'orvane.log');
    if (existsSync(appLog)) assert.ok(!readFileSync(appLog, 'utf8').includes(secret));
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

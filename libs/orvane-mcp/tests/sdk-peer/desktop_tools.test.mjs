// The real orvane-desktop with developer mode on, driven by the MCP SDK client through orvane-mcp as
// a coding agent does: it opens a tab on a loopback page, reads, searches and moves it, sees the page's
// own change in a diff, shows the DevTools drawer; tabs that are not shared and tools of a group that is
// switched off are refused, and every call is audited.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, finish, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced, withTimeout, writeSettings,
} from './harness.mjs';

const desktopBin = process.env.ORVANE_DESKTOP_BIN;
if (!desktopBin || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

// Two pages. The first polls the server and adds a line once the test says so: a change the page
// makes itself, not one an agent made. Polls overlap when a fetch takes longer than the interval (a
// loaded machine), so the line is added by whichever answer comes first, once.
let restocked = false;
const pages = {
  '/one': `<!doctype html><title>Shop one</title><h1>Shop</h1><button>Buy now</button>
<a href="/two">Second page</a><p>Stock: none</p><ul id="news"></ul>
<script>
let added = false;
const timer = setInterval(async () => {
  const state = await fetch('/state').then((r) => r.json()).catch(() => ({}));
  if (!state.restocked || added) return;
  added = true;
  clearInterval(timer);
  const item = document.createElement('li');
  item.textContent = 'Restocked today';
  document.getElementById('news').append(item);
}, 100);
</script>`,
  '/two': '<!doctype html><title>Shop two</title><h1>Second page heading</h1><p>Nothing to buy here.</p>',
  '/closing': '<!doctype html><title>Closing</title><h1>Goodbye</h1><script>window.close()</script>',
};
const { server, origin } = await serveLoopback((req, res) => {
  if (req.url === '/state') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ restocked }));
  }
  const page = pages[req.url];
  res.writeHead(page ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  res.end(page ?? 'not found');
});

const work = makeWorkDir();
// The desktop has no outside way to change settings: the groups switched off are set from the start.
writeSettings(work, { enabled: true, groups: { interact: false, evaluate: false } });
const desktop = startDesktop(work);

const auditPath = join(work.dataHome, 'orvane', 'devmcp-audit.log');
const auditLines = () => (existsSync(auditPath) ? readFileSync(auditPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

let agent;
try {
  await check('the desktop starts its MCP socket with developer mode on', async () => {
    agent = await desktop.ready();
  });

  const calls = [];
  const call = async (name, args, ms = 20000) => {
    calls.push({ name, tabId: args.tabId });
    return withTimeout(agent.client.callTool({ name, arguments: args }), ms, `no answer to ${name}`);
  };
  const ok = (result, name) => {
    assert.equal(result.isError ?? false, false, `${name}: ${text(result)}`);
    return text(result);
  };

  await check('list_tabs answers without shared tabs', async () => {
    ok(await call('list_tabs', {}), 'list_tabs');
  });

  let tabId = '';
  await check('open_tab opens a shared tab on a loopback page through the UI', async () => {
    const opened = JSON.parse(ok(await call('open_tab', { url: `${origin}/one` }, 40000), 'open_tab'));
    assert.match(opened.tabId, /^panel-mcp-[0-9a-f]{10}$/);
    assert.equal(opened.loaded, true);
    assert.deepEqual(Object.keys(opened), ['loaded', 'note', 'tabId']);
    tabId = opened.tabId;
    const listed = JSON.parse(fenced(ok(await call('list_tabs', {}), 'list_tabs'))).tabs;
    const tab = listed.find((t) => t.id === tabId);
    assert.ok(tab, JSON.stringify(listed));
    assert.equal(tab.shared, true);
    assert.equal(tab.url, `${origin}/one`);
  });

  await check('snapshot shows the page as a tree with refs', async () => {
    // Loaded is not yet laid out on a busy machine, and the tree holds what is laid out.
    let tree = '';
    await desktop.waitUntil(async () => /Buy now/.test((tree = ok(await call('snapshot', { tabId }), 'snapshot'))), 10000,
      'the page was not laid out');
    assert.match(tree, /heading "Shop"/);
    assert.match(tree, /button "Buy now" \[ref=e\d+\]/);
    assert.match(tree, /link "Second page" \[ref=e\d+\]/);
  });

  await check('find gives the matching element with its ref', async () => {
    const found = fenced(ok(await call('find', { tabId, role: 'button', name: 'Buy' }), 'find'));
    assert.match(found, /"ref":\s*"e\d+"/);
    assert.match(found, /Buy now/);
    assert.doesNotMatch(found, /Second page/);
  });

  await check('read_page gives the derived record and the readable text of an untyped page', async () => {
    const read = JSON.parse(fenced(ok(await call('read_page', { tabId }), 'read_page')));
    assert.deepEqual(Object.keys(read), ['quarn', 'readable']);
    assert.equal(read.quarn.kivo_type, 'kivo:web_page');
    assert.equal(read.readable.title, 'Shop one');
    assert.ok(read.readable.links.some((l) => l.text === 'Second page' && l.href === `${origin}/two`), JSON.stringify(read.readable));
  });

  await check('navigate reaches the second page and back returns', async () => {
    ok(await call('navigate', { tabId, url: `${origin}/two` }), 'navigate');
    assert.match(ok(await call('snapshot', { tabId }), 'snapshot'), /Second page heading/);
    ok(await call('back', { tabId }), 'back');
    await desktop.waitUntil(async () => /Buy now/.test(text(await call('snapshot', { tabId }))), 10000, 'back did not return');
  });

  await check('snapshot_diff shows only the change the page made', async () => {
    ok(await call('snapshot', { tabId }), 'snapshot');
    restocked = true;
    await desktop.waitUntil(async () => /Restocked/.test(text(await call('find', { tabId, text: 'Restocked' }))), 10000,
      'the page did not change');
    const diff = ok(await call('snapshot_diff', { tabId }), 'snapshot_diff');
    const [summary, ...lines] = fenced(diff).split('\n');
    assert.match(summary, /^1 added, 0 removed, 0 changed$/, diff);
    assert.equal(lines.filter((l) => l.startsWith('+ ')).length, 1, diff);
    assert.match(lines[0], /^\+ listitem "Restocked today".* \((in e\d+|at the top)\)$/, diff);
    assert.ok(lines.slice(1).every((l) => l.startsWith('  ')), diff);
    assert.doesNotMatch(diff, /Buy now|Shop|Second page/);
  });

  await check('devtools_show asks the window for the drawer', async () => {
    const shown = JSON.parse(ok(await call('devtools_show', { tabId, view: 'console' }), 'devtools_show'));
    assert.deepEqual(shown, { drawer: 'open', tabId, view: 'console' });
  });

  await check('tools on a tab that is not shared are refused with the tab text', async () => {
    for (const [name, args] of [
      ['snapshot', { tabId: 't1' }],
      ['find', { tabId: 't1', text: 'Buy' }],
      ['snapshot_diff', { tabId: 't1' }],
      ['devtools_show', { tabId: 't1' }],
      ['navigate', { tabId: 't1', url: `${origin}/two` }],
    ]) {
      const refused = await call(name, args);
      assert.equal(refused.isError, true, `${name}: ${text(refused)}`);
      assert.equal(text(refused), 'tab t1 does not exist or is not shared with AI', name);
    }
  });

  await check('tools of a group that is switched off are refused with the group text', async () => {
    for (const [name, args] of [
      ['click', { tabId, ref: 'e1' }],
      ['evaluate', { tabId, expression: '1' }],
    ]) {
      const refused = await call(name, args);
      assert.equal(refused.isError, true, `${name}: ${text(refused)}`);
      assert.equal(text(refused), `the ${name} tool is turned off by the user (Orvane → Settings → Developer)`, name);
    }
  });

  await check('every call left one audit line, in order, refusals marked', async () => {
    await desktop.waitUntil(() => auditLines().length >= calls.length, 5000, 'audit lines missing');
    const lines = auditLines();
    assert.deepEqual(lines.map((l) => l.tool), calls.map((c) => c.name));
    assert.deepEqual(lines.map((l) => l.tabId), calls.map((c) => c.tabId));
    const refused = lines.filter((l) => !l.ok);
    assert.equal(refused.length, 7);
    assert.ok(refused.every((l) => typeof l.error === 'string' && l.error !== ''));
    assert.ok(lines.every((l) => typeof l.session === 'number' && l.client === 'sdk-test-agent'), JSON.stringify(lines[0]));
  });

  // The SDK writes a lone surrogate as its escape ("\ud800"): the answer must come with the call's
  // id, or the client waits for it until its own time-out.
  await check('a lone surrogate in an argument is refused at once, naming the argument', async () => {
    for (const [name, args, place] of [
      ['snapshot', { tabId: '\ud800' }, 'arguments.tabId'],
      ['find', { tabId, text: 'Buy', locator: { name: 'x\udc00' } }, 'arguments.locator.name'],
      ['batch', { tabId, steps: [{ tool: 'snapshot' }, { tool: 'type', text: 'a\ud83d' }] }, 'arguments.steps[1].text'],
    ]) {
      await assert.rejects(withTimeout(agent.client.callTool({ name, arguments: args }), 5000, `no answer to ${name}`),
        (e) => e.code === -32602 && e.message.includes(`${place} holds a lone surrogate escape`), name);
    }
    // The session goes on, and a surrogate pair is text like any other.
    const found = await withTimeout(agent.client.callTool({ name: 'find', arguments: { tabId, text: 'Buy \ud83d\ude00' } }),
      20000, 'no answer to find');
    assert.equal(found.isError ?? false, false, text(found));
  });

  await check('navigate to a port the engine never connects to fails: it brought no page', async () => {
    for (const url of ['http://127.0.0.1:1/', 'http://127.0.0.1:6000/']) {
      const refused = await withTimeout(agent.client.callTool({ name: 'navigate', arguments: { tabId, url } }), 40000,
        'no answer to navigate');
      assert.equal(refused.isError, true, text(refused));
      assert.ok(text(refused).startsWith(`${url} could not be loaded: `), text(refused));
    }
  });

  // The engine tells the tab's owner that the page asked to close; the panel stays open, so the tab
  // stays listed and answers as before.
  await check('a page that closes its own window keeps its tab listed and readable', async () => {
    const quiet = (name, args) => withTimeout(agent.client.callTool({ name, arguments: args }), 40000, `no answer to ${name}`);
    const opened = JSON.parse(text(await quiet('open_tab', { url: `${origin}/closing` })));
    assert.equal(opened.loaded, true, JSON.stringify(opened));
    const tree = text(await quiet('snapshot', { tabId: opened.tabId }));
    assert.match(tree, /heading "Goodbye"/);
    const listed = JSON.parse(fenced(text(await quiet('list_tabs', {})))).tabs;
    assert.ok(listed.some((t) => t.id === opened.tabId), JSON.stringify(listed));
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

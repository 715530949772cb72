// Answers judged on where their tab ended, end to end on the real orvane-desktop with gnome-keyring on
// a private session bus. A recorded test fills a credential on a loopback site's log-in page (its form
// sends the password in the address, and the site remembers it); the desktop restarts on a login
// keyring that is locked, and the user dismisses the unlock dialog. Then tabs of another site reach
// the kept site through a call that names no address there: a click on a link, a GET form sent, Enter
// in a form's field, a select whose change handler navigates, a batch's click step and a script's
// orvane.click (plain, and as a recorded test's step). Each lands on a page of the kept site whose address holds the password the site
// remembers. None of their answers may hold it in any form: each says the action was done and why its
// answer is withheld, and list_tabs lists those tabs without their titles and addresses.
// ctest runs it under scripts/with-xvfb and `libs/testing/with_keyring.sh --asking` (the dialog shows
// on the test's display, where the test dismisses it with xdotool).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  recordingCalls, htmlEscaped, filesUnder, rawSecretHits, secretForms, check, finish, listProject, makeWorkDir,
  serveLoopback, signInWithCredential, startDesktop, toolText as text, unfenced as fenced, writeCredentialProject,
  writeSettings, keyringDialog, atKeyringDialog, serveRememberingSite, keyringBus,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY || !process.env.ORVANE_APP_IDENTIFIER ||
    !process.env.XDG_DATA_HOME) {
  console.log('skipped: ORVANE_DESKTOP_BIN, ORVANE_APP_IDENTIFIER, a display and the keyring session are needed');
  process.exit(77);
}

const secret = 'Lc3!Hd6^ Jk';
const service = `${process.env.ORVANE_APP_IDENTIFIER}.session`;
const entryAttributes = { service, account: 'typed-secrets-of-open-tabs' };

// The kept site: a log-in page whose form sends the password in the address, the account page that
// remembers the first password sent, and /again, which sends its visitor on to a page whose address
// holds that password (as a site that reflects what was typed into its address does).
const againHits = [];
const kept = await serveRememberingSite({ pages: {
  '/again': (url, res, remembered) => {
    againHits.push(url.searchParams.get('from') ?? '');
    res.writeHead(302, { location: `/welcome?again=${encodeURIComponent(remembered)}` });
    res.end();
  },
  '/welcome': (url, res, remembered) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><meta charset="utf-8"><title>Welcome ${htmlEscaped(remembered)}</title>
<p>Welcome back, your password is ${htmlEscaped(remembered)}</p>`);
  },
} });
const again = (from) => `${kept.origin}/again?from=${from}`;

// Another site, on another port: one page per way of reaching the kept site without naming it.
const ways = {
  link: `<a href="${again('link')}">To the shop</a>`,
  form: `<form method="get" action="${kept.origin}/again"><input type="hidden" name="from" value="form">
<button type="submit">Go</button></form>`,
  enter: `<form method="get" action="${kept.origin}/again"><input type="hidden" name="from" value="enter">
<label>Search <input name="q" type="text"></label></form>`,
  select: `<label>Where <select onchange="location.href = this.value">
<option value="">Stay</option><option value="${again('select')}">Shop</option></select></label>`,
  batch: `<a href="${again('batch')}">To the shop</a>`,
  script: `<a href="${again('script')}">To the shop</a>`,
  test: `<a href="${again('test')}">To the shop</a>`,
};
const other = await serveLoopback((req, res) => {
  const url = new URL(req.url, 'http://x');
  const way = url.searchParams.get('way') ?? '';
  res.setHeader('cache-control', 'no-store');
  res.writeHead(url.pathname === '/start' && ways[way] ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  res.end(url.pathname === '/start' && ways[way]
    ? `<!doctype html><meta charset="utf-8"><title>Start ${way}</title><h1>Start</h1>${ways[way]}` : 'not found');
});

const work = makeWorkDir();
const projectDir = join(work.root, 'moved-project');
const groups = { script: true, tests: true, evaluate: true, passwordFields: true, network: true, console: true };
writeSettings(work, { enabled: true, groups });
writeCredentialProject(projectDir, kept.origin, 'alice', secret);
const env = { ORVANE_SECRET_HOLD_MS: '1500' };
let desktop = startDesktop(work, env);
listProject(work, projectDir);
const logs = [];
const results = [];
const caller = recordingCalls(results, 60000);
const value = (result) => JSON.parse(fenced(text(result)));
const hasRaw = (s) => secretForms(secret).some((form) => s.includes(form));

// ---- The keyring on the bus and its dialog --------------------------------------------------------
// (endDaemon: the bus starts a fresh daemon when it is next asked, its login keyring file locked.)
const { endDaemon, lookup } = keyringBus();
// Every dialog the keyring shows is dismissed, as the user's Cancel.
let dialogs = 0;
let shown = '';
const dialogWatch = setInterval(() => {
  const id = keyringDialog();
  if (id && id !== shown) dialogs += 1;
  shown = id;
  if (id) atKeyringDialog(id, 'key', 'Escape');
}, 300);

// ---- The window ----------------------------------------------------------------------------------
const webview = join(work.dataHome, 'orvane', 'webview');
const saved = (s) => filesUnder(webview).some((f) => readFileSync(f).includes(Buffer.from(s, 'utf16le')));
let agent;
const refusedLocked = (r) => r.isError === true && /keyring is locked/.test(text(r));

let loginTab = '';
try {
  await check('a recorded test fills the credential on the kept site, which remembers it; its tab is kept', async () => {
    agent = await desktop.ready();
    loginTab = await signInWithCredential(caller(agent.client), kept.origin, projectDir);
    assert.equal(kept.remembered(), secret);
    await desktop.waitUntil(() => lookup(entryAttributes).includes(loginTab), 30000, 'the log-in tab was never kept');
  });

  await check('the desktop restarts on a locked keyring and the dialog is dismissed: the kept site is refused', async () => {
    await desktop.waitUntil(() => saved(`"browserUrl":"${kept.origin}/account?email=alice&pw=`), 30000,
      'the panels were never saved');
    await agent?.client.close().catch(() => {});
    await desktop.stop();
    logs.push(desktop.log());
    await endDaemon();
    writeSettings(work, { enabled: true, scope: 'browser', groups });
    desktop = startDesktop(work, env);
    agent = await desktop.ready();
    const call = caller(agent.client);
    await desktop.waitUntil(async () => refusedLocked(await call('snapshot', { tabId: loginTab })), 60000,
      'the kept tab was never refused as locked');
    assert.ok(dialogs >= 1, 'the locked keyring never asked');
  });

  // Each way's tab of the other site, open and answering (the start's welcome guide and tour closed
  // with the user's Escape: until then no panel has a page).
  const tabs = {};
  await check('tabs of the other site open and answer', async () => {
    const call = caller(agent.client);
    for (const way of Object.keys(ways)) {
      const opened = await call('open_tab', { url: `${other.origin}/start?way=${way}` });
      assert.equal(opened.isError ?? false, false, text(opened));
      tabs[way] = value(opened).tabId;
    }
    let pressed = 0;
    for (const way of Object.keys(ways)) {
      await desktop.waitUntil(async () => {
        const found = await call('find', { tabId: tabs[way], text: 'Start' });
        if (!found.isError && value(found).count > 0) return true;
        if (Date.now() - pressed >= 500 && !keyringDialog() && desktop.pressKey('Escape')) pressed = Date.now();
        return false;
      }, 30000, `the ${way} tab never answered`);
    }
  });

  // The call of each way, and the text of its answer where the refusal is (a script's is inside its
  // result).
  const link = { role: 'link', name: 'To the shop' };
  const moves = {
    link: (tabId) => ['click', { tabId, locator: link }],
    form: (tabId) => ['click', { tabId, locator: { role: 'button', name: 'Go' } }],
    enter: (tabId) => ['press_key', { tabId, key: 'Enter', locator: { role: 'textbox', name: 'Search' } }],
    select: (tabId) => ['select', { tabId, locator: { role: 'combobox', name: 'Where' }, values: ['Shop'] }],
    batch: (tabId) => ['batch', { tabId, steps: [{ tool: 'click', args: { locator: link } }] }],
    script: (tabId) => ['run_script', { tabId, code: `return await orvane.click({locator: ${JSON.stringify(link)}});` }],
    // A recorded test's step: what the runner reads of the tab for the step's evidence (its address,
    // title, picture) is held back too, in the answer and in the report it writes.
    test: (tabId) => ['run_script', { tabId, code: `return await orvane.test('Shop', async () => {
      await orvane.step('To the shop', async () => { await orvane.click({locator: ${JSON.stringify(link)}}); });
    }, {record: 'actions'});` }],
  };
  for (const [way, make] of Object.entries(moves)) {
    await check(`${way}: the tab reaches the kept site; the answer says the action was done and why it is withheld`, async () => {
      const [tool, args] = make(tabs[way]);
      const result = await caller(agent.client)(tool, args, {}, 90000);
      const shownText = JSON.stringify(result);
      assert.ok(againHits.includes(way), `the ${way} tab never reached the kept site: ${text(result).slice(0, 500)}`);
      assert.equal(hasRaw(shownText), false, `the answer holds the secret: ${shownText.slice(0, 800)}`);
      assert.doesNotMatch(shownText, /welcome\?again/, shownText.slice(0, 800));
      if (way === 'script' || way === 'test') {
        // The script's own call threw the refusal; the script ended with it.
        assert.match(shownText, /keyring is locked/, shownText.slice(0, 800));
      } else {
        assert.equal(result.isError, true, shownText.slice(0, 800));
      }
      assert.match(shownText, /The call itself was done/, shownText.slice(0, 800));
      assert.match(shownText, new RegExp(`tab ${tabs[way]} ended on a page`), shownText.slice(0, 800));
    });
  }

  await check('list_tabs answers, the tabs on the kept site without their titles and addresses', async () => {
    const result = await caller(agent.client)('list_tabs', {});
    assert.equal(result.isError ?? false, false, text(result));
    const listed = value(result).tabs;
    for (const way of Object.keys(ways)) {
      const tab = listed.find((t) => t.id === tabs[way]);
      assert.ok(tab, `${way}: ${tabs[way]} is not listed`);
      assert.equal(tab.url, null, JSON.stringify(tab));
      assert.equal(tab.title, null, JSON.stringify(tab));
      assert.equal(tab.withheld, 'the keyring is locked', JSON.stringify(tab));
    }
    assert.match(JSON.stringify(result), /are withheld: .*keyring is locked/);
  });

  await check('no form of the secret is in an answer, a file of the data folder or the log', async () => {
    const raw = results.filter(hasRaw).length;
    console.log(`# ${results.length} answers, ${raw} raw; the kept site was reached by ${againHits.join(', ')}; ` +
      `${dialogs} dialogs`);
    logs.push(desktop.log());
    assert.deepEqual(rawSecretHits(work, secret, { answers: results, logs }), []);
  });
} finally {
  clearInterval(dialogWatch);
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  kept.server.close();
  other.server.close();
  work.remove();
}
finish();

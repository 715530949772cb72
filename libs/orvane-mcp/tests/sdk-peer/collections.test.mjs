// Collections end to end: the MCP SDK client, through orvane-mcp, lists and runs a project's
// collections on the real orvane-desktop against two loopback sites, one of them a protected env.
// Read-only tests run there and the others are skipped with the reason; a collection with nothing to
// run is refused; the replays get ids of the collection run and one tab; every row of the collection
// report links a test report that exists; the reports folder keeps the newest 50.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import {
  check, finish, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced, toolCalls, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const page = (title) => (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><title>${title}</title><h1>Welcome to ${title}</h1>`);
};
const local = await serveLoopback(page('Local shop'));
const prod = await serveLoopback(page('Live shop'));

const work = makeWorkDir();
const project = join(work.root, 'shop');
mkdirSync(join(project, '.orvane'), { recursive: true });
writeFileSync(join(project, '.orvane', 'config.json'), JSON.stringify({
  envs: { local: { baseUrl: local.origin }, prod: { baseUrl: prod.origin, protected: true } },
  defaultEnv: 'local',
  collections: {
    smoke: { name: 'Smoke', tests: ['home', 'cart', 'about'] },
    writers: { name: 'Writers', tests: ['cart'] },
    none: { name: 'None', tests: [] },
  },
}));
writeFileSync(join(work.dataHome, 'orvane', 'projects.json'), JSON.stringify([{ root: project, addedAt: 1 }]));
writeSettings(work, { enabled: true, groups: { script: true, tests: true, navigate: true, read: true } });
const collectionRuns = join(work.dataHome, 'orvane', 'collection-runs');
// Older reports than the runs below: the folder keeps the newest 50.
for (let i = 0; i < 55; i++) {
  const dir = join(collectionRuns, `20200101-0000${String(i).padStart(2, '0')}-old`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'report.json'), '{}');
}
const desktop = startDesktop(work);

const visit = (name) => `return await orvane.test(${JSON.stringify(name)}, async () => {
  await orvane.step('Open the home page', async () => {
    await orvane.navigate({url: orvane.url('/')});
    await orvane.expect.text('Welcome to');
  });
}, {record: 'off'});`;

let agent;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });
  const { call, ok } = toolCalls(agent);

  await check('three saved tests, two of them read-only, show in collections_list', async () => {
    for (const [name, readOnly] of [['Home', true], ['Cart', false], ['About', true]]) {
      await ok('test_save', { name, script: visit(name), readOnly });
    }
    const listed = await call('collections_list', {});
    assert.equal(listed.isError ?? false, false, text(listed));
    assert.match(text(listed), /smoke «Smoke»: home \[readOnly\] → cart → about \[readOnly\]/);
    assert.match(text(listed), /env prod \(protected: readOnly tests only\)/);
  });

  let smoke;
  await check('on the protected env the read-only tests run in one tab and the other is skipped', async () => {
    smoke = await ok('collection_run', { id: 'smoke', env: 'prod' });
    assert.equal(smoke.status, 'passed', smoke.summary);
    assert.equal(smoke.protected, true);
    assert.deepEqual([smoke.total, smoke.passed, smoke.skipped], [3, 2, 1]);
    assert.match(smoke.collectionRunId, /^col-[0-9a-f]{12}$/);
    const digits = smoke.collectionRunId.slice(4);
    const [home, cart, about] = smoke.perTest;
    assert.equal(home.replayId, `play-${digits}-1`);
    assert.equal(about.replayId, `play-${digits}-3`);
    assert.equal(cart.status, 'skipped');
    assert.equal(cart.replayId, undefined);
    assert.match(cart.reason, /^test cart is not marked readOnly and env "prod" is protected/);
    for (const t of [home, about]) assert.equal(t.status, 'passed', JSON.stringify(t));
    assert.match(smoke.summary, /^collection smoke «Smoke» on env prod \(protected\): passed — 2 passed, 0 failed, 1 skipped of 3/);
    assert.match(smoke.summary, new RegExp(`\\n3\\. about passed \\d+ms run ${about.runId}`));
    // Both tests ran in the tab the first one opened at the env's address.
    const tabs = JSON.parse(fenced(text(await call('list_tabs', {}))));
    const list = tabs.tabs ?? tabs;
    const tab = list.find((t) => t.id === smoke.tabId);
    assert.ok(tab, JSON.stringify(list));
    assert.ok(tab.url.startsWith(prod.origin), tab.url);
  });

  await check('every row of the collection report links a test report that exists', async () => {
    const html = readFileSync(smoke.reportHtml, 'utf8');
    const links = [...html.matchAll(/href="([^"]+)"/g)].map((m) => m[1]).filter((h) => !h.startsWith('#'));
    assert.equal(links.length, 2, links.join('\n'));
    for (const link of links) {
      assert.match(link, /^\.\.\/\.\.\/test-runs\/[0-9]{8}-[0-9]{6}-[a-z0-9-]+\/report\.html$/);
      assert.ok(existsSync(resolve(dirname(smoke.reportHtml), link)), link);
    }
    const stored = JSON.parse(readFileSync(smoke.reportJson, 'utf8'));
    assert.equal(stored.collectionRunId, smoke.collectionRunId);
    assert.deepEqual(stored.perTest.map((t) => t.status), ['passed', 'skipped', 'passed']);
  });

  await check('each replay names the collection run in its history line', async () => {
    const history = JSON.parse(readFileSync(join(work.dataHome, 'orvane', 'test-history.jsonl'), 'utf8').split('\n')[0]);
    assert.equal(history.collectionRunId, smoke.collectionRunId);
  });

  await check('a collection with nothing to run on the protected env is refused, and an empty one is reported', async () => {
    const refused = await call('collection_run', { id: 'writers', env: 'prod' });
    assert.equal(refused.isError, true, text(refused));
    assert.match(text(refused), /^nothing to run: env "prod" is protected and no test of collection writers is readOnly \(test cart is not marked readOnly/);
    const empty = await ok('collection_run', { id: 'none' });
    assert.equal(empty.status, 'skipped');
    assert.equal(empty.total, 0);
    assert.equal(empty.env, 'local');
  });

  await check('the collection reports folder keeps the newest 50', async () => {
    const folders = readdirSync(collectionRuns).sort();
    assert.equal(folders.length, 50, folders.join('\n'));
    for (const run of [smoke]) assert.ok(folders.includes(run.reportId), run.reportId);
    assert.equal(folders.filter((f) => f.endsWith('-old')).length, 48);
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch(() => {});
  local.server.close();
  prod.server.close();
  work.remove();
}
finish();

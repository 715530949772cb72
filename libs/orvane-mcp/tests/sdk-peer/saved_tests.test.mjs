// Saved tests end to end: the MCP SDK client, through orvane-mcp, saves tests into a real project on
// the real orvane-desktop, lists, reads and replays one against a loopback page, reads its history and
// deletes it; a temporary test, one name saved twice and two saves racing for one id. Outside checks:
// Node compiles every saved script as an async function body and JSON.parse reads its header, and jq
// reads every history line with its keys in their declared order.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, finish, makeWorkDir, serveLoopback, startDesktop, toolText as text, unfenced as fenced, toolCalls, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const { server, origin } = await serveLoopback((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>Home</title><h1>Welcome home</h1>');
});

const work = makeWorkDir();
const project = join(work.root, 'shop');
mkdirSync(join(project, '.orvane'), { recursive: true });
mkdirSync(join(project, '.git'), { recursive: true });
writeFileSync(join(project, '.git', 'HEAD'), 'ref: refs/heads/main\n');
writeFileSync(join(project, '.orvane', 'config.json'), JSON.stringify({ envs: { local: { baseUrl: origin } } }));
writeFileSync(join(work.dataHome, 'orvane', 'projects.json'), JSON.stringify([{ root: project, addedAt: 1 }]));
writeSettings(work, { enabled: true, groups: { script: true, tests: true, navigate: true, read: true } });
const desktop = startDesktop(work);
const testsDir = join(project, '.orvane', 'tests');
const temporaryDir = join(work.dataHome, 'orvane', 'tests');
const history = join(work.dataHome, 'orvane', 'test-history.jsonl');

const loginScript = `return await orvane.test('Login', async () => {
  await orvane.step('Open the home page', async () => {
    await orvane.navigate({url: orvane.url('/')});
    await orvane.expect.text('Welcome home');
  });
});`;

let agent;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });
  const { call, ok } = toolCalls(agent);
  const refused = async (name, args) => {
    const result = await call(name, args);
    assert.equal(result.isError, true, `${name} should fail: ${text(result)}`);
    return text(result);
  };

  await check('one name saved twice gets the ids login and login-2', async () => {
    const first = await ok('test_save', { name: 'Login', script: loginScript, env: 'local', ticket: 'shop#7' });
    assert.equal(first.id, 'login');
    assert.equal(first.path, join(testsDir, 'login.orvane.js'));
    assert.equal(first.expiresAt, null);
    const second = await ok('test_save', { name: 'Login', script: loginScript, env: 'local' });
    assert.equal(second.id, 'login-2');
  });

  await check('two saves racing for one id overwrite nothing', async () => {
    const answers = await Promise.all([1, 2].map((n) =>
      call('test_save', { name: 'Race', script: `return ${n};`, replace: false })));
    const saved = answers.filter((a) => !a.isError).map((a) => JSON.parse(fenced(text(a))));
    assert.ok(saved.length >= 1, answers.map(text).join('\n'));
    for (const a of answers.filter((x) => x.isError)) assert.match(text(a), /already exists: pass replace: true/);
    assert.equal(new Set(saved.map((s) => s.path)).size, saved.length);
    const files = readdirSync(testsDir).filter((f) => f.startsWith('race'));
    assert.equal(files.length, saved.length, files.join(', '));
  });

  await check('a temporary test lives in the data folder, lists as temporary and is deleted without confirm', async () => {
    const saved = await ok('test_save', { name: 'Scratch */ check', script: 'return 1', temporary: true, ttlDays: 2 });
    assert.equal(saved.path, join(temporaryDir, 'scratch-check.orvane.js'));
    assert.ok(saved.expiresAt > Date.now() + 86400000);
    const lines = fenced(text(await call('test_list', {}))).split('\n');
    assert.ok(lines.includes('scratch-check [temporary] Scratch */ check'), lines.join('\n'));
    const deleted = await ok('test_delete', { id: 'scratch-check' });
    assert.equal(deleted.deleted, 'scratch-check');
    assert.equal(existsSync(saved.path), false);
  });

  await check('Node compiles every saved script and JSON.parse reads every header', async () => {
    await ok('test_save', { name: 'Odd */ name "quoted"', script: 'return "*/ in a string";', readOnly: true });
    const AsyncFunction = (async () => {}).constructor;
    for (const file of readdirSync(testsDir)) {
      const body = readFileSync(join(testsDir, file), 'utf8');
      const match = body.match(/^\/\* orvane-test (.*?) \*\/\n([\s\S]*)$/);
      assert.ok(match, `${file} has no header`);
      const header = JSON.parse(match[1]);
      assert.equal(`${header.id}.orvane.js`, file);
      assert.doesNotThrow(() => new AsyncFunction(match[2]), file);
    }
    const odd = JSON.parse(readFileSync(join(testsDir, 'odd-name-quoted.orvane.js'), 'utf8').match(/^\/\* orvane-test (.*?) \*\//)[1]);
    assert.equal(odd.name, 'Odd */ name "quoted"');
  });

  await check('test_list and test_get show the saved test', async () => {
    const listed = await call('test_list', { ticket: 'SHOP#' });
    assert.equal(fenced(text(listed)), 'login Login · shop#7 · env local');
    assert.match(text(listed), /\n1 shown · test_get\(id\) for the source and last runs/);
    const detail = await ok('test_get', { id: 'login' });
    assert.equal(detail.source, `${loginScript}\n`);
    assert.deepEqual(detail.steps, ['Open the home page']);
  });

  let reportId = '';
  await check('test_run replays it in a new tab at the env and answers with its run', async () => {
    const run = await ok('test_run', { id: 'login' });
    assert.equal(run.ok, true, JSON.stringify(run));
    assert.match(run.runId, /^play-[0-9a-f]{12}$/);
    assert.equal(run.testRuns.length, 1, JSON.stringify(run));
    assert.equal(run.testRuns[0].status, 'passed', JSON.stringify(run.testRuns[0]));
    reportId = run.testRuns[0].id;
  });

  await check('test_history lists the run and every history line reads with jq in its key order', async () => {
    const result = await call('test_history', { id: 'login' });
    assert.equal(result.isError ?? false, false, text(result));
    assert.match(text(result), new RegExp(`passed env local \\d+ms ${reportId}`));
    const lines = readFileSync(history, 'utf8').split('\n').filter(Boolean);
    assert.equal(lines.length, 1);
    for (const line of lines) {
      const jq = spawnSync('jq', ['-c', '.'], { input: line, encoding: 'utf8' });
      assert.equal(jq.status, 0, jq.stderr);
      assert.equal(jq.stdout.trim(), line);
      assert.deepEqual(Object.keys(JSON.parse(line)), ['testId', 'env', 'projectRoot', 'status', 'runId', 'reportId', 'at', 'durationMs']);
    }
  });

  await check('a replay whose script throws before orvane.test is in the history as failed', async () => {
    const script = "throw new Error('broken before the test');\nawait orvane.test('Never', async () => {});";
    await ok('test_save', { name: 'Broken', script, env: 'local' });
    const run = await call('test_run', { id: 'broken' });
    assert.match(text(run), /broken before the test/);
    const result = await call('test_history', { id: 'broken' });
    assert.equal(result.isError ?? false, false, text(result));
    assert.match(text(result), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC failed env local 0ms play-[0-9a-f]{12}$/m);
    const last = JSON.parse(readFileSync(history, 'utf8').trim().split('\n').at(-1));
    assert.deepEqual(Object.keys(last), ['testId', 'env', 'projectRoot', 'status', 'runId', 'at', 'durationMs']);
    assert.equal(last.testId, 'broken');
    assert.equal(last.status, 'failed');
    assert.ok(Math.abs(last.at - Date.now()) < 600000, String(last.at));
  });

  await check('a project test is deleted only with confirm', async () => {
    assert.match(await refused('test_delete', { id: 'login' }), /is a project test .*pass confirm: true to delete it/);
    const deleted = await ok('test_delete', { id: 'login', confirm: true });
    assert.equal(deleted.path, join(testsDir, 'login.orvane.js'));
    assert.match(await refused('test_get', { id: 'login' }), /no saved test login \(test_list lists them\)/);
  });
} finally {
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch(() => {});
  server.close();
  work.remove();
}
finish();

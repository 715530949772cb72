// Scripts and batches end to end: the MCP SDK client, through orvane-mcp, runs run_script and batch
// against a host with a real window and one shared tab on a loopback shop page. ctest runs it under
// scripts/with-xvfb.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { check, connectClient, finish, makeWorkDir, startHost, withTimeout, writeSettings } from './harness.mjs';

if (!process.env.DISPLAY) {
  console.log('skipped: a display is needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const work = makeWorkDir();
writeSettings(work, { enabled: true, groups: { script: true } });
const host = await startHost(work);
let agent;

// The JSON inside a fenced tool result: a sentence, the opening marker, the content, the closing one.
function fenced(result) {
  const text = result.content?.[0]?.text ?? '';
  const lines = text.split('\n');
  assert.ok(lines.length >= 4, `not a fenced result: ${text}`);
  return JSON.parse(lines.slice(2, -1).join('\n'));
}

const auditPath = join(work.dataHome, 'orvane', 'devmcp-audit.log');
const auditLines = () => (existsSync(auditPath) ? readFileSync(auditPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

try {
  assert.match(host.first, /^ready /, `${host.first}\n${host.log()}`);
  const [, , tabId, base] = host.first.split(' ');
  agent = await connectClient(work);
  const call = (name, args, ms = 60000) => withTimeout(agent.client.callTool({ name, arguments: args }), ms, `no answer to ${name}`);

  await check('a script snapshots, finds, types, clicks and navigates, and returns its value, logs and calls', async () => {
    const code = `
      const before = await orvane.snapshot();
      console.log('pay button shown:', before.text.includes('button "Pay"'));
      const pay = await orvane.find({role: 'button', name: 'Pay'});
      await orvane.type({locator: {role: 'textbox', name: 'Name'}, text: 'Ada'});
      await orvane.click({ref: pay.matches[0].ref});
      const status = await orvane.find({text: 'paid by'});
      await orvane.navigate({url: ${JSON.stringify(base)} + '/thanks'});
      const after = await orvane.snapshot();
      return {status: status.matches.map((m) => m.text), thanks: after.text.includes('Thank you'), help: orvane.help('limits').slice(0, 14)};`;
    const result = await call('run_script', { code, tabId });
    assert.equal(result.isError ?? false, false, result.content?.[0]?.text);
    const value = fenced(result);
    assert.deepEqual(value.result, { help: 'Limits per run', status: ['paid by Ada'], thanks: true });
    assert.deepEqual(value.logs, ['log: pay button shown: true']);
    assert.equal(value.calls, 7);
    assert.equal(value.ok, true);
    assert.match(value.runId, /^[0-9a-f]{8}$/);
    assert.deepEqual(Object.keys(value), [...Object.keys(value)].sort());
  });

  await check('a failing script is a failed tool use with its error kind', async () => {
    const result = await call('run_script', { code: 'await orvane.find({tabId: "nope", text: "a"})', tabId });
    assert.equal(result.isError, true);
    const value = fenced(result);
    assert.equal(value.errorKind, 'exception');
    assert.match(value.error, /^Error: tab nope does not exist or is not shared with AI/);
  });

  await check('a batch of five steps stops at the first failing step', async () => {
    const result = await call('batch', {
      tabId,
      steps: [
        { tool: 'navigate', args: { url: `${base}/shop` } },
        { tool: 'find', args: { role: 'button', name: 'Pay' } },
        { tool: 'snapshot', args: { interactive: true } },
        { tool: 'find', args: { limit: 2 } },
        { tool: 'find', args: { text: 'Shop' } },
      ],
    });
    assert.equal(result.isError ?? false, false, result.content?.[0]?.text);
    const value = fenced(result);
    assert.equal(value.ok, false);
    assert.equal(value.steps, 5);
    assert.equal(value.completed, 3);
    assert.equal(value.stoppedAt, 3);
    assert.deepEqual(value.results.map((r) => [r.step, r.tool, r.ok]), [[0, 'navigate', true], [1, 'find', true], [2, 'snapshot', true], [3, 'find', false]]);
    assert.equal(value.results[3].error, 'a locator needs at least one of role, name, text');
  });

  await check('script and batch steps are audited as their own calls', async () => {
    const tools = auditLines().map((l) => l.tool);
    assert.deepEqual(tools.filter((t) => t.startsWith('run_script:')).slice(0, 7),
      ['run_script:snapshot', 'run_script:find', 'run_script:type', 'run_script:click', 'run_script:find', 'run_script:navigate', 'run_script:snapshot']);
    assert.deepEqual(tools.filter((t) => t.startsWith('batch:')), ['batch:navigate', 'batch:find', 'batch:snapshot', 'batch:find']);
    assert.equal(tools.filter((t) => t === 'run_script').length, 2);
    const scripted = auditLines().filter((l) => l.tool.startsWith('run_script:'));
    assert.ok(scripted.every((l) => /^run_script:[0-9a-f]{8}$/.test(l.via)), JSON.stringify(scripted[0]));
    assert.ok(auditLines().filter((l) => !l.tool.startsWith('run_script:')).every((l) => l.via === undefined));
  });
} finally {
  await agent?.client.close().catch(() => {});
  await host.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  work.remove();
}
finish();

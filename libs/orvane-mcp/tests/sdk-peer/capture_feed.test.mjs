// The page capture feed end to end: the MCP SDK client, through orvane-mcp, against a host with a real
// window and one shared tab. The tab loads a loopback page (an esbuild bundle with its source map) that
// fetches (200, 404, a refused connection), logs and throws twice; the listing tools, the Error Inbox
// with source-mapped positions, the tab-errors resource and its notification all show it. ctest runs
// it under scripts/with-xvfb.
import assert from 'node:assert/strict';

import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

import {
  check, connectClient, finish, makeWorkDir, startHost, toolText as text, withTimeout, writeSettings,
} from './harness.mjs';

if (!process.env.DISPLAY) {
  console.log('skipped: a display is needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const work = makeWorkDir();
writeSettings(work, { enabled: true, groups: { script: true } });
const host = await startHost(work);
let agent;
let bystander;

// The content of a fenced result: the lines between the opening and the closing marker.
const inside = (result) => {
  const lines = text(result).split('\n');
  const end = lines.findIndex((l, i) => i > 1 && /^<<<END_UNTRUSTED_PAGE_CONTENT /.test(l));
  return lines.slice(2, end).join('\n');
};
const note = (result) => text(result).split('\n').slice(-1)[0];

try {
  assert.match(host.first, /^ready /, `${host.first}\n${host.log()}`);
  const [, , tabId, base] = host.first.split(' ');
  agent = await connectClient(work);
  bystander = await connectClient(work, 'bystander');
  const call = (name, args, ms = 30000) => withTimeout(agent.client.callTool({ name, arguments: { tabId, ...args } }), ms, `no answer to ${name}`);
  const updates = [];
  const bystanderUpdates = [];
  agent.client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => updates.push(n.params.uri));
  bystander.client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => bystanderUpdates.push(n.params.uri));
  const uri = `orvane://tabs/${tabId}/errors`;

  await check('the shared tab has an errors resource, and one session subscribes to it', async () => {
    const { resources } = await agent.client.listResources();
    const entry = resources.find((r) => r.uri === uri);
    assert.ok(entry, JSON.stringify(resources));
    assert.equal(entry.name, `errors-${tabId}`);
    assert.equal(entry.mimeType, 'text/plain');
    await agent.client.subscribeResource({ uri });
  });

  await check('the page fetches, logs and throws; the subscribed session hears of it from the drain timer', async () => {
    const landed = await call('navigate', { url: `${base}/capture` });
    assert.equal(landed.isError ?? false, false, text(landed));
    const deadline = Date.now() + 15000;
    while (!updates.includes(uri)) {
      if (Date.now() > deadline) throw new Error(`no resources/updated for ${uri}\n${host.log()}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual(bystanderUpdates, [], 'a session that did not subscribe gets no notice');
  });

  let groups = [];
  await check('errors groups the repeated exception and numbers the groups', async () => {
    let listing;
    for (let i = 0; i < 60; i += 1) {
      listing = await call('errors', {});
      if (/exception ×2/.test(inside(listing)) && /network ×1/.test(inside(listing))) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const lines = inside(listing).split('\n');
    groups = lines.map((l) => ({ id: l.slice(0, 16), line: l }));
    assert.match(inside(listing), /^[0-9a-f]{16} exception ×2 Error: checkout failed for order \d \| after navigate "\/capture" \| at app\.ts:8:\d+$/m);
    assert.match(inside(listing), /^[0-9a-f]{16} http ×1 GET \/api\/missing\?token=%5Bredacted%5D → 404 Not Found/m);
    assert.match(inside(listing), /^[0-9a-f]{16} network ×1 GET \/down failed: /m);
    const next = note(listing).match(/^nextSeq=(\d+) \(pass sinceSeq=\1 /);
    assert.ok(next, note(listing));
    const again = await call('errors', { sinceSeq: Number(next[1]) });
    assert.equal(inside(again), '(no new or recurring errors since that cursor)');
  });

  await check('error_detail of the minified throw shows its authored file, line and source lines', async () => {
    const id = groups.find((g) => / exception /.test(g.line)).id;
    const detail = JSON.parse(inside(await call('error_detail', { id })));
    assert.equal(detail.group.count, 2);
    assert.equal(detail.group.source.url, `${base}/app.min.js`);
    assert.equal(detail.group.source.resolved.file, 'app.ts');
    assert.equal(detail.group.source.resolved.line, 8);
    assert.ok(detail.group.source.resolved.snippet.some((l) => l.includes('throw new Error(`checkout failed')));
    assert.equal(detail.samples.length, 2);
  });

  await check('console_messages lists the log, warning, info and the uncaught errors', async () => {
    const listing = inside(await call('console_messages', {}));
    assert.match(listing, /^\d+ log app started \{"items":2\}$/m);
    assert.match(listing, /^\d+ warn low stock$/m);
    assert.match(listing, /^\d+ info offline$/m);
    assert.match(listing, /^\d+ error\/uncaught Error: checkout failed for order 1 @/m);
    const errorsOnly = inside(await call('console_messages', { level: 'error' }));
    assert.doesNotMatch(errorsOnly, / log /);
  });

  await check('network_requests lists the requests, bodies only when asked and redacted', async () => {
    const result = await call('network_requests', { kind: 'api' });
    const listing = inside(result);
    assert.match(listing, /^\d+ GET \/api\/ok 200 \d+ms \S+ fetch$/m);
    assert.match(listing, /^\d+ GET \/api\/missing\?token=%5Bredacted%5D 404 /m);
    assert.match(listing, /^\d+ GET http:\/\/127\.0\.0\.1:1\/down ERR \d+ms - fetch error="/m);
    assert.doesNotMatch(text(result), /no such thing/);
    assert.match(note(result), /^3 shown · nextSince=\d+ \(pass since=\d+ for only newer entries\)\. Lines: /);
    const bodies = JSON.parse(inside(await call('network_requests', { status: 404, includeBodies: true })));
    assert.equal(bodies.status, 404);
    assert.equal(bodies.responseBody, '{"error":"no such thing","password":"[redacted]"}');
    const nextSince = Number(note(result).match(/nextSince=(\d+)/)[1]);
    assert.equal(inside(await call('network_requests', { since: nextSince, kind: 'api' })), '(no matching requests)');
  });

  await check('network_stats gives per-endpoint figures with ids folded', async () => {
    const stats = JSON.parse(inside(await call('network_stats', {})));
    const missing = stats.endpoints.find((e) => e.endpoint === `GET ${base}/api/missing`);
    assert.ok(missing, JSON.stringify(stats));
    assert.equal(missing.count, 1);
    assert.equal(missing.errors, 1);
    assert.ok(stats.requests >= 3);
    assert.equal(typeof missing.p95Ms, 'number');
  });

  await check('reading the errors resource gives the group lines and the cursor note', async () => {
    const read = await agent.client.readResource({ uri });
    const body = read.contents[0].text;
    assert.match(body, / exception ×2 /);
    assert.match(body, /\nnextSeq=\d+ /);
    await assert.rejects(agent.client.readResource({ uri: 'orvane://tabs//errors' }), /unknown resource orvane:\/\/tabs\/\/errors/);
  });

  await check('a subscription beyond the cap is refused, not silently dropped', async () => {
    for (let i = 1; i < 256; i += 1) {
      await agent.client.subscribeResource({ uri: `orvane://test-runs/20261217-120000-run${i}` });
    }
    await assert.rejects(agent.client.subscribeResource({ uri: 'orvane://test-runs/20261217-120000-one-more' }),
      /too many subscriptions: a session can hold at most 256/);
    await agent.client.subscribeResource({ uri });
  });
} finally {
  await agent?.client.close().catch(() => {});
  await bystander?.client.close().catch(() => {});
  await host.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  work.remove();
}
finish();

// The list-changed notices an SDK client hears from the developer-mode host with tabs: sharing,
// unsharing and closing a tab each send one notifications/resources/list_changed and no
// tools/list_changed; a settings save sends one of each; a new test run's resource is announced too.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';

import { ResourceListChangedNotificationSchema, ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

import {
  check, connectClient, eventuallyMatches, finish, makeWorkDir, serveLoopback, startHost, toolCalls, writeSettings,
} from './harness.mjs';

if (!process.env.DISPLAY) {
  console.log('skipped: a display is needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const { server, origin } = await serveLoopback((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>Page</title><p>A page</p>');
});

const work = makeWorkDir();
const settings = { enabled: true, groups: { script: true, tests: true, console: true } };
writeSettings(work, settings);
const host = await startHost(work, ['--tabs']);

let agent;
const heard = { resources: 0, tools: 0 };
const counts = () => `resources ${heard.resources} tools ${heard.tools}`;
// Waits for the resource notices to reach `resources`, then makes one more round trip, so that a tools
// notice sent beside them has had its chance to arrive too.
async function expectHeard(resources, tools) {
  await eventuallyMatches(counts, new RegExp(`^resources ${resources} `), 15000);
  await agent.client.listTools();
  assert.equal(counts(), `resources ${resources} tools ${tools}`);
}

try {
  await check('the host starts with tabs', async () => {
    assert.match(host.first, /^ready /, host.log());
    agent = await connectClient(work);
    agent.client.setNotificationHandler(ResourceListChangedNotificationSchema, () => { heard.resources += 1; });
    agent.client.setNotificationHandler(ToolListChangedNotificationSchema, () => { heard.tools += 1; });
  });

  await check('sharing a tab sends one resource-list notice and no tool-list notice', async () => {
    assert.equal(await host.command(`open t1 ${origin}/`), 'opened t1');
    await expectHeard(1, 0);
    const listed = await agent.client.listResources();
    assert.ok(listed.resources.some((r) => r.uri === 'orvane://tabs/t1/errors'), JSON.stringify(listed));
  });

  await check('unsharing it sends one more', async () => {
    assert.equal(await host.command('share t1 off'), 'shared t1 off');
    await expectHeard(2, 0);
  });

  await check('closing a tab sends one more', async () => {
    assert.equal(await host.command('share t1 on'), 'shared t1 on');
    await expectHeard(3, 0);
    assert.equal(await host.command('close t1'), 'closed t1');
    await expectHeard(4, 0);
  });

  await check('a settings save sends one tool-list and one resource-list notice', async () => {
    assert.equal(await host.command(`settings ${JSON.stringify({ ...settings, groups: { ...settings.groups, read: false } })}`),
      'settings saved');
    await expectHeard(5, 1);
  });

  await check('a test run that begins announces its new resource', async () => {
    const { ok } = toolCalls(agent, 60000);
    const run = await ok('run_script', { code: "return await orvane.test('Quick', async () => {}, {record: 'off'});" });
    assert.equal(run.ok, true, JSON.stringify(run));
    await expectHeard(6, 1);
  });
} finally {
  await agent?.client.close().catch(() => {});
  await host.stop().catch(() => {});
  server.close();
  work.remove();
}
finish();

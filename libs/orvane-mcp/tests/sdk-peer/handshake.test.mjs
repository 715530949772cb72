// orvane-mcp driven by the MCP SDK client against the developer-mode test host: the handshake,
// version negotiation, ping, prompts, the tool list under several settings, the session cap, token
// rotation and the failure replies while the browser cannot be reached.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, connectClient, eventuallyMatches, finish, makeWorkDir, rawBridge, startHost, withTimeout, writeSettings,
} from './harness.mjs';

const catalogue = [
  'list_tabs', 'snapshot', 'snapshot_diff', 'find', 'read_page', 'devtools_show', 'open_tab', 'navigate', 'back',
  'forward', 'reload', 'hard_reload', 'click', 'type', 'select', 'press_key', 'scroll', 'wait_for',
  'verify_text_visible', 'verify_element', 'verify_value', 'verify_url', 'batch', 'network_requests', 'network_stats',
  'page_performance', 'console_messages', 'errors', 'error_detail', 'screenshot', 'evaluate', 'run_script',
  'test_runs_list', 'test_run_get', 'test_save', 'test_list', 'test_get', 'test_run', 'test_delete',
  'test_open_in_orvane', 'orvane_project_info', 'collections_list', 'collection_run', 'test_history',
];
const notRunning = 'Orvane is not running, or Developer mode (MCP) is off. Open Orvane → Settings → Developer and turn on "Let AI agents control shared tabs (MCP)".';

async function withHost(settings, body) {
  const work = makeWorkDir();
  writeSettings(work, settings);
  const host = await startHost(work);
  try {
    await body(work, host);
  } finally {
    await host.stop();
    work.remove();
  }
}

async function toolNames(work) {
  const { client } = await connectClient(work);
  try {
    const { tools } = await client.listTools();
    return tools.map((tool) => tool.name);
  } finally {
    await client.close();
  }
}

await withHost({ enabled: true }, async (work, host) => {
  await check('the host listens on a socket in ORVANE_DEV_DIR', () => {
    assert.match(host.first, /^ready /);
    assert.match(host.socket, /\/dev\/orvane-dev-mcp-[0-9a-f]{24}\.sock$/);
    assert.ok(existsSync(join(work.devDir, 'token')));
  });

  await check('initialize reports the server, its capabilities and its instructions', async () => {
    const { client } = await connectClient(work);
    assert.deepEqual(client.getServerVersion(), { name: 'orvane', version: '0.2.1' });
    assert.deepEqual(client.getServerCapabilities(), {
      tools: { listChanged: true }, prompts: {}, resources: { subscribe: true, listChanged: true },
    });
    const instructions = client.getInstructions();
    assert.equal(Buffer.byteLength(instructions, 'utf8'), 4317);
    assert.ok(!instructions.includes('\n'));
    assert.deepEqual(await client.ping(), {});
    await client.close();
    await eventuallyMatches(() => host.log(), /devmcp: MCP client.*state=connected.*client=sdk-test-agent/);
  });

  await check('prompts: one prompt listed, built from its arguments, refused without a ticket', async () => {
    const { client } = await connectClient(work);
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), ['create-test-for-ticket']);
    assert.deepEqual(prompts[0].arguments.map((a) => [a.name, a.required]), [['ticket', true], ['flow', false], ['env', false]]);
    const built = await client.getPrompt({ name: 'create-test-for-ticket', arguments: { ticket: ' shop#31 ', env: 'staging' } });
    assert.equal(built.description, 'Reproducible Orvane test for shop#31');
    assert.equal(built.messages.length, 1);
    assert.ok(built.messages[0].content.text.startsWith(
      'Create a reproducible Orvane test for ticket shop#31, covering the flow the ticket describes (read the ticket first). Use env staging.\n1. '));
    await assert.rejects(client.getPrompt({ name: 'create-test-for-ticket', arguments: { flow: 'x' } }),
      (e) => e.code === -32602 && e.message.includes('the ticket argument is required'));
    await assert.rejects(client.getPrompt({ name: 'nope', arguments: {} }),
      (e) => e.code === -32602 && e.message.includes('unknown prompt nope'));
    await client.close();
  });

  await check('the default settings list the read, navigate, interact, network, console and screenshot tools', async () => {
    assert.deepEqual(await toolNames(work), catalogue.slice(0, 30));
  });

  await check('tool calls pass the availability rule; methods outside the table are not found', async () => {
    const { client } = await connectClient(work);
    const off = await client.callTool({ name: 'evaluate', arguments: { tabId: 't1', expression: '1' } });
    assert.equal(off.isError, true);
    assert.equal(off.content[0].text, 'the evaluate tool is turned off by the user (Orvane → Settings → Developer)');
    const noTab = await client.callTool({ name: 'snapshot', arguments: {} });
    assert.equal(noTab.content[0].text, 'tab  does not exist or is not shared with AI');
    const unknown = await client.callTool({ name: 'x'.repeat(100), arguments: {} });
    assert.equal(unknown.content[0].text, `unknown tool ${'x'.repeat(64)}`);
    await assert.rejects(client.request({ method: 'logging/setLevel', params: { level: 'info' } }, (await import('@modelcontextprotocol/sdk/types.js')).EmptyResultSchema),
      (e) => e.code === -32601 && e.message.includes('logging/setLevel'));
    await client.close();
  });

  await check('version negotiation: initialize-era versions stay, others get 2025-11-25', async () => {
    for (const [asked, answered] of [['2024-11-05', '2024-11-05'], ['2025-03-26', '2025-03-26'], ['2025-06-18', '2025-06-18'],
      ['2025-11-25', '2025-11-25'], ['2026-07-28', '2025-11-25'], ['1999-01-01', '2025-11-25']]) {
      const raw = rawBridge(work);
      await raw.start();
      const reply = await raw.request('initialize', { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'raw', version: '1' } });
      assert.equal(reply.result.protocolVersion, answered, `asked ${asked}`);
      await raw.notify('notifications/initialized');
      assert.deepEqual((await raw.request('ping')).result, {});
      await raw.close();
    }
  });

  await check('per-request version mode: _meta is checked, ping is not served, discovery lists the versions', async () => {
    const raw = rawBridge(work);
    await raw.start();
    const meta = { 'io.modelcontextprotocol/protocolVersion': '2026-07-28', 'io.modelcontextprotocol/clientInfo': { name: 'raw', version: '2' } };
    assert.deepEqual((await raw.request('ping', { _meta: meta })).error, { code: -32601, message: 'ping' });
    const discovered = await raw.request('server/discover', { _meta: meta });
    assert.deepEqual(discovered.result.supportedVersions, ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2026-07-28']);
    const tools = await raw.request('tools/list', { _meta: meta });
    assert.equal(tools.result.tools.length, 30);
    const bad = await raw.request('tools/list', { _meta: { 'io.modelcontextprotocol/protocolVersion': '2030-01-01' } });
    assert.deepEqual(bad.error, { code: -32022, message: 'Unsupported protocol version' });
    const missing = await raw.request('tools/list', { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } });
    assert.equal(missing.error.code, -32602);
    assert.ok(missing.error.message.startsWith('request _meta is missing or has malformed required fields: '));
    await raw.close();
  });

  await check('a fifth bridge is refused before it is accepted; a place that frees up is taken again', async () => {
    const clients = [];
    try {
      for (let i = 0; i < 4; i += 1) clients.push(await connectClient(work, `agent-${i}`));
      await assert.rejects(connectClient(work, 'agent-5'),
        (e) => e.code === -32000 && e.message.includes('Orvane refused this connection: too many MCP sessions'));
      await eventuallyMatches(() => host.log(), /devmcp: too many MCP sessions, refusing another/);
      await clients.pop().client.close();
      // The host removes the session once the bridge's connection ends.
      let admitted = null;
      for (let attempt = 0; attempt < 50 && !admitted; attempt += 1) {
        try { admitted = await connectClient(work, 'agent-again'); } catch { await new Promise((r) => setTimeout(r, 100)); }
      }
      assert.ok(admitted, 'no session was admitted after one ended');
      clients.push(admitted);
    } finally {
      // Later checks need the places back even when this one failed.
      for (const { client } of clients) await client.close();
    }
  });

  await check('token rotation ends the sessions and the next bridge uses the new token', async () => {
    const { client, transport } = await connectClient(work);
    const closed = new Promise((resolve) => { transport.onclose = resolve; });
    assert.equal(await host.command('rotate'), 'rotated');
    await withTimeout(closed, 10000, 'the session did not end after rotation');
    const again = await connectClient(work);
    assert.equal((await again.client.listTools()).tools.length, 30);
    await again.client.close();
  });
});

await withHost({ enabled: true, groups: { script: true, evaluate: true } }, async (work) => {
  await check('with scripts and evaluate on, every tool of the catalogue is listed in order', async () => {
    assert.deepEqual(await toolNames(work), catalogue);
  });
});

await withHost({ enabled: true, compactTools: true, groups: { script: true } }, async (work) => {
  await check('compact mode with scripts on lists the nine compact tools', async () => {
    assert.deepEqual(await toolNames(work), ['list_tabs', 'snapshot', 'open_tab', 'errors', 'screenshot', 'run_script',
      'test_run_get', 'test_run', 'test_open_in_orvane']);
  });
});

await withHost({ enabled: true, compactTools: true }, async (work) => {
  await check('compact mode alone changes nothing', async () => {
    assert.deepEqual(await toolNames(work), catalogue.slice(0, 30));
  });
});

await withHost({ enabled: false }, async (work, host) => {
  await check('with developer mode off no socket listens and every request gets the -32000 reply', async () => {
    assert.equal(host.first, 'failed developer mode is off');
    const raw = rawBridge(work);
    await raw.start();
    const reply = await raw.request('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'a', version: '1' } });
    assert.deepEqual(reply.error, { code: -32000, message: notRunning });
    assert.deepEqual((await raw.request('tools/list')).error, { code: -32000, message: notRunning });
    await raw.close();
    await assert.rejects(connectClient(work), (e) => e.code === -32000 && e.message.includes(notRunning));
  });
});

await check('after the browser exits, its token file is gone and bridges get the not-running reply', async () => {
  const work = makeWorkDir();
  writeSettings(work, { enabled: true });
  const host = await startHost(work);
  assert.match(host.first, /^ready /);
  await host.stop();
  assert.ok(!existsSync(join(work.devDir, 'token')));
  await assert.rejects(connectClient(work), (e) => e.code === -32000 && e.message.includes(notRunning));
  work.remove();
});

await check('a second instance on the same folder leaves the first one\'s token and socket when it exits', async () => {
  const work = makeWorkDir();
  writeSettings(work, { enabled: true });
  const first = await startHost(work);
  try {
    assert.match(first.first, /^ready /);
    const second = await startHost(work);
    assert.match(second.first, /^failed /);
    await second.stop();
    assert.ok(existsSync(join(work.devDir, 'token')));
    assert.ok(existsSync(first.socket));
    const { client } = await connectClient(work);
    assert.equal((await client.listTools()).tools.length, 30);
    await client.close();
  } finally {
    await first.stop();
    work.remove();
  }
});

finish();

// However a coding agent's side ends, its session place is freed and the end is logged: orvane-mcp
// whose input ends in the middle of a line, and orvane-mcp killed in the middle of a large request.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

import {
  bridgeBin, bridgeEnv, check, connectClient, eventuallyMatches, finish, makeWorkDir, startHost, withTimeout, writeSettings,
} from './harness.mjs';

const initialize = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
const ping = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' });

const endedCount = (log) => (log.match(/devmcp: MCP session ended/g) ?? []).length;

// orvane-mcp with its standard streams as pipes; `lines` collects what it prints.
function startBridge(work) {
  const child = spawn(bridgeBin, [], { env: bridgeEnv(work), stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  const waiters = [];
  child.stdout.on('data', (chunk) => {
    out += chunk;
    for (const w of waiters.splice(0)) w();
  });
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  return {
    child,
    exited,
    out: () => out,
    async firstLine() {
      while (!out.includes('\n')) await withTimeout(new Promise((r) => waiters.push(r)), 10000, 'orvane-mcp printed nothing');
      return JSON.parse(out.slice(0, out.indexOf('\n')));
    },
  };
}

// Four agents at once: every place is free again. Their own ends are waited for, so that a later
// check counting ends does not count them.
async function allPlacesFree(work, host) {
  const before = endedCount(host.log());
  const clients = [];
  try {
    for (let i = 0; i < 4; i += 1) clients.push(await connectClient(work, `agent-${i}`));
  } finally {
    for (const { client } of clients) await client.close();
  }
  await eventuallyMatches(() => String(endedCount(host.log()) - before), /^4$/);
}

const work = makeWorkDir();
writeSettings(work, { enabled: true });
const host = await startHost(work);
try {
  await check('input that ends in the middle of a line frees the place, eight times over', async () => {
    const before = endedCount(host.log());
    for (let i = 0; i < 8; i += 1) {
      const bridge = startBridge(work);
      bridge.child.stdin.end(`${initialize}\n${ping}`);
      // orvane-mcp ends with its input and drops answers still on their way.
      assert.equal(await withTimeout(bridge.exited, 10000, 'orvane-mcp did not exit at the end of its input'), 0);
    }
    await eventuallyMatches(() => String(endedCount(host.log()) - before), /^8$/);
    await allPlacesFree(work, host);
  });

  await check('orvane-mcp killed in the middle of a 20 MB request frees the place', async () => {
    const before = endedCount(host.log());
    const bridge = startBridge(work);
    bridge.child.stdin.write(`${initialize}\n`);
    assert.equal((await bridge.firstLine()).id, 1);
    const padded = `{"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":"${'x'.repeat(20_000_000)}"}}\n`;
    // Half of it, then the end.
    await new Promise((resolve) => bridge.child.stdin.write(padded.slice(0, 10_000_000), resolve));
    bridge.child.kill('SIGKILL');
    assert.equal(await withTimeout(bridge.exited, 10000, 'orvane-mcp did not die'), 'SIGKILL');
    await eventuallyMatches(() => String(endedCount(host.log()) - before), /^1$/);
    await allPlacesFree(work, host);
  });
} finally {
  await host.stop();
  work.remove();
}
finish();

// The connecting side runs as another user (uid and gid 65534) and is refused from both ends: the
// host closes a foreign connection without a byte, and orvane-mcp never sends the token to a socket
// served by another user. The folder, socket and token file are opened up for the test so that only
// the user checks stand in the way. Needs root to switch users.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';

import {
  bridgeBin, bridgeEnv, check, eventuallyMatches, finish, makeWorkDir, startHost, withTimeout, writeSettings,
} from './harness.mjs';

const nobody = 65534;
if (typeof process.getuid !== 'function' || process.getuid() !== 0) {
  console.log('SKIP: this test switches to uid 65534 and must run as root (CI runs as root)');
  process.exit(77);
}

// The SDK's stdio transport, but with the child switched to another user.
class OtherUserTransport {
  constructor(command, env) { this.command = command; this.env = env; this.buffer = new ReadBuffer(); this.stderr = ''; }
  async start() {
    this.child = spawn(this.command, [], { env: this.env, uid: nobody, gid: nobody, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.child.stdout.on('data', (chunk) => {
      this.buffer.append(chunk);
      for (let message = this.buffer.readMessage(); message; message = this.buffer.readMessage()) this.onmessage?.(message);
    });
    this.child.on('close', () => this.onclose?.());
  }
  async send(message) { this.child.stdin.write(serializeMessage(message)); }
  async close() { this.child.stdin.end(); }
}

const work = makeWorkDir();
writeSettings(work, { enabled: true });
const host = await startHost(work);
try {
  await check('the host listens', () => assert.match(host.first, /^ready /));
  for (const path of [work.root, work.devDir]) chmodSync(path, 0o711);
  chmodSync(host.socket, 0o666);
  chmodSync(join(work.devDir, 'token'), 0o644);
  const token = readFileSync(join(work.devDir, 'token'), 'utf8');

  await check('orvane-mcp as another user refuses to send the token and answers -32000', async () => {
    const transport = new OtherUserTransport(bridgeBin, bridgeEnv(work));
    const client = new Client({ name: 'foreign-agent', version: '1' }, { capabilities: {} });
    await assert.rejects(withTimeout(client.connect(transport), 15000, 'no answer'),
      (e) => e.code === -32000 && e.message.includes('is served by a process of another user; not sending the token'));
    await client.close();
    assert.doesNotMatch(host.log(), /refused a bridge/);
  });

  await check('a foreign process that connects with the right token is closed without a byte', async () => {
    const script = `
      const socket = require('node:net').connect(process.argv[1]);
      let received = 0;
      socket.on('connect', () => socket.write(JSON.stringify({ orvane_dev_mcp: 1, token: process.argv[2] }) + '\\n'));
      socket.on('data', (chunk) => { received += chunk.length; });
      socket.on('error', (e) => { console.log('error ' + e.code); });
      socket.on('close', () => { console.log('received ' + received); });
    `;
    const child = spawn(process.execPath, ['-e', script, host.socket, token], { uid: nobody, gid: nobody });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    const code = await withTimeout(new Promise((resolve) => child.on('exit', resolve)), 10000, 'the foreign client hung');
    assert.equal(code, 0);
    assert.match(output, /received 0\s*$/);
    await eventuallyMatches(() => host.log(), /devmcp: refused a connection from another user.*peer="?a process of another user/);
  });
} finally {
  await host.stop();
  work.remove();
}
finish();

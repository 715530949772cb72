// A coding agent's workspace roots on the real orvane-desktop: an SDK client that declares the roots
// capability and holds back its answer to the background roots/list still has its project resolved at
// its first tool call, and run_script without project or env runs against the project's default env.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

import { bridgeBin, bridgeEnv, check, finish, makeWorkDir, startDesktop, toolCalls, withTimeout, writeSettings } from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const work = makeWorkDir();
// The project is known only as the client's root: the user added no folder.
const project = join(work.root, 'shop');
mkdirSync(join(project, '.orvane'), { recursive: true });
writeFileSync(join(project, '.orvane', 'config.json'), JSON.stringify({
  envs: { local: { baseUrl: 'http://127.0.0.1:9/' }, staging: { baseUrl: 'http://127.0.0.1:8/app/' } },
  defaultEnv: 'staging',
}));
const plain = join(work.root, 'notes');
mkdirSync(plain);
writeSettings(work, { enabled: true, groups: { script: true, tests: true } });
const desktop = startDesktop(work);

// An SDK client with roots whose first roots/list answer waits until a later one has been answered:
// the background fetch of the session is still pending when the first tool call arrives.
async function connectWithRoots() {
  const transport = new StdioClientTransport({ command: bridgeBin, args: [], env: bridgeEnv(work), stderr: 'pipe' });
  const client = new Client({ name: 'roots-agent', version: '1.0.0' }, { capabilities: { roots: { listChanged: false } } });
  const roots = { roots: [{ uri: pathToFileURL(plain).href, name: 'notes' }, { uri: pathToFileURL(project).href, name: 'shop' }] };
  let asked = 0;
  let releaseFirst;
  const firstHeld = new Promise((resolve) => { releaseFirst = resolve; });
  client.setRequestHandler(ListRootsRequestSchema, async () => {
    asked += 1;
    if (asked === 1) await firstHeld;
    else releaseFirst();
    return roots;
  });
  await withTimeout(client.connect(transport), 15000, 'initialize did not complete');
  return { client, asked: () => asked };
}

let agent;
let rooted;
try {
  await check('the desktop starts and listens for agents', async () => { agent = await desktop.ready(); });

  await check('a first call before the background roots answer asks the client and uses its project', async () => {
    rooted = await connectWithRoots();
    const { ok } = toolCalls(rooted, 60000);
    const run = await ok('run_script', { code: "return orvane.url('/x');" });
    assert.equal(run.ok, true, JSON.stringify(run));
    assert.equal(run.result, 'http://127.0.0.1:8/app/x');
    assert.equal(rooted.asked(), 2);
  });

  await check('the answer is kept: a later call asks the client nothing more', async () => {
    const { ok } = toolCalls(rooted, 60000);
    const run = await ok('run_script', { code: "return orvane.url('/y');", env: 'local' });
    assert.equal(run.result, 'http://127.0.0.1:9/y');
    assert.equal(rooted.asked(), 2);
  });

  await check('a client without roots runs a script without a project as before', async () => {
    const { call } = toolCalls(agent, 60000);
    const result = await call('run_script', { code: "return orvane.url('/x');" });
    assert.match(result.content[0].text, /no env/);
  });
} finally {
  await rooted?.client.close().catch(() => {});
  await agent?.client.close().catch(() => {});
  await desktop.stop().catch(() => {});
  work.remove();
}
finish();

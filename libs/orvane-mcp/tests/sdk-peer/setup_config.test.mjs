// `orvane-mcp setup` writes an entry that coding agents can start: for each JSON and TOML client file
// it writes, the entry's command and args (read the way MCP clients read their configs) spawn a
// working orvane-mcp, and the MCP SDK client initializes through it against the test host.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { bridgeBin, bridgeEnv, check, finish, makeWorkDir, startHost, withTimeout, writeSettings } from './harness.mjs';

const work = makeWorkDir();
writeSettings(work, { enabled: true });
const host = await startHost(work);
const home = join(work.root, 'home');
const project = join(work.root, 'project');
mkdirSync(home);
mkdirSync(project);
const env = { ...bridgeEnv(work), HOME: home, XDG_CONFIG_HOME: join(home, '.config'), CODEX_HOME: '', COPILOT_HOME: '', PATH: '' };

function setup(...args) {
  const run = spawnSync(bridgeBin, ['setup', ...args, '--binary', bridgeBin], { env, cwd: project, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  return run.stdout;
}

// The entry of a Codex config: the [mcp_servers.orvane] table's two keys, as written by setup.
function tomlEntry(text) {
  const table = text.slice(text.indexOf('[mcp_servers.orvane]'));
  const command = JSON.parse(/^command = (".*")$/m.exec(table)[1]);
  const args = JSON.parse(/^args = (\[.*\])$/m.exec(table)[1]);
  return { command, args };
}

async function initializeWith(entry) {
  const transport = new StdioClientTransport({ command: entry.command, args: entry.args, env: bridgeEnv(work), stderr: 'pipe' });
  const client = new Client({ name: 'config-loader', version: '1.0.0' }, { capabilities: {} });
  await withTimeout(client.connect(transport), 15000, 'initialize did not complete');
  assert.deepEqual(client.getServerVersion(), { name: 'orvane', version: '0.2.1' });
  await client.close();
}

try {
  const files = [
    ['cursor', '--global', join(home, '.cursor', 'mcp.json'), 'mcpServers'],
    ['vscode', '--project', join(project, '.vscode', 'mcp.json'), 'servers'],
    ['claude-code', '--project', join(project, '.mcp.json'), 'mcpServers'],
    ['gemini-cli', '--global', join(home, '.gemini', 'settings.json'), 'mcpServers'],
  ];
  for (const [client, scope, file, key] of files) {
    await check(`${client} ${scope}: the written entry starts a working orvane-mcp`, async () => {
      setup('--client', client, scope);
      const entry = JSON.parse(readFileSync(file, 'utf8'))[key].orvane;
      assert.equal(entry.command, bridgeBin);
      await initializeWith(entry);
    });
  }
  await check('codex --global: the TOML entry starts a working orvane-mcp', async () => {
    setup('--client', 'codex', '--global');
    await initializeWith(tomlEntry(readFileSync(join(home, '.codex', 'config.toml'), 'utf8')));
  });
} finally {
  await host.stop();
  work.remove();
}
finish();

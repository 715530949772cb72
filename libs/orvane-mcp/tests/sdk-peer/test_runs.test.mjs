// Fixture run folders written from records, listed and read through orvane-mcp by the MCP SDK client:
// the list, short and full steps, a step screenshot as an image, the fenced resource and a refused id.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { check, connectClient, finish, makeWorkDir, startHost, toolText, unfenced, writeSettings } from './harness.mjs';

const fixtures = process.env.ORVANE_FIXTURE_RUNS;
const work = makeWorkDir();
execFileSync(fixtures, [join(work.dataHome, 'orvane', 'test-runs')]);
writeSettings(work, { enabled: true, groups: { script: true, tests: true } });
const host = await startHost(work);
const { client } = await connectClient(work);
try {
  let ids = [];
  await check('test_runs_list lists the four fixture runs newest first', async () => {
    const result = await client.callTool({ name: 'test_runs_list', arguments: {} });
    const lines = unfenced(toolText(result)).split('\n');
    assert.equal(lines.length, 4, toolText(result));
    ids = lines.map((line) => line.split(' ')[0]);
    assert.match(lines[0], /-recorded-frames passed 1\/1 1500ms Recorded frames$/);
    assert.match(lines[1], / failed 1\/1 /);
    assert.match(toolText(result), /4 shown · folder /);
  });

  await check('test_run_get shows a passed step short and the failed step in full', async () => {
    const failedId = ids[2];
    const result = await client.callTool({ name: 'test_run_get', arguments: { id: failedId } });
    const data = JSON.parse(unfenced(toolText(result)));
    assert.equal(data.status, 'failed');
    assert.deepEqual(Object.keys(data.steps[0]).sort(), ['actions', 'durationMs', 'index', 'name', 'requests', 'screenshots', 'status', 'url']);
    assert.equal(data.steps[1].failedAssertion.actual, 'Denied');
    assert.equal(data.steps[1].actions[1].point.x, 640);
    assert.equal(data.steps[1].evidence.network.lines, undefined);
    assert.ok(!JSON.stringify(data).includes('hunter2pass'), 'the typed secret is masked');
    const verbose = JSON.parse(unfenced(toolText(await client.callTool({ name: 'test_run_get', arguments: { id: failedId, verbose: true } }))));
    assert.equal(verbose.steps[0].evidence.title, 'Fixture page');
  });

  await check('includeScreenshot returns the failed step\'s PNG', async () => {
    const result = await client.callTool({ name: 'test_run_get', arguments: { id: ids[2], includeScreenshot: true } });
    assert.equal(JSON.parse(unfenced(result.content[0].text)).screenshot, '04-step2-failure.png');
    assert.equal(result.content[1].type, 'image');
    assert.equal(result.content[1].mimeType, 'image/png');
    assert.ok(Buffer.from(result.content[1].data, 'base64').subarray(1, 4).equals(Buffer.from('PNG')));
  });

  await check('a run resource reads fenced, and ../x is refused', async () => {
    const read = await client.readResource({ uri: `orvane://test-runs/${ids[0]}` });
    assert.match(read.contents[0].text, /a test run report \(names, errors and evidence come from scripts and pages\)/);
    assert.equal(JSON.parse(unfenced(read.contents[0].text)).video.frames.length, 40);
    await assert.rejects(client.readResource({ uri: 'orvane://test-runs/../x' }), /unknown resource/);
    const refused = await client.callTool({ name: 'test_run_get', arguments: { id: '../x' } });
    assert.equal(refused.isError, true);
    assert.match(toolText(refused), /^not a test run id/);
  });
} finally {
  await client.close();
  await host.stop();
  work.remove();
}
finish();

// Recorded tests on the real desktop, on the page of 120 cards: a step's start and end with evidence
// and no screenshot, a step in "steps" mode against the screenshot tool in the same run, the video
// recorder's frame rate over 10 s, and how long a progress line takes to reach the SDK client.
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp \
//     scripts/with-xvfb node bench/mcp-actions/recorded_tests_bench.mjs [steps]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { median, serveCards, text, timed, withOrvane } from './common.mjs';

const steps = Number(process.argv[2] ?? 25);
const server = await serveCards();
const url = `${server.origin}/cards`;
const settings = { enabled: true, groups: { script: true, tests: true, evaluate: true } };

const unfenced = (body) =>
  body.match(/<<<UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>\n([\s\S]*)\n<<<END_UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>/)?.[1] ?? body;

// Runs a script; its answer's value. Progress lines go to `onprogress` with their arrival time.
async function runScript(client, tabId, code, onprogress) {
  const options = { timeout: 180000 };
  if (onprogress) options.onprogress = (p) => onprogress(p, Date.now());
  const result = await client.callTool({ name: 'run_script', arguments: { code, tabId, timeoutMs: 170000 } }, undefined, options);
  if (result.isError) throw new Error(text(result));
  const value = JSON.parse(unfenced(text(result)));
  if (!value.ok) throw new Error(JSON.stringify(value).slice(0, 500));
  return value;
}

// `steps` empty steps in a test recorded in `record` mode: each step's wall time inside the script,
// the first two left out as warm-up.
const stepTimes = (record) => `
  const times = [];
  await orvane.test('Steps ${record}', async () => {
    for (let i = 0; i < ${steps + 2}; i++) {
      const t0 = Date.now();
      await orvane.step('step ' + i, async () => {});
      times.push(Date.now() - t0);
    }
  }, {record: '${record}'});
  return times.slice(2);`;

const figures = await withOrvane(url, async (call, tabId, client, dataHome) => {
  const out = {};
  out.stepNoScreenshot = median((await runScript(client, tabId, stepTimes('off'))).result);
  out.stepStepsMode = median((await runScript(client, tabId, stepTimes('steps'))).result);
  const shots = [];
  for (let i = 0; i < steps + 2; i++) {
    const ms = await timed(() => call('screenshot', { tabId }));
    if (i >= 2) shots.push(ms);
  }
  out.screenshotTool = median(shots);

  // Progress: each step's name carries the script's clock when it was started.
  const delays = [];
  await runScript(client, tabId, `
    await orvane.test('Progress', async () => {
      for (let i = 0; i < ${steps}; i++) await orvane.step('at ' + Date.now(), async () => { await orvane.sleep(20); });
    }, {record: 'off'});`, (p, arrived) => {
    const at = /step \d+ «at (\d+)» started/.exec(p.message)?.[1];
    if (at) delays.push(arrived - Number(at));
  });
  out.progressDelay = median(delays);

  const video = await runScript(client, tabId, `
    await orvane.test('Video', async () => {
      await orvane.step('Watch', async () => { await orvane.sleep(10000); });
    }, {record: 'video'});
    return await orvane.evaluate({expression: '[innerWidth, innerHeight]'});`);
  const report = JSON.parse(readFileSync(join(dataHome, 'orvane', 'test-runs', video.testRuns[0].id, 'report.json'), 'utf8'));
  out.recorderFrames = report.video.frames.length;
  out.recorderMs = report.video.durationMs;
  out.recorderFps = (report.video.frames.length * 1000) / Math.max(1, report.video.durationMs);
  out.viewport = video.result;
  return out;
}, settings);
server.close();

const ms = (v) => `${v.toFixed(1)} ms`;
console.log(`step start and end, evidence, no screenshot: ${ms(figures.stepNoScreenshot)} (median of ${steps}; goal ≤ 25 ms)`);
console.log(`step in "steps" mode: ${ms(figures.stepStepsMode)}; screenshot tool in the same run: ${ms(figures.screenshotTool)}` +
  ` (goal: step ≤ screenshot + 40 ms)`);
console.log(`progress line to the SDK client: ${ms(figures.progressDelay)} (median; goal ≤ 100 ms)`);
console.log(`recorder: ${figures.recorderFrames} frames in ${figures.recorderMs} ms, ${figures.recorderFps.toFixed(2)} fps` +
  ` (viewport ${JSON.stringify(figures.viewport)}; goal ≥ 3 fps over 10 s on 1280×800)`);

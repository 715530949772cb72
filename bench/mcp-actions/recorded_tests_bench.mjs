// Recorded tests on the real desktop, on the page of 120 cards: a step's start and end with evidence
// and no screenshot, a step in "steps" mode against the screenshot tool in the same run, the video
// recorder's frame rate over 10 s, and how long a progress line takes to reach the SDK client.
//
// The recorder is measured on a 1280×800 tab: a browser panel opens at most 900×650, so the bench makes
// the window larger and expands the panel over the canvas with its own ⤢ button, as a user would
// (x_window.py: the window's size, a click, and where a colour is on the screen).
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_XVFB_SCREEN=2200x1300x24 ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop \
//     ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp scripts/with-xvfb node bench/mcp-actions/recorded_tests_bench.mjs [steps]
import { spawnSync } from 'node:child_process';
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

function xWindow(...args) {
  const done = spawnSync('python3', [join(import.meta.dirname, 'x_window.py'), ...args.map(String)], { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`x_window.py ${args.join(' ')}: ${done.stderr}`);
  return done.stdout.trim();
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The tab's viewport on the screen: a colour laid over it for a moment, found in the screen's pixels.
async function tabBox(client, tabId) {
  await runScript(client, tabId, `await orvane.evaluate({expression: "(() => { const d = document.createElement('div'); d.id = 'ovb-probe'; d.style.cssText = 'position:fixed;inset:0;background:rgb(1,254,3);z-index:2147483647'; document.documentElement.append(d); return 1; })()"});`);
  await pause(400);
  const [x, y, w, h] = xWindow('find', 1, 254, 3).split(' ').map(Number);
  await runScript(client, tabId, `await orvane.evaluate({expression: "document.getElementById('ovb-probe').remove()"});`);
  return { x, y, w, h };
}
const viewportOf = async (client, tabId) => (await runScript(client, tabId, 'return await orvane.evaluate({expression: "[innerWidth, innerHeight]"});')).result;

// Clicks the panel's ⤢ (or ⤡) button: third from the right of the 36 px header above the page
// (26 px buttons, 2 px apart, 6 px from the edge), then waits for the viewport to change.
async function toggleExpand(client, tabId) {
  const before = JSON.stringify(await viewportOf(client, tabId));
  const box = await tabBox(client, tabId);
  for (const above of [69, 75, 63]) {
    xWindow('click', box.x + box.w - 75, box.y - above);
    for (let i = 0; i < 20; i++) {
      await pause(100);
      let now = JSON.stringify(await viewportOf(client, tabId));
      if (now === before) continue;
      // The panel grows in steps and the tab follows it: wait until its size holds.
      for (let last = ''; now !== last; await pause(400)) [last, now] = [now, JSON.stringify(await viewportOf(client, tabId))];
      return;
    }
  }
  throw new Error(`the panel's expand button was not found above the tab at ${JSON.stringify(box)}`);
}

// Sizes the window so that the expanded panel's tab is width × height.
async function sizeTab(client, tabId, width, height) {
  let window = [1900, 1200];
  xWindow('resize', 'Orvane', ...window);
  await pause(800);
  // A fresh data folder opens with the what's-new notice over the canvas, which hides the tab.
  xWindow('key', 600, 400, 'Escape');
  await pause(800);
  await toggleExpand(client, tabId);
  for (let round = 0; round < 3; round++) {
    const [w, h] = await viewportOf(client, tabId);
    if (w === width && h === height) return;
    window = [window[0] + width - w, window[1] + height - h];
    xWindow('resize', 'Orvane', ...window);
    await pause(800);
    await toggleExpand(client, tabId);  // back to its own box
    await toggleExpand(client, tabId);  // over the new canvas
  }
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

  await sizeTab(client, tabId, 1280, 800);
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
  // The recording's own size, from its PNG header: what each frame costs the recorder.
  const apng = readFileSync(join(dataHome, 'orvane', 'test-runs', video.testRuns[0].id, report.video.file));
  out.frameSize = [apng.readUInt32BE(16), apng.readUInt32BE(20)];
  return out;
}, settings);
server.close();

const ms = (v) => `${v.toFixed(1)} ms`;
console.log(`step start and end, evidence, no screenshot: ${ms(figures.stepNoScreenshot)} (median of ${steps}; goal ≤ 25 ms)`);
console.log(`step in "steps" mode: ${ms(figures.stepStepsMode)}; screenshot tool in the same run: ${ms(figures.screenshotTool)}` +
  ` (goal: step ≤ screenshot + 40 ms)`);
console.log(`progress line to the SDK client: ${ms(figures.progressDelay)} (median; goal ≤ 100 ms)`);
console.log(`recorder: ${figures.recorderFrames} frames in ${figures.recorderMs} ms, ${figures.recorderFps.toFixed(2)} fps` +
  ` (viewport ${JSON.stringify(figures.viewport)}, frames ${figures.frameSize.join('×')} px; goal ≥ 3 fps over 10 s on 1280×800)`);

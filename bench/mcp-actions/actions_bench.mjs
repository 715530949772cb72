// Page actions through MCP, timed as a coding agent sees them (the SDK client's round trip): a click by
// ref that does not navigate (orvane-mcp waits for its settle), typing 20 characters into a field and a
// viewport screenshot, on a page of 120 cards. The same three steps run through @playwright/mcp and
// chrome-devtools-mcp on Debian's chromium when those are installed here, for the ratios.
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp \
//     scripts/with-xvfb node bench/mcp-actions/actions_bench.mjs [rounds]
import { median, serveCards, text, timed, withChromeDevtoolsMcp, withOrvane, withPlaywrightMcp } from './common.mjs';

const rounds = Number(process.argv[2] ?? 25);
const typed = 'twenty characters ok';  // 20 characters
const server = await serveCards();
const url = `${server.origin}/cards`;

// Runs the three steps `rounds` times after two warm-up rounds: medians in ms.
async function measure(steps) {
  const out = { click: [], type: [], screenshot: [] };
  for (let round = 0; round < rounds + 2; round++) {
    const i = round % 120;
    for (const name of Object.keys(out)) {
      const ms = await timed(() => steps[name](i));
      if (round >= 2) out[name].push(ms);
    }
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, median(v)]));
}

// The refs of the buttons and the Qty fields from one snapshot text, by card number.
function refsFrom(snapshot, pattern) {
  const buttons = new Map();
  const fields = [];
  for (const line of snapshot.split('\n')) {
    const m = pattern.exec(line);
    if (!m) continue;
    if (m.groups.role === 'button') buttons.set(Number(m.groups.card), m.groups.ref);
    if (m.groups.role === 'textbox') fields.push(m.groups.ref);
  }
  return { buttons, fields };
}

const results = {};

// ---- Orvane: the desktop under this display, through orvane-mcp ----
results.orvane = await withOrvane(url, async (call, tabId) => {
  const tree = text(await call('snapshot', { tabId, interactive: true, maxChars: 200000 }));
  const refs = refsFrom(tree, /- (?<role>button|textbox) "(?:Add card (?<card>\d+)|Qty)" \[ref=(?<ref>e\d+)\]/);
  return measure({
    click: (i) => call('click', { tabId, ref: refs.buttons.get(i) }),
    type: (i) => call('type', { tabId, ref: refs.fields[i], text: typed }),
    screenshot: () => call('screenshot', { tabId }),
  });
});

// ---- The other servers, each with its own headless chromium ----
results['@playwright/mcp'] = await withPlaywrightMcp(async (call) => {
  await call('browser_navigate', { url });
  const refs = refsFrom(text(await call('browser_snapshot', {})),
    /- (?<role>button|textbox) "(?:Add card (?<card>\d+)|Qty)" \[ref=(?<ref>[^\]]+)\]/);
  return measure({
    click: (i) => call('browser_click', { target: refs.buttons.get(i), element: `Add card ${i}` }),
    type: (i) => call('browser_type', { target: refs.fields[i], element: 'Qty', text: typed }),
    screenshot: () => call('browser_take_screenshot', { type: 'png' }),
  });
});
results['chrome-devtools-mcp'] = await withChromeDevtoolsMcp(async (call, pageId) => {
  await call('navigate_page', { pageId, type: 'url', url });
  const refs = refsFrom(text(await call('take_snapshot', { pageId })),
    /uid=(?<ref>\S+) (?<role>button|textbox) "(?:Add card (?<card>\d+)|Qty)"/);
  return measure({
    click: (i) => call('click', { pageId, uid: refs.buttons.get(i) }),
    type: (i) => call('fill', { pageId, uid: refs.fields[i], value: typed }),
    screenshot: () => call('take_screenshot', { pageId }),
  });
});
server.close();

console.log(`medians of ${rounds} rounds, ms (120-card page; orvane: WebKitGTK under Xvfb, others: headless chromium)`);
console.log(['server', 'click', 'type 20', 'screenshot'].join('\t'));
for (const [name, r] of Object.entries(results)) {
  if (!r) { console.log(`${name}\tnot installed here`); continue; }
  if (r.error) { console.log(`${name}\terror: ${r.error}`); continue; }
  console.log([name, r.click.toFixed(1), r.type.toFixed(1), r.screenshot.toFixed(1)].join('\t'));
}
const base = results.orvane;
for (const [name, r] of Object.entries(results)) {
  if (name === 'orvane' || !r || r.error) continue;
  console.log(`orvane / ${name}\t${(base.click / r.click).toFixed(2)}\t${(base.type / r.type).toFixed(2)}\t${(base.screenshot / r.screenshot).toFixed(2)}`);
}

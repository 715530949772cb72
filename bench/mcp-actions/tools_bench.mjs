// The reading tools through MCP, timed as a coding agent sees them (the SDK client's round trip), on a
// page of 120 cards served from 127.0.0.1: a whole-page snapshot (with its size in characters),
// list_tabs, find, and navigate to a local page until it has settled. The same steps run through
// @playwright/mcp and chrome-devtools-mcp on Debian's chromium when those are installed here.
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp \
//     scripts/with-xvfb node bench/mcp-actions/tools_bench.mjs [rounds]
import { median, serveCards, text, timed, withChromeDevtoolsMcp, withOrvane, withPlaywrightMcp } from './common.mjs';

const rounds = Number(process.argv[2] ?? 25);
const server = await serveCards();
const cards = `${server.origin}/cards`;

// Runs each step `rounds` times after two warm-up rounds; medians in ms, and the snapshot's length.
async function measure(steps) {
  const out = Object.fromEntries(Object.keys(steps).map((k) => [k, []]));
  let chars = 0;
  for (let round = 0; round < rounds + 2; round++) {
    for (const [name, step] of Object.entries(steps)) {
      let result;
      const ms = await timed(async () => (result = await step(round)));
      if (name === 'snapshot') chars = text(result).length;
      if (round >= 2) out[name].push(ms);
    }
  }
  return { ...Object.fromEntries(Object.entries(out).map(([k, v]) => [k, median(v)])), chars };
}

// Navigation to a small local page until it has settled, each round from the cards page again (the
// way back is not timed).
async function navigation(go) {
  const times = [];
  for (let i = 0; i < rounds + 2; i++) {
    const ms = await timed(() => go(`${server.origin}/card/${i}`));
    if (i >= 2) times.push(ms);
    await go(cards);
  }
  return median(times);
}

const results = {};
results.orvane = await withOrvane(cards, async (call, tabId) => ({
  ...(await measure({
    snapshot: () => call('snapshot', { tabId, compact: false, maxChars: 200000 }),
    list_tabs: () => call('list_tabs', {}),
    find: (i) => call('find', { tabId, role: 'button', name: `Add card ${i % 120}`, exact: true }),
  })),
  navigate: await navigation((url) => call('navigate', { tabId, url })),
}));

// Neither has a search tool: the nearest is a lookup evaluated in the page.
const lookup = (i) => `() => [...document.querySelectorAll('button')].filter((b) => b.textContent === 'Add card ${i % 120}').length`;
results['@playwright/mcp'] = await withPlaywrightMcp(async (call) => {
  await call('browser_navigate', { url: cards });
  return {
    ...(await measure({
      snapshot: () => call('browser_snapshot', {}),
      list_tabs: () => call('browser_tabs', { action: 'list' }),
      find: (i) => call('browser_evaluate', { function: lookup(i) }),
    })),
    navigate: await navigation((url) => call('browser_navigate', { url })),
  };
});
results['chrome-devtools-mcp'] = await withChromeDevtoolsMcp(async (call, pageId) => {
  await call('navigate_page', { pageId, type: 'url', url: cards });
  return {
    ...(await measure({
      snapshot: () => call('take_snapshot', { pageId }),
      list_tabs: () => call('list_pages', {}),
      find: (i) => call('evaluate_script', { pageId, function: lookup(i) }),
    })),
    navigate: await navigation((url) => call('navigate_page', { pageId, type: 'url', url })),
  };
});
server.close();

console.log(`medians of ${rounds} rounds, ms (120-card page; orvane: WebKitGTK under Xvfb, others: headless chromium)`);
console.log(['server', 'snapshot', 'chars', 'list_tabs', 'find', 'navigate'].join('\t'));
for (const [name, r] of Object.entries(results)) {
  if (!r) { console.log(`${name}\tnot installed here`); continue; }
  if (r.error) { console.log(`${name}\terror: ${r.error}`); continue; }
  console.log([name, r.snapshot.toFixed(1), r.chars, r.list_tabs.toFixed(1), r.find.toFixed(1), r.navigate.toFixed(1)].join('\t'));
}
const base = results.orvane;
for (const [name, r] of Object.entries(results)) {
  if (name === 'orvane' || !r || r.error) continue;
  console.log(`orvane / ${name}\tsnapshot ${(base.snapshot / r.snapshot).toFixed(2)}, chars ${(base.chars / r.chars).toFixed(2)}, ` +
    `navigate ${(base.navigate / r.navigate).toFixed(2)}`);
}

// Opening a page as a coding agent sees it (the SDK client's round trip), on a small card page served
// from 127.0.0.1: Orvane's open_tab in a fresh desktop (the first tab, whose web process starts with
// it) and five more tabs in the same desktop, beside the first navigate of @playwright/mcp and
// chrome-devtools-mcp, each also fresh, on Debian's chromium when those are installed here. Every
// round starts everything anew; medians over the rounds (the later tabs: of each round's median).
//
// Usage (once: npm install --prefix bench/mcp-actions):
//   ORVANE_DESKTOP_BIN=build/apps/desktop/orvane-desktop ORVANE_MCP_BIN=build/libs/orvane-mcp/orvane-mcp \
//     scripts/with-xvfb node bench/mcp-actions/open_tab_bench.mjs [rounds, default 3]
import { median, serveCards, text, timed, withChromeDevtoolsMcp, withOrvane, withPlaywrightMcp } from './common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const laterTabs = 5;
const server = await serveCards();
const url = (i) => `${server.origin}/card/${i}`;

const out = { first: [], later: [], playwright: [], devtools: [] };
const errors = {};
for (let round = 0; round < rounds; round++) {
  await withOrvane(url(round), async (call, _tabId, _client, _dataHome, openedMs) => {
    out.first.push(openedMs);
    const times = [];
    for (let i = 0; i < laterTabs; i++) {
      let loaded;
      times.push(await timed(async () => {
        const result = await call('open_tab', { url: url(100 + round * laterTabs + i) });
        loaded = JSON.parse(text(result)).loaded;
        return result;
      }));
      if (loaded !== true) throw new Error(`tab ${i + 2} did not report loaded: ${loaded}`);
    }
    out.later.push(median(times));
  });
  const pw = await withPlaywrightMcp((call) => timed(() => call('browser_navigate', { url: url(200 + round) })));
  if (typeof pw === 'number') out.playwright.push(pw); else if (pw) errors.playwright = pw.error;
  const cd = await withChromeDevtoolsMcp((call, pageId) =>
    timed(() => call('navigate_page', { pageId, type: 'url', url: url(300 + round) })));
  if (typeof cd === 'number') out.devtools.push(cd); else if (cd) errors.devtools = cd.error;
}
server.close();

const show = (xs) => (xs.length ? `${median(xs).toFixed(0)} ms  (rounds: ${xs.map((x) => x.toFixed(0)).join(', ')})` : 'not installed here');
console.log(`medians of ${rounds} rounds (orvane: WebKitGTK under Xvfb, others: headless chromium)`);
console.log(`orvane open_tab, first tab of a fresh desktop   ${show(out.first)}`);
console.log(`orvane open_tab, tabs 2 to ${laterTabs + 1}                  ${show(out.later)}`);
console.log(`@playwright/mcp first browser_navigate          ${errors.playwright ? `error: ${errors.playwright}` : show(out.playwright)}`);
console.log(`chrome-devtools-mcp first navigate_page         ${errors.devtools ? `error: ${errors.devtools}` : show(out.devtools)}`);
const peers = [out.playwright, out.devtools].filter((xs) => xs.length).map(median);
if (peers.length) {
  const faster = Math.min(...peers);
  console.log(`orvane / faster peer's first navigate: first tab ${(median(out.first) / faster).toFixed(2)}, ` +
    `tabs 2 to ${laterTabs + 1} ${(median(out.later) / faster).toFixed(2)}`);
}

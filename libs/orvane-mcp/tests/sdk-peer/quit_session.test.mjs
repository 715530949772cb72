// A tab opened a moment before the quit is in the window's saved session: the next start shows it
// again, so what was kept for it (its typed secrets) goes on with it. End to end on the real
// orvane-desktop: an agent's open_tab of a page that takes its time, then the quit (SIGTERM, as the
// end of a session sends it) a few hundred milliseconds later, before the page has loaded; the next
// start of the same data folder lists the tab. ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';

import {
  check, finish, makeWorkDir, serveLoopback, startDesktop, toolCalls, toolText as text, unfenced as fenced, writeSettings,
} from './harness.mjs';

if (!process.env.ORVANE_DESKTOP_BIN || !process.env.DISPLAY) {
  console.log('skipped: ORVANE_DESKTOP_BIN and a display are needed (ctest sets them)');
  process.exit(77);
}

// A page's first request is answered after 3 s (the quit comes first); later ones at once.
const asked = new Set();
const { server, origin } = await serveLoopback((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  const answer = () => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(`<!doctype html><title>Page ${path.slice(1)}</title><p>${path}</p>`);
  };
  if (asked.has(path)) answer();
  else setTimeout(answer, 3000);
  asked.add(path);
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const value = (result) => JSON.parse(fenced(text(result)));

// The addresses of the browser tabs the window has, as an agent lists them.
const listed = async (call) => {
  const result = await call('list_tabs', {});
  assert.equal(result.isError ?? false, false, text(result));
  const tabs = value(result);
  return (Array.isArray(tabs) ? tabs : tabs.tabs ?? []).map((t) => t.url);
};

for (const delay of [500, 250, 100]) {
  await check(`a tab opened ${delay} ms before the quit is back at the next start`, async () => {
    const work = makeWorkDir();
    writeSettings(work, { enabled: true, scope: 'browser', groups: {} });
    const url = `${origin}/tab-${delay}`;
    try {
      let desktop = startDesktop(work);
      try {
        const agent = await desktop.ready();
        const { call } = toolCalls(agent, 60000);
        // Not awaited: the panel is on the canvas at once, its page comes after the quit.
        call('open_tab', { url }).catch(() => {});
        await sleep(delay);
      } finally {
        const end = await desktop.stop();
        assert.equal(end.code, 0, `the desktop ended with ${JSON.stringify(end)}`);
      }
      // The next start shows the welcome guide over the window, and closing it offers the tour; the
      // tab opens once nothing covers it: the user presses Escape until they are gone.
      desktop = startDesktop(work);
      try {
        const agent = await desktop.ready();
        const { call } = toolCalls(agent, 60000);
        let pressed = 0;
        let urls = [];
        await desktop.waitUntil(async () => {
          urls = await listed(call);
          if (urls.includes(url)) return true;
          if (Date.now() - pressed >= 500 && desktop.pressKey('Escape')) pressed = Date.now();
          return false;
        }, 30000, 'the tab is not back').catch((e) => {
          throw new Error(`listed ${JSON.stringify(urls)}\n${e.message.slice(0, 300)}`);
        });
        await agent.client.close();
      } finally {
        await desktop.stop();
      }
    } finally {
      work.remove();
    }
  });
}

server.close();
finish();

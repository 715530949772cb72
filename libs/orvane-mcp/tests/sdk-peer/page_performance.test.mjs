// page_performance through orvane-mcp, as a coding agent calls it: a loopback page measured in a
// WebKitGTK tab of the test host, loaded twice (the second load answers slower), reported and compared.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';

import {
  check, connectClient, finish, makeWorkDir, serveLoopback, startHost, toolText as text, withTimeout, writeSettings,
} from './harness.mjs';

if (!process.env.DISPLAY) {
  console.log('skipped: a display is needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

// The page answers at once the first time and 400 ms late afterwards.
let pageLoads = 0;
const { server, origin } = await serveLoopback((req, res) => {
  if (req.url.startsWith('/shop')) {
    pageLoads += 1;
    const send = () => {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><html><head><title>Shop</title><script src="/app.js"></script></head>' +
        '<body><h1>Products</h1><p>A mug, a cup and a plate.</p><img src="/hero.svg" width="200" height="100"></body></html>');
    };
    setTimeout(send, pageLoads === 1 ? 0 : 400);
  } else if (req.url === '/app.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end('window.ready = true;');
  } else if (req.url === '/hero.svg') {
    res.writeHead(200, { 'content-type': 'image/svg+xml' });
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" fill="teal"/></svg>');
  } else {
    res.writeHead(404).end();
  }
});
const page = `${origin}/shop`;

const work = makeWorkDir();
writeSettings(work, { enabled: true });
const host = await startHost(work, ['--tabs']);
let agent;

// Asks until the report's text matches: the page library's numbers arrive as the page loads.
async function reportMatching(args, pattern) {
  let last = '';
  for (let i = 0; i < 100; i += 1) {
    const result = await withTimeout(agent.client.callTool({ name: 'page_performance', arguments: args }), 20000,
      'no answer to page_performance');
    last = text(result);
    assert.equal(result.isError ?? false, false, last);
    if (pattern.test(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no report matched ${pattern}:\n${last}`);
}

try {
  await check('the host with tabs starts and opens a shared tab on the loopback page', async () => {
    assert.match(host.first, /^ready /, host.log());
    agent = await connectClient(work);
    assert.equal(await host.command(`open t1 ${page}`), 'opened t1', host.log());
  });

  const escaped = page.replaceAll('.', '\\.');
  // A time as the report writes it ("182 ms", "1.05 s") and a rating: a slow (sanitizer) build may be slow.
  const time = '(?:\\d+ ms|\\d+\\.\\d\\d s)';
  const rated = `${time} (?:good|needs-improvement|poor)`;
  let firstNav = 0;
  let secondNav = 0;
  await check('the first load is reported with WebKit\'s unsupported metrics said so', async () => {
    const first = await reportMatching({ tabId: 't1' },
      new RegExp(`· navigate · loaded · ${escaped}\\nvitals: TTFB ${rated} · FCP ${rated}`));
    firstNav = Number(first.match(/navId (\d+) · seq \d+ · navigate · loaded/)[1]);
    assert.match(first, new RegExp(`\\nvitals: TTFB ${rated} · FCP ${rated} · LCP unsupported · CLS unsupported · INP unsupported\\n`));
    assert.match(first, new RegExp(`\\nnavigation: .*load ${time} · document \\d+ B transferred \\(\\d+ B decoded\\)`));
    assert.match(first, /\nlong tasks: unsupported\n/);
    assert.match(first, /\nresources: 2 · \d+ B transferred · \d+ B decoded · /);
    assert.match(first, /\nmemory: unsupported\n/);
    assert.doesNotMatch(first, /previous loads/);
    assert.match(first, /unsupported = this engine \(WebKit\) cannot measure it/);
  });

  await check('a slower second load is compared with the first: TTFB worse', async () => {
    const reloaded = await withTimeout(agent.client.callTool({ name: 'reload', arguments: { tabId: 't1' } }), 20000, 'reload');
    assert.equal(reloaded.isError ?? false, false, text(reloaded));
    const second = await reportMatching({ tabId: 't1' }, new RegExp(`· reload · loaded · ${escaped}\\nvitals: TTFB ${rated} · FCP ${rated}`));
    secondNav = Number(second.match(/navId (\d+) · seq \d+ · reload/)[1]);
    assert.ok(secondNav > firstNav, `navIds ${firstNav} then ${secondNav}`);
    assert.match(second, new RegExp(`\\n\\nprevious loads of ${escaped} \\(newest first\\):\\n` +
      `- \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC navigate navId ${firstNav} TTFB ${rated} · FCP ${rated} · ` +
      `load ${time} · [\\d.]+ k?B\\n`));
    // Only TTFB is the server's doing; a loaded machine can paint the first load later than the second.
    assert.match(second, new RegExp(`\\ncompared with previous loads: TTFB ${time} vs median ${time} of 1: worse · ` +
      `FCP ${time} vs median ${time} of 1: (better|worse|same)\\n`));
    assert.match(second, new RegExp(`documents measured in this tab \\(navId: url, newest first\\): ${secondNav}: ${escaped} · ${firstNav}: ${escaped}`));
  });

  await check('navId and url choose the load; the first load compares better against the later one', async () => {
    const byNav = await reportMatching({ tabId: 't1', navId: firstNav, history: 1 }, new RegExp(`navId ${firstNav} `));
    assert.match(byNav, new RegExp(`compared with previous loads: TTFB ${time} vs median ${time} of 1: better`));
    const byUrl = await reportMatching({ tabId: 't1', url: `${page}?utm=1#x`, history: 0 }, new RegExp(`navId ${secondNav} `));
    assert.doesNotMatch(byUrl, /previous loads|compared with/);
  });

  await check('devtools_show selects a captured request by its seq and opens its timing', async () => {
    const listed = await agent.client.callTool({ name: 'network_requests', arguments: { tabId: 't1' } });
    const seq = Number(text(listed).match(/\n(\d+) \S+ \/app\.js/)?.[1]);
    assert.ok(seq > 0, text(listed));
    const shown = await agent.client.callTool({ name: 'devtools_show', arguments: { tabId: 't1', requestId: String(seq) } });
    assert.equal(shown.isError ?? false, false, text(shown));
    assert.match(text(shown), new RegExp(`"detailTab":"timing","drawer":"open","request":\\{"id":"[^"]+","method":"GET","seq":${seq},`));
    const missing = await agent.client.callTool({ name: 'devtools_show', arguments: { tabId: 't1', requestId: 'nope' } });
    assert.equal(text(missing), "no such request in tab t1's DevTools log: use network_requests for its seq (or id={request id}) first");
  });

  await check('bad addresses and unknown navIds are refused with the report\'s sentences', async () => {
    const cases = [
      [{ tabId: 't1', url: 'about:blank' }, /^about:blank is not an http\(s\) page URL$/],
      [{ tabId: 't1', navId: 99 }, new RegExp(`^no performance record for navId 99 in tab t1 \\(navIds with one: (\\d+, )*${firstNav}, ${secondNav}\\)$`)],
    ];
    for (const [args, message] of cases) {
      const refused = await agent.client.callTool({ name: 'page_performance', arguments: args });
      assert.equal(refused.isError, true, text(refused));
      assert.match(text(refused), message);
    }
  });
} finally {
  await agent?.client.close().catch(() => {});
  await host.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();

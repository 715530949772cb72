// The media probe in Chromium: the suite's pages, served on two loopback origins (so a frame can be
// cross-origin), each with the probe as a script of every frame before the page's own; each page's
// check must give what expected.json says, as it does in WebKitGTK (probe_suite_webkit).
// Usage: node run-chromium.mjs <media_probe.js> <folder with clip.webm> <playwright-core folder>
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const [probePath, mediaDir, playwrightDir] = process.argv.slice(2);
const { chromium } = createRequire(resolve(playwrightDir, "package.json"))("playwright-core");
const probe = readFileSync(probePath, "utf8");
const expected = JSON.parse(readFileSync(join(here, "expected.json"), "utf8"));

const server = createServer((req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  try {
    if (path === "/media/clip.webm") {
      const body = readFileSync(join(mediaDir, "clip.webm"));
      res.writeHead(200, { "Content-Type": "video/webm", "Content-Length": body.length });
      return res.end(body);
    }
    const body = readFileSync(join(here, path.slice(1)));
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--autoplay-policy=no-user-gesture-required", "--no-sandbox", "--host-resolver-rules=MAP localhost 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
});
let failures = 0;
try {
  const only = process.env.PROBE_PAGE;
  for (const page of ["scoring.html", "shadow.html", "frames.html", "mini.html"].filter((p) => !only || p === only)) {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    await context.addInitScript({ content: probe });
    const tab = await context.newPage();
    if (process.env.PROBE_DEBUG) tab.on("console", (m) => console.log("console:", m.text())).on("crash", () => console.log("crashed")).on("pageerror", (e) => console.log("pageerror", e));
    try {
      await tab.goto(`${origin}/${page}`);
      await tab.evaluate(() => window.__start && window.__start());
      await tab.waitForFunction(() => window.__ready && window.__ready(), null, { timeout: 20000 });
      const got = await tab.evaluate(() => window.__check());
      assert.deepEqual(got, expected[page], page);
      if (page === "frames.html") {
        await tab.evaluate(() => window.__orvaneMedia.toggle());
        await tab.waitForFunction(() => window.__after().childPaused, null, { timeout: 10000 });
        assert.deepEqual(await tab.evaluate(() => window.__after()), expected["frames.html#after-toggle"]);
      }
      console.log(`ok ${page}`);
    } catch (err) {
      failures++;
      console.error(`FAILED ${page}: ${err.message}`);
    } finally {
      await context.close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
process.exit(failures === 0 ? 0 : 1);

// The media probe's refresh with 50 media elements in Chromium (goal: at most 2 ms): the time of one
// merged-state computation (the picking and scoring a debounced refresh runs), median of 200.
// Usage: node bench/probe_refresh_chromium.mjs [playwright-core folder]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const playwrightDir = resolve(process.argv[2] ?? join(root, "apps/desktop/ui/node_modules/playwright-core"));
const { chromium } = createRequire(join(playwrightDir, "package.json"))("playwright-core");
const probe = readFileSync(join(root, "apps/desktop/src/streaming/page/media_probe.js"), "utf8");

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"] });
const context = await browser.newContext();
await context.addInitScript({ content: probe });
const page = await context.newPage();
const media = Array.from({ length: 50 }, (_, i) => (i % 5 === 0 ? "<audio></audio>" : `<video style="width:${40 + i}px;height:30px"></video>`)).join("");
await page.setContent(`<!doctype html><title>fifty</title>${media}`);
const times = await page.evaluate(() => {
  const out = [];
  for (let i = 0; i < 200; i++) {
    const t0 = performance.now();
    window.__orvaneMedia.debug();
    out.push(performance.now() - t0);
  }
  return out.sort((a, b) => a - b);
});
console.log(`probe refresh, 50 media elements: median ${times[100].toFixed(3)} ms, p95 ${times[190].toFixed(3)} ms`);
await browser.close();

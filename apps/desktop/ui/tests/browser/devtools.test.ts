// The DevTools drawer of a browser panel over the fake backend: the Error Inbox, network, console and
// performance views, an agent's devtools_show, and "Copy as cURL", whose command real curl runs
// against a loopback echo server.
import { execFile } from "node:child_process";
import { createServer, type Server } from "node:http";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { en } from "../../src/i18n/en";
import { launch } from "./chromium";
import { openHarness } from "./harness";

const base = inject("baseUrl");
let browser: Browser;
let context: BrowserContext;
let page: Page;
let echo: Server;
let echoUrl = "";

// Answers every request with what it received, as JSON.
beforeAll(async () => {
  browser = await launch();
  echo = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body }));
    });
  });
  await new Promise<void>((ok) => echo.listen(0, "127.0.0.1", () => ok()));
  const address = echo.address();
  echoUrl = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
});
afterAll(async () => {
  await browser.close();
  await new Promise<void>((ok) => echo.close(() => ok()));
});
afterEach(async () => {
  await context.close();
});

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

// A core with developer mode on and one recorded tab "b1".
const fakeCore = `(o, echo) => {
  const settings = { enabled: true, scope: "shared", groups: { read: true, navigate: true, interact: true, network: true,
    console: true, screenshot: true, evaluate: false, passwordFields: false, script: false, tests: true },
    slowApiMs: 1500, compactTools: false, testRunsKeep: 50 };
  const status = { settings, listening: true, platformSupported: true, auditLogPath: "", connectCommand: "",
    clients: [], sharedTabs: ["b1"] };
  o.fake.handle("devmcp_status", status);
  o.fake.emit("devmcp:status", status);
  for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate",
    "browser_tab_close", "devtools_watch", "devtools_activity_clear", "devtools_errors_mark_seen"]) o.fake.handle(cmd, null);
  const vital = (value, rating) => ({ status: "measured", value, rating });
  const record = (id, navId, seq, ts, lcp) => ({ seq, navId, id, url: echo + "/shop", ts, phase: "loaded",
    vitals: { ttfb: vital(182, "good"), fcp: vital(1050, "good"), lcp: vital(lcp, lcp > 4000 ? "poor" : "good"),
      cls: { status: "unsupported" }, inp: { status: "pending" } },
    resources: { count: 3, transferBytes: 5200, byType: [{ initiatorType: "img", count: 2, transferBytes: 5000 }] } });
  o.fake.handle("devtools_network_list", { lastSeq: 20, requests: [
    { seq: 11, id: "req-post", navId: 2, method: "POST", url: echo + "/api/cart?item=7", status: 201, kind: "fetch",
      startTs: 1000, durationMs: 84, sizeBytes: 312, pending: false,
      requestHeaders: [["content-type", "application/json"], ["x-note", "it's mine"], [":authority", "shop.test"]],
      responseHeaders: [["content-type", "application/json"]],
      requestBodyPreview: '{"item":7,"note":"Bob\\'s cart"}', responseBodyPreview: '{"ok":true}',
      timing: { queueMs: 1, dnsMs: 0, connectMs: 2, ttfbMs: 60, downloadMs: 3 } },
    { seq: 12, id: "req-404", navId: 2, method: "GET", url: echo + "/logo.png", status: 404, kind: "image",
      startTs: 1100, durationMs: 9, pending: false, requestHeaders: [], responseHeaders: [] },
  ] });
  o.fake.handle("devtools_console_list", { lastSeq: 20, entries: [
    { seq: 13, navId: 2, level: "error", text: "cart failed", ts: 1200, pageUrl: echo + "/shop", count: 1 },
    { seq: 14, navId: 2, level: "error", text: "cart failed", ts: 1201, pageUrl: echo + "/shop", count: 1 },
    { seq: 15, navId: 2, level: "warn", text: "slow image", ts: 1300, pageUrl: echo + "/shop", count: 1 },
    { seq: 16, navId: 2, level: "log", text: "ready", ts: 1400, pageUrl: echo + "/shop", count: 1 },
  ] });
  o.fake.handle("devtools_navigations_list", [{ seq: 10, navId: 2, url: echo + "/shop", ts: 900, kind: "load" }]);
  o.fake.handle("devtools_perf_list", { lastSeq: 20, records: [record("d1", 1, 8, 500, 2400), record("d2", 2, 17, 900, 4600)] });
  o.fake.handle("devtools_perf_history", (a) => [
    { tabId: "b1", navId: 2, seq: 17, url: a.url, ts: 900, vitals: record("d2", 2, 17, 900, 4600).vitals, loadMs: 1900, transferBytes: 5200 },
    { tabId: "other", navId: 5, seq: 9, url: a.url, ts: 700, vitals: record("d9", 5, 9, 700, 2300).vitals, loadMs: 1500, transferBytes: 5100 },
  ]);
  o.fake.handle("devtools_errors_list", { tabId: "b1", nextSeq: 3, groups: [
    { id: "g-http", seq: 3, kind: "http", message: "POST /api/cart → 500", count: 4, firstTs: 1, lastTs: 2, pageUrl: echo + "/shop" },
  ] });
  o.store.spawnBrowserPanel(echo + "/shop", "b1");
}`;

async function openPanel() {
  ({ context, page } = await openHarness(browser, base, undefined, "/harness/"));
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  await inPage(fakeCore, echoUrl);
  return page.locator('[data-browser-tab="b1"]');
}

const run = (command: string) =>
  new Promise<string>((ok, fail) => execFile("sh", ["-c", command], (err, stdout, stderr) => (err ? fail(new Error(stderr || String(err))) : ok(stdout))));

describe("the DevTools drawer", () => {
  it("shows the Error Inbox, network, console and performance of the tab", async () => {
    const panel = await openPanel();
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    // Issues come first when there are some: with developer mode on, the Error Inbox's group.
    await drawer.getByText("POST /api/cart → 500").waitFor();
    expect(await drawer.locator(".orvane-devtools-issues li").count()).toBe(1);
    expect(await drawer.getByRole("tab", { name: /Issues/ }).getAttribute("aria-selected")).toBe("true");
    const calls = await inPage<{ cmd: string; args: Record<string, unknown> }[]>("(o) => o.fake.calls");
    expect(calls.find((c) => c.cmd === "devtools_watch")?.args).toEqual({ tabId: "b1", on: true });

    // Network: the requests with their status texts; the failed one counts on the tab.
    await drawer.getByRole("tab", { name: /Network/ }).click();
    expect(await drawer.getByRole("tab", { name: /Network/ }).textContent()).toBe(`${en["devtools.view.network"]}1`);
    await drawer.getByText("404 Not Found").waitFor();
    await drawer.getByText("201 Created").waitFor();
    expect(await drawer.getByText(/2 requests · 1 errors · 0 pending/).count()).toBe(1);

    // Console: two identical errors folded into one row, and the level filter.
    await drawer.getByRole("tab", { name: /Console/ }).click();
    const lines = drawer.locator(".orvane-devtools-lines li");
    await expect.poll(() => lines.count()).toBe(3);
    expect(await lines.first().textContent()).toBe("cart failed2");
    await drawer.locator('button[data-level="warn"]').click();
    await expect.poll(() => lines.allTextContents()).toEqual(["slow image"]);

    // Performance: the latest load's vitals, what the engine cannot measure, and the page's loads.
    await drawer.getByRole("tab", { name: /Performance/ }).click();
    expect(await drawer.getByRole("tab", { name: /Performance/ }).textContent()).toBe(`${en["devtools.view.performance"]}1`);
    expect(await drawer.locator('li[data-vital="lcp"]').textContent()).toBe("LCP4.60 s");
    expect(await drawer.locator('li[data-vital="cls"]').textContent()).toBe(`CLS${en["devtools.perf.unsupported"]}`);
    expect(await drawer.locator('li[data-vital="inp"]').textContent()).toBe(`INP${en["devtools.perf.pending"]}`);
    const loads = drawer.locator(".orvane-devtools-history tbody tr");
    await expect.poll(() => loads.count()).toBe(2);
    expect(await loads.nth(0).textContent()).toContain(en["devtools.perf.this_one"]);
    expect(await loads.nth(1).textContent()).toContain(en["devtools.perf.other_tab"]);

    // New activity from the core is merged in.
    await inPage(`(o) => o.fake.emit("devtools:activity", { tabId: "b1", entries: [
      { seq: 30, navId: 2, level: "error", text: "late failure", ts: 2000, pageUrl: "x", count: 1 }] })`);
    await drawer.getByRole("tab", { name: /Console/ }).click();
    await drawer.locator('button[data-level="all"]').click();
    await drawer.getByText("late failure").waitFor();

    // Closing stops the recording.
    await drawer.getByRole("button", { name: /Close developer tools/ }).click();
    await expect.poll(() => drawer.count()).toBe(0);
    const last = await inPage<{ cmd: string; args: Record<string, unknown> }>("(o) => o.fake.calls.filter((c) => c.cmd === 'devtools_watch').at(-1)");
    expect(last.args).toEqual({ tabId: "b1", on: false });
  });

  it("opens at an agent's request on the asked view and request, and closes again", async () => {
    const panel = await openPanel();
    await inPage(`(o) => o.fake.emit("devmcp:devtools-show", { tabId: "b1", close: false, view: "network", requestId: "req-post",
      detailTab: "timing", ts: 1 })`);
    const drawer = panel.locator("section.orvane-devtools");
    const detail = drawer.locator('[data-detail-for="req-post"]');
    await detail.waitFor();
    expect(await detail.getByRole("tab", { name: en["devtools.network.timing"] }).getAttribute("aria-selected")).toBe("true");
    await detail.getByText("Waiting (TTFB)").waitFor();
    await inPage(`(o) => o.fake.emit("devmcp:devtools-show", { tabId: "b1", close: true, ts: 2 })`);
    await expect.poll(() => drawer.count()).toBe(0);
    await inPage(`(o) => o.fake.emit("devmcp:devtools-show", { tabId: "b1", close: false, view: "performance", ts: 3 })`);
    await drawer.locator('li[data-vital="ttfb"]').waitFor();
  });

  it("copies a request as a cURL command that curl replays against the same server", async () => {
    const panel = await openPanel();
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    await drawer.getByRole("tab", { name: /Network/ }).click();
    await drawer.locator('tr[data-request-id="req-post"]').click();
    await drawer.getByRole("button", { name: en["devtools.network.copy_curl"] }).click();
    await drawer.getByText(en["devtools.copied"]).waitFor();
    const command = await page.evaluate(() => navigator.clipboard.readText());
    expect(command.split(" \\\n  ")[0]).toBe(`curl '${echoUrl}/api/cart?item=7'`);
    const received = JSON.parse(await run(`${command} --silent --show-error`));
    expect(received.method).toBe("POST");
    expect(received.url).toBe("/api/cart?item=7");
    expect(received.headers["content-type"]).toBe("application/json");
    expect(received.headers["x-note"]).toBe("it's mine");
    expect(received.headers[":authority"]).toBeUndefined();
    expect(received.body).toBe(`{"item":7,"note":"Bob's cart"}`);
  });
});

// The DevTools drawer of a browser panel over the fake backend: the Error Inbox, network, console and
// performance views, an agent's devtools_show, and "Copy as cURL", whose command real curl runs
// against a loopback echo server.
import { execFile } from "node:child_process";
import { createServer, type Server } from "node:http";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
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
  o.fake.handle("devtools_errors_summary", { tabs: [{ tabId: "b1", total: 4, unseen: 2 }] });
  o.fake.handle("devmcp_status", status);
  o.fake.emit("devmcp:status", status);
  for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate",
    "browser_tab_close", "devtools_watch", "devtools_activity_clear", "devtools_errors_mark_seen", "devtools_errors_clear"]) o.fake.handle(cmd, null);
  const vital = (value, rating) => ({ status: "measured", value, rating });
  const record = (id, navId, seq, ts, lcp) => ({ seq, navId, id, url: echo + "/shop", ts, phase: "loaded",
    vitals: { ttfb: vital(182, "good"), fcp: vital(1050, "good"), lcp: vital(lcp, lcp > 4000 ? "poor" : "good"),
      cls: { status: "unsupported" }, inp: { status: "pending" } },
    resources: { count: 3, transferBytes: 5200, byType: [{ initiatorType: "img", count: 2, transferBytes: 5000 }] } });
  o.fake.handle("devtools_network_list", { lastSeq: 20, requests: [
    { seq: 4, id: "req-old", navId: 1, method: "GET", url: echo + "/old", status: 200, kind: "document",
      startTs: 400, durationMs: 20, pending: false, requestHeaders: [], responseHeaders: [] },
    { seq: 11, id: "req-post", navId: 2, method: "POST", url: echo + "/api/cart?item=7", status: 201, kind: "fetch",
      startTs: 1000, durationMs: 84, sizeBytes: 312, pending: false,
      requestHeaders: [["content-type", "application/json"], ["x-note", "it's mine"], [":authority", "shop.test"]],
      responseHeaders: [["content-type", "application/json"]],
      requestBodyPreview: '{"item":7,"note":"Bob\\'s cart"}', responseBodyPreview: '{"ok":true}',
      timing: { queueMs: 1, dnsMs: 0, connectMs: 2, ttfbMs: 60, downloadMs: 3 },
      serverTiming: [{ name: "db", dur: 41.5, desc: "cart query" }, { name: "cache" }] },
    { seq: 12, id: "req-404", navId: 2, method: "GET", url: echo + "/logo.png", status: 404, kind: "image",
      startTs: 1100, durationMs: 9, pending: false, requestHeaders: [], responseHeaders: [] },
  ] });
  o.fake.handle("devtools_console_list", { lastSeq: 20, entries: [
    { seq: 13, navId: 2, level: "error", text: "cart failed", ts: 1200, pageUrl: echo + "/shop", count: 1 },
    { seq: 14, navId: 2, level: "error", text: "cart failed", ts: 1201, pageUrl: echo + "/shop", count: 1 },
    { seq: 15, navId: 2, level: "warn", text: "slow image", ts: 1300, pageUrl: echo + "/shop", count: 1 },
    { seq: 16, navId: 2, level: "log", text: "ready", ts: 1400, pageUrl: echo + "/shop", count: 1 },
  ] });
  o.fake.handle("devtools_navigations_list", [{ seq: 3, navId: 1, url: echo + "/old", ts: 390, kind: "load" },
    { seq: 5, navId: 5, url: echo + "/old", ts: 600, kind: "reload" }, { seq: 6, navId: 6, url: echo + "/old", ts: 700, kind: "reload" },
    { seq: 10, navId: 2, url: echo + "/shop", ts: 900, kind: "load" }]);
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
    expect(await drawer.locator(".orvane-devtools-issues > li").count()).toBe(1);
    expect(await drawer.getByRole("tab", { name: /Issues/ }).getAttribute("aria-selected")).toBe("true");
    const calls = await inPage<{ cmd: string; args: Record<string, unknown> }[]>("(o) => o.fake.calls");
    expect(calls.find((c) => c.cmd === "devtools_watch")?.args).toEqual({ tabId: "b1", on: true });

    // Network: the requests with their status texts; the failed one counts on the tab.
    await drawer.getByRole("tab", { name: /Network/ }).click();
    expect(await drawer.getByRole("tab", { name: /Network/ }).textContent()).toBe(`${en["devtools.view.network"]}1`);
    await drawer.getByText("404 Not Found").waitFor();
    await drawer.getByText("201 Created").waitFor();
    expect(await drawer.getByText(/3 requests · 1 errors · 0 slow · 0 pending/).count()).toBe(1);

    // Console: two identical errors folded into one row, and the level filter.
    await drawer.getByRole("tab", { name: /Console/ }).click();
    const lines = drawer.locator(".orvane-devtools-lines li[data-seq]");
    await expect.poll(() => lines.count()).toBe(3);
    expect(await lines.first().textContent()).toBe(`cart failed2${en["devtools.ask"]}`);
    await drawer.locator('button[data-level="warn"]').click();
    await expect.poll(() => lines.allTextContents()).toEqual([`slow image${en["devtools.ask"]}`]);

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
    await detail.getByText("db (cart query)").waitFor();
    await detail.getByText(en["devtools.network.server_timing"]).waitFor();
    await inPage(`(o) => o.fake.emit("devmcp:devtools-show", { tabId: "b1", close: true, ts: 2 })`);
    await expect.poll(() => drawer.count()).toBe(0);
    await inPage(`(o) => o.fake.emit("devmcp:devtools-show", { tabId: "b1", close: false, view: "performance", ts: 3 })`);
    await drawer.locator('li[data-vital="ttfb"]').waitFor();
  });

  it("shows the Error Inbox badge and popover, and copies or asks about the whole tab from the AI bar", async () => {
    const panel = await openPanel();
    await page.evaluate(() => window.addEventListener("orvane:submit-query", (e) =>
      ((window as any).__asked ??= []).push((e as CustomEvent<{ text: string; context?: string }>).detail)));
    const badge = panel.locator('[data-error-badge="b1"]');
    // Unseen errors first; opening the popover marks them seen and the badge falls back to the total.
    await expect.poll(() => badge.textContent()).toBe("2");
    expect(await badge.getAttribute("title")).toBe(en["errors.badge_tip"].replace("{n}", "2"));
    await badge.click();
    const popover = page.getByRole("dialog", { name: en["errors.title"] });
    await popover.getByText("POST /api/cart → 500").waitFor();
    await expect.poll(() => badge.textContent()).toBe("4");
    expect(await badge.getAttribute("title")).toBe(en["errors.badge_tip_seen"].replace("{n}", "4"));
    const calls = () => inPage<{ cmd: string; args: Record<string, unknown> }[]>("(o) => o.fake.calls");
    expect((await calls()).find((c) => c.cmd === "devtools_errors_mark_seen")?.args).toEqual({ tabId: "b1" });
    const box = await popover.boundingBox();
    expect(box!.height).toBe(Math.min(560, Math.max(240, Math.round((page.viewportSize()?.height ?? 0) * 0.7))));

    // A new error while it is open: the group is merged and the count stays seen.
    await inPage(`(o, echo) => o.fake.emit("devtools:errors", { tabId: "b1", total: 5, unseen: 1, latest:
      { id: "g-ex", seq: 9, kind: "exception", message: "TypeError: cart is null", count: 1, firstTs: 1, lastTs: 3, pageUrl: echo + "/shop",
        stack: "at pay (app.js:3:9)" } })`, echoUrl);
    await popover.getByText("TypeError: cart is null").waitFor();
    await expect.poll(() => badge.textContent()).toBe("5");
    expect(await popover.locator('button[data-filter="console"]').textContent()).toBe(`${en["errors.filter.console"]} 1`);
    await popover.locator('button[data-filter="api"]').click();
    await expect.poll(() => popover.locator(".orvane-issue").count()).toBe(1);
    await popover.locator('button[data-filter="all"]').click();
    await popover.getByRole("button", { name: en["errors.copy_all"] }).click();
    const all = await page.evaluate(() => navigator.clipboard.readText());
    expect(all.startsWith("## 2 errors\n\n---\n\n### Uncaught exception: TypeError: cart is null")).toBe(true);
    expect(all).toContain('- `error_detail({"tabId":"b1","id":"g-http"})`');
    await popover.getByRole("button", { name: en["errors.clear"] }).click();
    await expect.poll(() => badge.count()).toBe(0);
    await popover.getByText(en["errors.empty"]).waitFor();  // still open until closed
    expect((await calls()).some((c) => c.cmd === "devtools_errors_clear")).toBe(true);

    // The AI bar: the tab is shared, so its id shows and reports name the tools agents can call.
    await page.keyboard.press("Escape");
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const bar = panel.locator(".orvane-devtools-ai");
    await bar.getByText(en["devtools.ai.shared"]).waitFor();
    expect(await bar.locator("code").textContent()).toBe("b1");
    await bar.getByRole("button", { name: en["devtools.ai.copy_summary"] }).click();
    await panel.getByText(en["devtools.ai.summary_copied"]).waitFor();
    const summary = await page.evaluate(() => navigator.clipboard.readText());
    expect(summary.split("\n")[0]).toBe(en["devtools.summary.question"]);
    expect(summary).toContain("- GET " + echoUrl + "/logo.png → 404 Not Found · 9 ms");
    expect(summary).toContain("- [error] cart failed");
    expect(summary).toContain('- `page_performance({"tabId":"b1"})`');
    await bar.getByRole("button", { name: en["devtools.ai.ask"] }).click();
    // The chat gets the short question to show, and the report as context, not as the question.
    const asked = await page.evaluate(() => (window as any).__asked as { text: string; context?: string }[]);
    expect(asked).toEqual([{ text: en["devtools.summary.question"], context: summary.slice(summary.indexOf("\n\n") + 2).trim() }]);
    expect(asked[0]!.context).toContain("- [error] cart failed");
  });

  it("groups requests by navigation with a waterfall, and shows a load's hints, trends and the tab's documents", async () => {
    const panel = await openPanel();
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    await drawer.getByRole("tab", { name: /Network/ }).click();
    const rows = drawer.locator(".orvane-devtools-table tbody tr");
    await expect.poll(() => rows.count()).toBe(6);
    const shown = () => rows.evaluateAll((trs) => trs.map((tr) => (tr as HTMLElement).dataset.requestId ?? tr.textContent));
    expect(await shown()).toEqual([
      `Navigated to ${echoUrl}/old`, "req-old", en["devtools.nav.gap"].replace("{n}", "2"), `Navigated to ${echoUrl}/shop`, "req-post", "req-404",
    ]);
    // Bars run from the first start to the last answer: the first at 0, the last near the end.
    const left = (id: string) => drawer.locator(`tr[data-request-id="${id}"] .orvane-devtools-waterfall i`).evaluate((el) => (el as HTMLElement).style.left);
    expect(await left("req-old")).toBe("0%");
    expect(parseFloat(await left("req-404"))).toBeGreaterThan(95);
    // Without "Preserve on reload", only the latest navigation stays, and the choice is kept.
    await drawer.getByLabel(en["devtools.network.preserve"]).uncheck();
    await expect.poll(shown).toEqual([`Navigated to ${echoUrl}/shop`, "req-post", "req-404"]);
    expect(await page.evaluate(() => localStorage.getItem("orvane.devtools.preserveLog"))).toBe("false");

    await drawer.getByRole("tab", { name: /Performance/ }).click();
    const hints = drawer.locator(".orvane-devtools-hints li");
    await expect.poll(() => hints.allTextContents()).toEqual([en["devtools.perf.hint.lcp_plain"].replace("{value}", "4.60 s")]);
    expect(await hints.first().getAttribute("data-level")).toBe("poor");
    // The other tab's older load is the median to compare with: LCP 4.60 s against 2.30 s.
    await drawer.getByText(en["devtools.perf.trend.slower"].replace("{metric}", "LCP").replace("{pct}", "100")).waitFor();
    expect(await drawer.locator('.orvane-devtools-history tbody tr').first().locator('small[data-change="lcp"]').textContent()).toBe("↑100%");
    expect(await drawer.locator("svg.orvane-devtools-chart").getAttribute("data-lcp-chart")).toBe("2");
    // An older document of the tab, marked as such, and back to the current one.
    await drawer.locator('button[data-doc-id="d1"]').click();
    await expect.poll(() => drawer.locator('li[data-vital="lcp"]').textContent()).toBe("LCP2.40 s");
    expect(await drawer.locator('[data-older="true"]').count()).toBe(1);
    await drawer.getByText(en["devtools.perf.all_green"]).waitFor();
    await drawer.getByRole("button", { name: en["devtools.perf.show_current"] }).click();
    await expect.poll(() => drawer.locator('li[data-vital="lcp"]').textContent()).toBe("LCP4.60 s");
  });

  it("counts the stylesheet and image the Issues list as errors, times the page shown, and marks its load once", async () => {
    const panel = await openPanel();
    // A page already shown when the drawer first looked (its load marked then), whose own mark came after;
    // an earlier page kept by "Preserve on reload" a quarter of an hour before; a stylesheet and an image
    // that did not load, linked to their issues and marked failed by the core, with no status from the engine.
    await inPage(`(o, echo) => {
      const notLoaded = "not loaded: the page reported the error, the web engine gives no status code";
      const req = (id, navId, kind, path, startTs, durationMs, more) => ({ seq: startTs, id, navId, method: "GET", url: echo + path,
        kind, startTs, durationMs, pending: false, requestHeaders: [], responseHeaders: [], ...more });
      o.fake.handle("devtools_network_list", { lastSeq: 30, requests: [
        req("old-doc", 1, "document", "/old", 100, 20, { status: 200 }),
        req("shop-doc", 3, "document", "/shop", 1000000, 50, { status: 200 }),
        req("res-css", 3, "stylesheet", "/site.css", 1000100, 15, { errorGroupId: "g-css", failed: notLoaded }),
        req("res-img", 3, "image", "/hero.png", 1000200, 30, { errorGroupId: "g-img", failed: notLoaded }),
        req("res-font", 3, "font", "/a.woff2", 1000150, 10),
      ] });
      o.fake.handle("devtools_navigations_list", [{ seq: 2, navId: 1, url: echo + "/old", ts: 90, kind: "load" },
        { seq: 20, navId: 2, url: echo + "/shop", ts: 1000500, kind: "load" }, { seq: 21, navId: 3, url: echo + "/shop", ts: 999990, kind: "load" }]);
      o.fake.handle("devtools_errors_list", { tabId: "b1", nextSeq: 3, groups: [
        { id: "g-css", seq: 1, kind: "resource", message: "GET /site.css failed to load", count: 1, lastTs: 2, pageUrl: echo + "/shop" },
        { id: "g-img", seq: 2, kind: "resource", message: "GET /hero.png failed to load", count: 1, lastTs: 2, pageUrl: echo + "/shop" },
      ] });
    }`, echoUrl);
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    await drawer.getByText("GET /hero.png failed to load").waitFor();
    expect(await drawer.locator(".orvane-devtools-issues > li").count()).toBe(2);

    await drawer.getByRole("tab", { name: /Network/ }).click();
    // As many errors as Issues lists, on the tab and in the summary; the page's own 230 ms, not 1000.13 s.
    expect(await drawer.getByRole("tab", { name: /Network/ }).textContent()).toBe(`${en["devtools.view.network"]}2`);
    await drawer.getByText("5 requests · 2 errors · 0 slow · 0 pending · 0 B transferred · 230 ms").waitFor();
    const status = (id: string) => drawer.locator(`tr[data-request-id="${id}"] td:nth-child(3)`);
    for (const id of ["res-css", "res-img"]) {
      expect(await status(id).textContent()).toBe(en["devtools.network.load_error"]);
      expect(await status(id).getAttribute("title")).toBe(en["devtools.network.status_unknown_error"]);
      expect(await status(id).getAttribute("class")).toBe("orvane-devtools-status-warn");
    }
    // A resource no issue names keeps the unknown status.
    expect(await status("res-font").textContent()).toBe("—");
    expect(await status("res-font").getAttribute("title")).toBe(en["devtools.network.status_unknown"]);
    await drawer.getByLabel(en["devtools.network.errors_only"]).check();
    await expect.poll(() => drawer.locator("tr[data-request-id]").evaluateAll((trs) => trs.map((tr) => (tr as HTMLElement).dataset.requestId)))
      .toEqual(["res-css", "res-img"]);
    await drawer.getByLabel(en["devtools.network.errors_only"]).uncheck();

    // One row for the page's load, in the network list and in the console.
    const navRows = (list: string) => drawer.locator(`${list} [data-nav-row]`).allTextContents();
    await expect.poll(() => navRows(".orvane-devtools-table")).toEqual([`Navigated to ${echoUrl}/old`, `Navigated to ${echoUrl}/shop`]);
    await drawer.getByRole("tab", { name: /Console/ }).click();
    await expect.poll(() => navRows(".orvane-devtools-lines")).toEqual([`Navigated to ${echoUrl}/shop`]);
  });

  it("says in Issues, Network and Console, in English and Spanish, that a load shown with developer mode off was not recorded", async () => {
    const panel = await openPanel();
    // Developer mode off: the page was on screen before the drawer opened, and nothing recorded it. The
    // engine's timing lists its requests without a status; no error was reported.
    await inPage(`(o, echo) => {
      const settings = { enabled: false, scope: "shared", groups: {}, slowApiMs: 1500, compactTools: false, testRunsKeep: 50 };
      const status = { settings, listening: false, platformSupported: true, auditLogPath: "", connectCommand: "",
        clients: [], sharedTabs: [] };
      o.fake.handle("devmcp_status", status);
      o.fake.emit("devmcp:status", status);
      const req = (id, kind, path, startTs) => ({ seq: startTs, id, navId: 1, method: "GET", url: echo + path, kind, startTs,
        durationMs: 5, pending: false, requestHeaders: [], responseHeaders: [] });
      o.fake.handle("devtools_network_list", { lastSeq: 9, requests: [req("doc", "document", "/broken", 1),
        req("css", "stylesheet", "/gone.css", 2), req("img", "image", "/hero.png", 3), req("js", "script", "/missing.js", 4)] });
      o.fake.handle("devtools_console_list", { lastSeq: 9, entries: [] });
      o.fake.handle("devtools_navigations_list", [{ seq: 1, navId: 1, url: echo + "/broken", ts: Date.now() - 60000, kind: "load" }]);
      o.fake.handle("devtools_perf_list", { lastSeq: 9, records: [] });
      o.fake.handle("devtools_errors_list", { tabId: "b1", nextSeq: 1, groups: [] });
    }`, echoUrl);
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    await drawer.locator("tr[data-request-id]").first().waitFor();
    const note = drawer.locator(".orvane-devtools-partial");
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      const tab = (view: string) => drawer.locator(`[role=tab][data-view=${view}]`);
      // Never "no issues" for the load nothing recorded: only the time since the drawer opened is clean.
      await tab("issues").click();
      await expect.poll(() => note.textContent()).toBe(`${texts["devtools.partial_issues"]} ${texts["devtools.partial_reload"]}`);
      expect(await drawer.locator(".orvane-devtools-empty").textContent()).toBe(texts["devtools.issues.empty_partial"]);
      // The requests are listed with no status, and the count of their errors says what it counts.
      await tab("network").click();
      await expect.poll(() => note.textContent()).toBe(`${texts["devtools.partial_network"]} ${texts["devtools.partial_reload"]}`);
      await tab("console").click();
      await expect.poll(() => note.textContent()).toBe(`${texts["devtools.partial"]} ${texts["devtools.partial_reload"]}`);
      // The window's tooltip of each tab whose count lacks the load.
      for (const view of ["issues", "network", "console"]) expect(await tab(view).getAttribute("data-orvane-tip")).toBe(texts["devtools.partial_count"]);
      expect(await tab("perf").getAttribute("data-orvane-tip")).toBeNull();
      // The summary for an AI says so beside its counts.
      await drawer.locator(".orvane-devtools-ai").getByRole("button", { name: texts["devtools.ai.copy_summary"] }).click();
      await drawer.getByText(texts["devtools.ai.summary_copied"]).waitFor();
      const summary = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
      expect(summary[4]).toBe(`- ${texts["devtools.summary.unrecorded_errors"]}`);
    }
    await inPage(`(o) => o.setLanguage("en")`);

    // The page loads again while the drawer records: no note, and Issues may say there are none.
    await inPage(`(o, echo) => o.fake.emit("devtools:activity", { tabId: "b1",
      navigations: [{ seq: 20, navId: 2, url: echo + "/broken", ts: Date.now() + 1000, kind: "reload" }] })`, echoUrl);
    await expect.poll(() => note.count()).toBe(0);
    await drawer.locator("[role=tab][data-view=issues]").click();
    expect(await drawer.locator(".orvane-devtools-empty").textContent()).toBe(en["devtools.issues.empty"]);
    expect(await drawer.locator("[role=tab][data-view=issues]").getAttribute("data-orvane-tip")).toBeNull();
  });

  it("keeps the console's last 500 rows, follows new ones unless scrolled up, and jumps there from an issue", async () => {
    const panel = await openPanel();
    // With developer mode off the issues are built from the record, so they know their console entry.
    await inPage(`(o) => o.devmode.applyStatus({ ...o.devmode.devStatus(), settings: { ...o.devmode.devStatus().settings, enabled: false } })`);
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    const card = drawer.locator('.orvane-issue[data-issue-id="local:con:13"]');
    await card.getByRole("button", { name: en["devtools.issues.show_console"] }).click();
    await drawer.locator('li[data-seq="13"].is-flashing').waitFor();
    // Back in the console later, nothing flashes again.
    await drawer.getByRole("tab", { name: /Network/ }).click();
    await drawer.getByRole("tab", { name: /Console/ }).click();
    await drawer.locator('li[data-seq="13"]').waitFor();
    expect(await drawer.locator(".is-flashing").count()).toBe(0);

    await inPage(`(o) => o.fake.emit("devtools:activity", { tabId: "b1", entries: Array.from({ length: 520 }, (_, i) =>
      ({ seq: 100 + i, navId: 2, level: "log", text: "line " + i, ts: 3000 + i, pageUrl: "x", count: 1 })) })`);
    await drawer.getByText(en["devtools.console.showing"].replace("{n}", "500").replace("{total}", "523")).waitFor();
    const lines = drawer.locator(".orvane-devtools-lines > li");
    expect(await lines.first().getAttribute("data-nav-row")).toBe("nav");
    expect(await lines.nth(1).textContent()).toBe("line 20");
    const body = drawer.locator(".orvane-devtools-body");
    const gap = () => body.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(gap).toBeLessThanOrEqual(24);
    // Scrolled up, a new message leaves the view where it is.
    // Scroll events are sent with the next frame: wait for it before the new message.
    await body.evaluate((el) => new Promise((done) => {
      el.addEventListener("scroll", done, { once: true });
      el.scrollTo({ top: 0 });
    }));
    await inPage(`(o) => o.fake.emit("devtools:activity", { tabId: "b1", entries: [
      { seq: 900, navId: 2, level: "log", text: "later", ts: 9000, pageUrl: "x", count: 1 }] })`);
    await drawer.getByText("later").waitFor();
    expect(await body.evaluate((el) => el.scrollTop)).toBe(0);
  });

  it("keeps the drawer's height between 180 px and the panel's body less 120 px", async () => {
    const panel = await openPanel();
    await page.evaluate(() => localStorage.setItem("orvane.devtools.drawerHeight", "100"));
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    const height = () => drawer.evaluate((el) => el.getBoundingClientRect().height);
    await expect.poll(height).toBe(340);
    const handle = drawer.getByRole("separator");
    for (let i = 0; i < 20; i++) await handle.press("Shift+ArrowUp");
    const most = await panel.evaluate((el) => el.getBoundingClientRect().height - 120);
    await expect.poll(height).toBe(Math.round(most));
    // Dragged down past the floor; the height is stored when the button is released.
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 20, box.y + 2000, { steps: 4 });
    await page.mouse.up();
    await expect.poll(height).toBe(180);
    expect(await page.evaluate(() => localStorage.getItem("orvane.devtools.drawerHeight"))).toBe("180");
  });

  it("shows LCP as unsupported where the engine cannot measure it", async () => {
    const panel = await openPanel();
    await inPage(`(o) => {
      const unsupported = { status: "unsupported" };
      const vitals = { ttfb: { status: "measured", value: 90, rating: "good" }, fcp: { status: "measured", value: 300, rating: "good" },
        lcp: unsupported, cls: unsupported, inp: unsupported };
      o.fake.handle("devtools_perf_list", { lastSeq: 30, records: [{ seq: 30, navId: 2, id: "w1", url: "http://127.0.0.1/w", ts: 5, phase: "loaded", vitals }] });
      o.fake.handle("devtools_perf_history", [{ tabId: "b1", navId: 2, seq: 30, url: "http://127.0.0.1/w", ts: 5, vitals, transferBytes: 10 }]);
    }`);
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    await drawer.getByRole("tab", { name: /Performance/ }).click();
    expect(await drawer.locator('li[data-vital="lcp"]').textContent()).toBe(`LCP${en["devtools.perf.unsupported"]}`);
    await drawer.getByText(en["devtools.perf.lcp_unsupported"]).waitFor();
    await drawer.getByText(en["devtools.perf.all_green"]).waitFor();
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

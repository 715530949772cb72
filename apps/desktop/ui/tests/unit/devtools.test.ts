// The DevTools drawer without a page: merging what the core sends, the bounded lists and page
// histories, issues built from requests and console entries, "Copy as cURL", the Markdown reports,
// grouping by navigation, performance hints and trends, and the Error Inbox store.
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStatus, resetDevmodeStore } from "../../src/devmode-state/store";
import { copyAsCurl, shellQuote } from "../../src/devtools/curl";
import { groupByNavigation, navsFrom, type NavRow } from "../../src/devtools/grouping";
import * as inbox from "../../src/devtools/inbox";
import { foldConsole, localIssues } from "../../src/devtools/issues";
import { allGreen, compare, lcpElementKind, perfHints, trends } from "../../src/devtools/perf";
import { askIssues, copyIssues, fence, issueReport, issuesReport, requestReport, tabSummary } from "../../src/devtools/reports";
import { en } from "../../src/i18n/en";
import * as store from "../../src/devtools/store";
import type * as types from "../../src/devtools/types";
import { installFakeIpc } from "../../src/runtime/fake-ipc";
import { applyKeptSecrets, resetKeptSecrets } from "../../src/panels/kept-secrets";
import { waitsForKeyring } from "../../src/devtools/keyring-wait";

const request = (over: Partial<types.FeedRequest>): types.FeedRequest => ({
  seq: 1, id: "r1", navId: 1, method: "GET", url: "http://127.0.0.1/a", kind: "fetch", startTs: 1000, pending: false,
  requestHeaders: [], responseHeaders: [], ...over,
});
const entry = (over: Partial<types.ConsoleEntry>): types.ConsoleEntry => ({
  seq: 1, navId: 1, level: "log", text: "hi", ts: 1000, pageUrl: "http://127.0.0.1/", count: 1, ...over,
});
const perf = (id: string, ts: number, seq = ts): types.PerfRecord =>
  ({ id, ts, seq, navId: 1, url: "http://127.0.0.1/p", phase: "loaded", vitals: {} as types.PerfRecord["vitals"] });

afterEach(() => store.resetDevtoolsStore());

describe("merging", () => {
  it("keeps the newest version of each request and at most 3000, dropping the lowest sequence numbers", () => {
    let list = store.mergeRequests([], [request({ id: "a", seq: 5, pending: true }), { id: "broken" }]);
    list = store.mergeRequests(list, [request({ id: "a", seq: 4, status: 500 })]);
    expect(list).toHaveLength(1);
    expect(list[0].pending).toBe(true);  // a lower sequence number is ignored
    list = store.mergeRequests(list, [request({ id: "a", seq: 9, status: 200 })]);
    expect(list[0].status).toBe(200);
    const many = Array.from({ length: 3001 }, (_, i) => request({ id: `r${i}`, seq: i + 10, startTs: 5000 - i }));
    list = store.mergeRequests(list, many);
    expect(list).toHaveLength(3000);
    expect(list.some((r) => r.id === "a")).toBe(false);
    expect(list[0].startTs).toBeLessThan(list[1].startTs);  // sorted by start time
  });

  it("never drops the load just merged when the records are full", () => {
    let list = store.mergePerf([], Array.from({ length: 50 }, (_, i) => perf(`d${i}`, 1000 + i)));
    // A record that starts earlier than every kept one still stays: the oldest kept one goes instead.
    list = store.mergePerf(list, [perf("late", 10, 999)]);
    expect(list).toHaveLength(50);
    expect(list.some((p) => p.id === "late")).toBe(true);
    expect(list.some((p) => p.id === "d0")).toBe(false);
  });

  it("page histories keep the page just refreshed, reloaded 300 times among 60 pages", () => {
    let pages: [string, types.HistoryEntry[]][] = [];
    for (let i = 0; i < 60; i++) pages = store.rememberHistory(pages, `http://h/p${i}`, []);
    for (let i = 0; i < 300; i++) pages = store.rememberHistory(pages, "http://h/p0", []);
    expect(pages).toHaveLength(store.MAX_HISTORY_PAGES);
    expect(pages[pages.length - 1][0]).toBe("http://h/p0");
    expect(pages.some(([k]) => k === "http://h/p10")).toBe(false);
    expect(store.pageKey("http://H/p0?q=1#x")).toBe("http://h/p0");
    expect(store.pageKey("about:blank")).toBeUndefined();
  });
});

describe("issues and console rows", () => {
  it("groups failed requests by kind, method, path and status, and console errors by text", () => {
    const issues = localIssues(
      [request({ id: "1", status: 401, url: "http://h/api/me?x=1" }), request({ id: "2", status: 401, url: "http://h/api/me?y=2", startTs: 2000 }),
        request({ id: "3", status: 404, kind: "image", url: "http://h/logo.png" }), request({ id: "4", failed: "net::ERR" }),
        request({ id: "5", status: 200 }), request({ id: "6", pending: true, status: 500 })],
      [entry({ level: "error", text: "boom" }), entry({ seq: 2, level: "error", text: "boom" })],
    );
    expect(issues.map((i) => [i.kind, i.count, i.message])).toEqual([
      ["http", 2, "GET /api/me → 401 Unauthorized"],
      ["resource", 1, "GET /logo.png → 404 Not Found"],
      ["network", 1, "GET /a failed: net::ERR"],
      ["console", 2, "boom"],
    ]);
    expect(issues[0].id.startsWith("local:req:")).toBe(true);
  });

  it("folds consecutive identical console messages", () => {
    const rows = foldConsole([entry({ seq: 1, level: "error", text: "x" }), entry({ seq: 2, level: "error", text: "x" }), entry({ seq: 3, text: "y" })]);
    expect(rows.map((r) => [r.text, r.folded])).toEqual([["x", 2], ["y", 1]]);
  });
});

describe("Copy as cURL", () => {
  it("writes the method, headers and body as one pasteable command", () => {
    expect(copyAsCurl({ method: "get", url: "http://h/a", requestHeaders: [] })).toBe("curl 'http://h/a'");
    expect(copyAsCurl({
      method: "POST", url: "http://h/a?q='1'", requestHeaders: [[":authority", "h"], ["content-type", "application/json"], ["x-note", "it's"]],
      requestBodyPreview: '{"a":"b\'c"}',
    })).toBe(
      "curl 'http://h/a?q='\\''1'\\''' \\\n  -X 'POST' \\\n  -H 'content-type: application/json' \\\n  -H 'x-note: it'\\''s' \\\n  --data-raw '{\"a\":\"b'\\''c\"}'",
    );
    expect(shellQuote("a'b")).toBe("'a'\\''b'");
  });
});

describe("the store over the fake core", () => {
  it("an agent's devtools_show opens the drawer on its view and selects the request; close closes it", async () => {
    const fake = installFakeIpc();
    fake.handle("devtools_watch", null);
    fake.handle("devtools_network_list", { requests: [request({ id: "req-7", seq: 7 })], lastSeq: 7 });
    fake.handle("devtools_console_list", { entries: [], lastSeq: 7 });
    fake.handle("devtools_navigations_list", []);
    fake.handle("devtools_perf_list", { records: [], lastSeq: 7 });
    fake.handle("devtools_errors_list", { tabId: "t1", groups: [], nextSeq: 0 });
    store.applyShow({ tabId: "t1", view: "network", requestId: "req-7", detailTab: "timing" });
    await expect.poll(() => store.tabActivity("t1").loaded).toBe(true);
    expect(store.isOpen("t1")).toBe(true);
    expect(store.viewOf("t1")).toBe("network");
    expect(store.selected.t1.requestId).toBe("req-7");
    expect(fake.calls.find((c) => c.cmd === "devtools_network_list")?.args).toEqual({ tabId: "t1", limit: 2000 });
    // A later load asks only for what is new.
    await store.load("t1");
    expect(fake.calls.filter((c) => c.cmd === "devtools_network_list").at(-1)?.args).toEqual({ tabId: "t1", sinceSeq: 7 });
    store.applyShow({ tabId: "t1", close: true });
    expect(store.isOpen("t1")).toBe(false);
    expect(fake.calls.at(-1)).toEqual({ cmd: "devtools_watch", args: { tabId: "t1", on: false } });
  });

  it("watches and loads every open drawer again when developer mode turns on", async () => {
    const fake = installFakeIpc();
    for (const cmd of ["devtools_watch", "devtools_navigations_list"]) fake.handle(cmd, []);
    fake.handle("devtools_network_list", { requests: [], lastSeq: 0 });
    fake.handle("devtools_console_list", { entries: [], lastSeq: 0 });
    fake.handle("devtools_perf_list", { records: [], lastSeq: 0 });
    const stop = store.startDevtoolsBridge();
    try {
      await store.openDrawer("t3");
      const watches = () => fake.calls.filter((c) => c.cmd === "devtools_watch").map((c) => c.args);
      expect(watches()).toEqual([{ tabId: "t3", on: true }]);
      applyStatus({ settings: { enabled: true, scope: "shared", groups: {}, slowApiMs: 1500 }, sharedTabs: [], clients: [] });
      await vi.waitFor(() => expect(watches()).toEqual([{ tabId: "t3", on: true }, { tabId: "t3", on: true }]));
    } finally {
      stop();
      resetDevmodeStore();
    }
  });

  it("a missing capture command turns the drawer into a notice and stops calling", async () => {
    const fake = installFakeIpc();
    fake.handle("devtools_watch", null);
    // A failure that merely says "not found" is that command's failure, not a missing command.
    for (const cmd of ["devtools_network_list", "devtools_console_list", "devtools_perf_list", "devtools_navigations_list"])
      fake.fail(cmd, "the source map of app.js was not found");
    await store.openDrawer("t2");
    expect(store.unavailable()).toBe(false);
    fake.reset();
    fake.handle("devtools_watch", null);
    await store.load("t2");
    expect(store.unavailable()).toBe(true);
    const calls = fake.calls.length;
    await store.load("t2");
    expect(fake.calls.length).toBe(calls);
  });
});

describe("a tab held back for the kept secrets", () => {
  const LISTS = ["devtools_network_list", "devtools_console_list", "devtools_perf_list", "devtools_navigations_list", "devtools_errors_list"];
  const refusal = { error: "keyring_unreadable", message: "The keyring is locked." };

  it("waits without a warning, then lists again from the start once the secrets are known", async () => {
    const fake = installFakeIpc();
    fake.handle("devtools_watch", null);
    for (const cmd of LISTS) fake.fail(cmd, refusal);
    applyStatus({ settings: { enabled: true, scope: "shared", groups: {}, slowApiMs: 1500 }, sharedTabs: [], clients: [] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const stop = store.startDevtoolsBridge();
    try {
      applyKeptSecrets({ state: "locked" });
      await store.openDrawer("t1");
      await store.openDrawer("t2");
      store.closeDrawer("t2");
      expect([waitsForKeyring("t1"), waitsForKeyring("t2"), store.watchErrors.t1]).toEqual([true, true, undefined]);
      expect(warn).not.toHaveBeenCalled();
      // Another state than "known" lists nothing again.
      applyKeptSecrets({ state: "reading" });
      fake.calls.length = 0;
      fake.handle("devtools_network_list", { requests: [request({ id: "r1", seq: 3 })], lastSeq: 3 });
      fake.handle("devtools_console_list", { entries: [], lastSeq: 3 });
      fake.handle("devtools_navigations_list", []);
      fake.handle("devtools_perf_list", { records: [], lastSeq: 3 });
      fake.handle("devtools_errors_list", { groups: [], nextSeq: 0 });
      expect(fake.calls).toEqual([]);
      applyKeptSecrets({ state: "known" });
      // The open drawer asks for all of it, as on its first opening; the closed one waits for its next.
      await vi.waitFor(() => expect(store.tabActivity("t1").requests.map((r) => r.id)).toEqual(["r1"]));
      expect(fake.calls.filter((c) => c.cmd === "devtools_network_list").map((c) => c.args)).toEqual([{ tabId: "t1", limit: 2000 }]);
      expect([waitsForKeyring("t1"), waitsForKeyring("t2"), store.tabActivity("t2").loaded]).toEqual([false, false, false]);
    } finally {
      stop();
      resetDevmodeStore();
      resetKeptSecrets();
      inbox.resetInbox();
      warn.mockRestore();
    }
  });
});

describe("a tab that moved itself onto a site whose kept secrets are not known", () => {
  it("drops the last page's lines for the sentence, and lists anew once the core sends its rows again", async () => {
    const fake = installFakeIpc();
    fake.handle("devtools_watch", null);
    fake.handle("devtools_network_list", { requests: [request({ id: "r1", seq: 3 })], lastSeq: 3 });
    fake.handle("devtools_console_list", { entries: [], lastSeq: 3 });
    fake.handle("devtools_navigations_list", []);
    fake.handle("devtools_perf_list", { records: [], lastSeq: 3 });
    fake.handle("devtools_errors_list", { groups: [], nextSeq: 0 });
    applyStatus({ settings: { enabled: true, scope: "shared", groups: {}, slowApiMs: 1500 }, sharedTabs: [], clients: [] });
    const stop = store.startDevtoolsBridge();
    try {
      await store.openDrawer("t1");
      expect(store.tabActivity("t1").requests.map((r) => r.id)).toEqual(["r1"]);
      // The page went on to the kept site by itself: the core holds its rows back and says so.
      store.applyActivity({ tabId: "t1", held: true });
      expect(waitsForKeyring("t1")).toBe(true);
      // It came back to a site the secrets cannot show on: its rows come again, and the drawer lists anew.
      fake.calls.length = 0;
      store.applyActivity({ tabId: "t1", requests: [request({ id: "r2", seq: 5 })] });
      expect(waitsForKeyring("t1")).toBe(false);
      await vi.waitFor(() =>
        expect(fake.calls.filter((c) => c.cmd === "devtools_network_list").map((c) => c.args)).toEqual([{ tabId: "t1", limit: 2000 }]));
    } finally {
      stop();
      resetDevmodeStore();
      inbox.resetInbox();
    }
  });
});

describe("reports", () => {
  const issue = (over: Partial<types.Issue>): types.Issue => ({
    id: "g1", seq: 1, kind: "exception", message: "TypeError: x is undefined", count: 3, firstTs: 0, lastTs: 60_000, pageUrl: "http://h/shop", ...over,
  });

  it("write an issue with its request, leaving out sensitive headers, cutting long texts and stacks", () => {
    const stack = Array.from({ length: 45 }, (_, i) => `at f${i} (app.js:${i})`).join("\n");
    const text = issueReport(issue({
      kind: "http", message: "x".repeat(2100), stack,
      request: {
        method: "post", url: "http://h/api/cart", status: 500, durationMs: 84,
        requestHeaders: [["Authorization", "Bearer s3cret"], ["content-type", "application/json"]],
        responseHeaders: [["set-cookie", "sid=1"], ["x-trace", "abc"]], responseBodyPreview: '{"error":"db"}',
        serverTiming: [{ name: "db", dur: 53 }],
      },
    }));
    expect(text.startsWith("### HTTP error: POST /api/cart → 500\n\n```\n")).toBe(true);
    expect(text).toContain(`${"x".repeat(2000)}\n… (truncated)\n\`\`\``);
    expect(text).toContain("- Request: POST http://h/api/cart → 500 · 84 ms");
    expect(text).toContain("- Server-Timing: db;dur=53");
    expect(text).toContain("  - content-type: application/json");
    expect(text).toContain("  - x-trace: abc");
    expect(text).not.toMatch(/s3cret|sid=1|Authorization|set-cookie/i);
    expect(text).toContain('{\n  "error": "db"\n}');  // pretty-printed JSON preview
    expect(text).toContain("at f39 (app.js:39)\n… (5 more lines)");
    expect(text).not.toContain("at f40");
    expect(text).toContain("- Occurrences: 3 (first 1970-01-01T00:00:00.000Z, last 1970-01-01T00:01:00.000Z)");
  });

  it("fence a message holding three backticks with four, and join several issues under one heading", () => {
    expect(fence("a ```b``` c")).toBe("````\na ```b``` c\n````");
    const text = issuesReport([issue({}), issue({ id: "g2", kind: "console", message: "boom" })]);
    expect(text.startsWith("## 2 errors\n\n---\n\n### Uncaught exception: TypeError: x is undefined")).toBe(true);
    expect(text.split("\n\n---\n\n")).toHaveLength(3);
  });

  it("name the MCP tool calls only when agents may read the tab, and never for local issues", () => {
    const inboxIssues = Array.from({ length: 7 }, (_, i) => issue({ id: `g${i}` }));
    const asked = askIssues([...inboxIssues, issue({ id: "local:con:4" })], "b1", true);
    expect(asked.startsWith("Why does this page (8 errors) fail? Here is the error:\n\n## 8 errors")).toBe(true);
    expect(asked).toContain('## For Orvane MCP tools\n\n- `error_detail({"tabId":"b1","id":"g0"})`');
    expect(asked.match(/error_detail\(/g)).toHaveLength(5);
    expect(asked).toContain('- `errors({"tabId":"b1"})`');
    expect(asked).not.toContain("local:");
    expect(askIssues(inboxIssues, "b1", false)).not.toContain("MCP");
    expect(copyIssues([issue({ id: "local:req:9" })], "b1", true)).not.toContain("MCP");
  });

  it("ask about a request by how it went, with at most 20 headers and a cut body", () => {
    const headers = Array.from({ length: 25 }, (_, i) => [`x-h${i}`, "v"] as [string, string]);
    const cases: [Partial<types.FeedRequest>, string, string][] = [
      [{ failed: "net::ERR_FAILED" }, "Why does GET /a fail on this page? Here is the request:", '"id":"r1"'],
      [{ status: 200, durationMs: 1600 }, "Why is GET /a so slow on this page? Here is the request:", '"id":"r1"'],
      [{ status: 200, durationMs: 20, kind: "script" }, "Explain this request from the page: GET /a", '"seq":1'],
      [{ pending: true, kind: "image" }, "Explain this request from the page: GET /a", '"urlContains":"/a","method":"GET"'],
    ];
    for (const [over, question, call] of cases) {
      const text = requestReport(request({ requestHeaders: headers, requestBodyPreview: "b".repeat(1200), ...over }), 1500, "b1", true);
      expect(text.split("\n")[0]).toBe(question);
      expect(text).toContain(call);
      expect(text).toContain('"verbose":true,"includeBodies":true');
      expect(text).toContain("x-h19: v");
      expect(text).not.toContain("x-h20");
      expect(text).toContain(`${"b".repeat(1000)}\n… (truncated)`);
    }
  });

  it("sum up the tab: counts, the last failures, the slowest calls, console problems, the latest load and navigations", () => {
    const requests = Array.from({ length: 14 }, (_, i) => request({ id: `f${i}`, seq: i, url: `http://h/fail${i}`, status: 500, startTs: i }))
      .concat(Array.from({ length: 7 }, (_, i) => request({ id: `s${i}`, seq: 100 + i, url: `http://h/slow${i}`, status: 200, durationMs: 2000 + i * 100 })));
    const entries = Array.from({ length: 12 }, (_, i) => entry({ seq: i, level: i % 2 ? "warn" : "error", text: `m${i}` }));
    const issues = Array.from({ length: 9 }, (_, i) => ({ id: `g${i}`, seq: i, kind: "console", message: `e${i}`, count: 1, lastTs: i }));
    const latest = { ...perf("d1", 1000), vitals: { ttfb: { status: "measured", value: 182, rating: "good" }, fcp: { status: "pending" },
      lcp: { status: "unsupported" }, cls: { status: "unsupported" }, inp: { status: "pending" } } } as types.PerfRecord;
    const navs = Array.from({ length: 8 }, (_, i) => ({ seq: i, navId: i, url: `http://h/p${i}`, ts: 0, kind: i ? "reload" : "load" }));
    const text = tabSummary({ tabId: "b1", issues, requests, entries, navs, latest, slowMs: 1500, agents: false });
    expect(text.split("\n")[0]).toBe(en["devtools.summary.question"]);
    expect(text).toContain("- Page: http://h/p7");
    expect(text).toContain("- 21 requests (14 failed, 7 slow) · console: 6 errors, 6 warnings · 9 issues");
    expect(text).toContain("- Slow threshold: 1500 ms");
    expect(text).toContain("- Console error: e7");
    expect(text).not.toContain("- Console error: e8");
    expect(text).toContain("/fail13");
    expect(text).not.toContain("/fail3 ");
    expect(text).toMatch(/## Slowest requests\n\n- GET http:\/\/h\/slow6 → 200 OK · 2.60 s/);
    expect(text).not.toContain("/slow1 ");
    expect(text).toContain("[warn] m11");
    expect(text).not.toContain("[error] m0");
    expect(text).toContain("- vitals: TTFB 182 ms good · FCP pending · LCP unsupported · CLS unsupported · INP pending");
    expect(text).toContain("reload http://h/p7");
    expect(text).not.toContain("http://h/p1\n");
    expect(text).not.toContain("MCP");
    const shared = tabSummary({ tabId: "b1", issues: [], requests, entries, navs, latest, slowMs: 1500, agents: true });
    expect(shared).toContain('- `network_requests({"tabId":"b1","status":"error"})`\n- `console_messages({"tabId":"b1","level":["error","warn"]})`\n- `page_performance({"tabId":"b1"})`');
  });
});

describe("grouping by navigation", () => {
  const nav = (navId: number, kind = "reload") => ({ seq: navId * 10, navId, url: `http://h/${navId}`, ts: navId, kind });
  const item = (navId: number, id: string) => ({ navId, id });

  it("heads each navigation, folds runs of empty ones into a gap and keeps the latest alone when asked", () => {
    const navs = [nav(1, "load"), nav(2), nav(3), nav(4), nav(5), nav(6)];
    const items = [item(9, "orphan"), item(1, "a"), item(1, "b"), item(5, "c")];
    const show = (rows: NavRow<{ navId: number; id: string }>[]) =>
      rows.map((r) => (r.type === "item" ? r.item.id : r.type === "nav" ? `nav${r.nav.navId}` : `gap${r.count}`));
    expect(show(groupByNavigation(items, navs))).toEqual(["orphan", "nav1", "a", "b", "gap3", "nav5", "c", "nav6"]);
    expect(show(groupByNavigation(items, navs, true))).toEqual(["nav6"]);
    expect(show(groupByNavigation(items, navs.slice(0, 5), true))).toEqual(["nav5", "c"]);
    expect(show(groupByNavigation(items, []))).toEqual(["orphan", "a", "b", "c"]);
    // A capped list keeps the navigation row above its first item, not the ones before.
    expect(navsFrom([item(5, "c")], navs).map((n) => n.navId)).toEqual([5, 6]);
  });
});

describe("performance hints and trends", () => {
  const vital = (value: number, rating: string) => ({ status: "measured", value, rating }) as types.Vital;
  const load = (over: Partial<types.PerfRecord>): types.PerfRecord => ({
    ...perf("d1", 1000), phase: "loaded",
    vitals: { ttfb: vital(100, "good"), fcp: vital(900, "good"), lcp: { status: "unsupported" }, cls: { status: "unsupported" }, inp: { status: "pending" } },
    ...over,
  });

  it("order hints poor, warn, info and call a load all green only without warnings", () => {
    const r = load({
      vitals: { ttfb: vital(1900, "poor"), fcp: vital(2800, "needs-improvement"), lcp: vital(3000, "needs-improvement"), cls: { status: "unsupported" }, inp: { status: "pending" } },
      lcpElement: "img http://h/hero.jpg", longTasks: { count: 3, totalMs: 700, maxMs: 400, blockingMs: 450 },
      resources: { count: 120, transferBytes: 2_100_000, restricted: 2, byType: [{ initiatorType: "css", count: 1, transferBytes: 100 }, { initiatorType: "img", count: 9, transferBytes: 2_000_000 }] },
      navigation: { redirectMs: 150 },
    });
    const hints = perfHints(r);
    expect(hints.map((h) => `${h.level}:${h.key.split(".").at(-1)}`)).toEqual([
      "poor:ttfb", "warn:lcp", "warn:long_tasks", "warn:redirect", "warn:weight", "info:many", "info:restricted",
    ]);  // FCP is only 0.9 s after the first byte: no hint
    expect(hints.find((h) => h.key.endsWith("weight"))?.params.type).toBe("img");
    expect(hints.find((h) => h.key.endsWith(".lcp"))?.params.element).toBe("an image");
    expect(lcpElementKind("img http://h/a.png").kind).toBe("image");
    expect(lcpElementKind("video").kind).toBe("video");
    expect(lcpElementKind("h1")).toEqual({ kind: "tag", tag: "h1" });
    expect(allGreen(r, hints)).toBe(false);
    const green = load({ resources: { count: 150, transferBytes: 10, byType: [] } });
    expect(allGreen(green, perfHints(green))).toBe(true);  // an info hint is no warning
    expect(allGreen({ ...green, phase: "loading" }, [])).toBe(false);
    expect(perfHints(load({ longTasks: { count: 1, totalMs: 700, maxMs: 700, blockingMs: 650 } }))[0]?.level).toBe("poor");
  });

  it("compare with the median of the five loads before, as usual within max(50 ms, 10%)", () => {
    expect(compare(1040, 1000)).toEqual({ dir: "same" });
    expect(compare(160, 100)).toEqual({ dir: "slower", pct: 60 });
    expect(compare(140, 100)).toEqual({ dir: "same" });  // under the 50 ms floor
    expect(compare(1800, 2000)).toEqual({ dir: "faster", pct: 10 });
    const entryAt = (ts: number, lcp: number): types.HistoryEntry => ({
      tabId: "t", navId: ts, seq: ts, url: "u", ts, transferBytes: 0, loadMs: lcp * 2,
      vitals: { ttfb: vital(1, "good"), fcp: vital(lcp / 2, "good"), lcp: vital(lcp, "good"), cls: { status: "unsupported" }, inp: { status: "pending" } },
    });
    // Newer loads and the sixth older one take no part; the median of 1000..1400 is 1200.
    const history = [entryAt(9, 100), entryAt(8, 3000), entryAt(6, 1000), entryAt(5, 1100), entryAt(4, 1200), entryAt(3, 1300), entryAt(2, 1400), entryAt(1, 9000)];
    expect(trends(entryAt(7, 3000), history)).toEqual([
      { metric: "LCP", change: { dir: "slower", pct: 150 } },
      { metric: "FCP", change: { dir: "slower", pct: 150 } },
      { metric: "load", change: { dir: "slower", pct: 150 } },
    ]);
    expect(trends(entryAt(7, 1210), history)[0]?.change).toEqual({ dir: "same" });
  });
});

describe("the Error Inbox over the fake core", () => {
  afterEach(() => {
    inbox.resetInbox();
    resetDevmodeStore();
  });

  it("merges the latest group of an event, flashes, and keeps the count seen while the popover is open", async () => {
    vi.useFakeTimers();
    try {
      const fake = installFakeIpc();
      applyStatus({ settings: { enabled: true, scope: "shared", groups: {}, slowApiMs: 1500 }, sharedTabs: [], clients: [] });
      const g = (id: string, seq: number) => ({ id, seq, kind: "http", message: id, count: 1, lastTs: seq });
      let cleared = false;
      fake.handle("devtools_errors_list", (args: Record<string, unknown>) =>
        ({ groups: cleared ? [] : args.sinceSeq ? [g("b", 5)] : [g("a", 1), g("b", 2)], nextSeq: 6 }));
      fake.handle("devtools_errors_mark_seen", null);
      fake.handle("devtools_errors_clear", () => {
        cleared = true;
      });
      inbox.openPopover("t1");
      await vi.waitFor(() => expect(inbox.groupsOf("t1").map((x) => x.id)).toEqual(["b", "a"]));
      expect(fake.calls.some((c) => c.cmd === "devtools_errors_mark_seen")).toBe(true);
      inbox.applyErrors({ tabId: "t1", total: 3, unseen: 1, latest: g("c", 7) });
      expect(inbox.countsOf("t1")).toEqual({ total: 3, unseen: 0 });
      expect(inbox.groupsOf("t1")[0]?.id).toBe("c");
      expect(inbox.errorFlash.t1).toBe(true);
      vi.advanceTimersByTime(inbox.FLASH_MS);
      expect(inbox.errorFlash.t1).toBe(false);
      await vi.waitFor(() => expect(fake.calls.filter((c) => c.cmd === "devtools_errors_list").at(-1)?.args).toEqual({ tabId: "t1", sinceSeq: 6 }));
      inbox.closePopover();
      inbox.applyErrors({ tabId: "t1", total: 4, unseen: 2 });
      expect(inbox.countsOf("t1")).toEqual({ total: 4, unseen: 2 });
      await inbox.clearErrors("t1");
      expect(inbox.countsOf("t1")).toEqual({ total: 0, unseen: 0 });
      expect(inbox.groupsOf("t1")).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("is off once a command is missing", async () => {
    const fake = installFakeIpc();
    applyStatus({ settings: { enabled: true, scope: "shared", groups: {}, slowApiMs: 1500 }, sharedTabs: [], clients: [] });
    expect(inbox.inboxInUse()).toBe(true);
    // Told by the shell's code: a failure whose words say "not found" leaves the inbox on.
    fake.fail("devtools_errors_summary", "the tab was not found");
    await inbox.loadSummary();
    expect(inbox.inboxInUse()).toBe(true);
    fake.reset();
    await inbox.loadSummary();
    expect(inbox.inboxInUse()).toBe(false);
  });
});

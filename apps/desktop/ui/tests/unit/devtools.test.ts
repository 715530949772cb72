// The DevTools drawer without a page: merging what the core sends, the bounded lists and page
// histories, issues built from requests and console entries, and "Copy as cURL".
import { afterEach, describe, expect, it } from "vitest";
import { copyAsCurl, shellQuote } from "../../src/devtools/curl";
import { foldConsole, localIssues } from "../../src/devtools/issues";
import * as store from "../../src/devtools/store";
import { installFakeIpc } from "../../src/runtime/fake-ipc";

const request = (over: Partial<store.FeedRequest>): store.FeedRequest => ({
  seq: 1, id: "r1", navId: 1, method: "GET", url: "http://127.0.0.1/a", kind: "fetch", startTs: 1000, pending: false,
  requestHeaders: [], responseHeaders: [], ...over,
});
const entry = (over: Partial<store.ConsoleEntry>): store.ConsoleEntry => ({
  seq: 1, navId: 1, level: "log", text: "hi", ts: 1000, pageUrl: "http://127.0.0.1/", count: 1, ...over,
});
const perf = (id: string, ts: number, seq = ts): store.PerfRecord =>
  ({ id, ts, seq, navId: 1, url: "http://127.0.0.1/p", phase: "loaded", vitals: {} as store.PerfRecord["vitals"] });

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
    let pages: [string, store.HistoryEntry[]][] = [];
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

  it("a missing capture command turns the drawer into a notice and stops calling", async () => {
    const fake = installFakeIpc();
    fake.handle("devtools_watch", null);
    await store.openDrawer("t2");
    expect(store.unavailable()).toBe(true);
    const calls = fake.calls.length;
    await store.load("t2");
    expect(fake.calls.length).toBe(calls);
  });
});

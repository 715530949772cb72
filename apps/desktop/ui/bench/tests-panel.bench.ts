// The Tests panel with many tests and a busy run: 500 saved tests (some in collections) from the list
// answer to a laid-out list, 500 progress events of a 20-step run applied to its live card, and 500
// records of a 50-test collection run applied to its view.
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { useHarness } from "../tests/browser/harness";

const harness = useHarness({ checkProblems: false });
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

const percentile = (values: number[], p: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))]!;
const report = (name: string, values: number[]) =>
  console.log(`${name}: p50 ${percentile(values, 0.5).toFixed(2)} ms, p95 ${percentile(values, 0.95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms (${values.length} runs)`);

const core = `(o) => {
  const tests = Array.from({ length: 500 }, (_, i) => ({ id: "t" + i, slug: "t" + i, name: "Saved test number " + i,
    ticket: i % 3 === 0 ? "acme/shop#" + (i % 40) : i % 3 === 1 ? "checkout flow " + (i % 7) : undefined,
    projectRoot: i % 5 === 0 ? undefined : "/work/project" + (i % 4), temporary: i % 11 === 0, expiresAt: Date.now() + 3600000,
    credentials: [], record: "steps", author: i % 2 ? "agent" : "human", readOnly: i % 4 === 0, createdAt: 1766000000000 - i * 1000,
    updatedAt: 1766000000000, path: "/p/" + i, lastRun: { runId: "r" + i, status: i % 3 ? "passed" : "failed", at: 1766000000000 - i, durationMs: 10 } }));
  o.fake.handle("tests_list", tests);
  // Each project has two collections of 30 tests, shown in groups of their own above the rest.
  o.fake.handle("orvane_config_get", { project: "p", envs: [{ name: "staging", baseUrl: "https://staging.test" }], defaultEnv: "staging",
    collections: [{ id: "smoke", name: "Smoke", tests: tests.slice(0, 120).map((t) => t.id) .filter((_, i) => i % 2) .slice(0, 30) },
      { id: "full", name: "Full", tests: tests.slice(200, 320).map((t) => t.id).slice(0, 30) }] });
  o.fake.handle("tests_history_recent", Object.fromEntries(tests.slice(0, 200).map((t) => [t.id, [
    { testId: t.id, status: "passed", runId: "a", at: 2 }, { testId: t.id, status: "failed", runId: "b", at: 1 }]])));
  o.fake.handle("tests_history", []);
  o.fake.handle("tests_get", (a) => ({ test: tests.find((t) => t.id === a.id), steps: Array.from({ length: 20 }, (_, i) => "step " + (i + 1)), runs: [], source: "" }));
  o.fake.handle("tests_run", { runId: "play-bench", tabId: "" });
}`;

it("500 saved tests: from the list answer to a laid-out list", async () => {
  ({ page } = await harness.open("/harness/?canvas", { width: 1400, height: 900 }));
  await inPage(core);
  await inPage(`(o) => o.store.openTestsPanel("Tests")`);
  await page.locator(".orvane-tests-panel").waitFor();
  const times = await inPage<number[]>(`async (o) => {
    const s = await o.testsStore();
    const out = [];
    for (let run = 0; run < 15; run++) {
      s.resetTestsStore();
      await new Promise((r) => setTimeout(r, 30));
      const started = performance.now();
      await s.reloadList();
      const rows = document.querySelectorAll(".orvane-tests-row").length;
      if (rows !== 500) throw new Error("rows: " + rows);
      void document.body.offsetHeight;
      out.push(performance.now() - started);
    }
    return out;
  }`);
  report("tests panel, 500 tests, list answer to layout", times);
  expect(times.length).toBe(15);
});

it("500 progress events of a 20-step run applied to its live card", async () => {
  ({ page } = await harness.open("/harness/?canvas", { width: 1400, height: 900 }));
  await inPage(core);
  await inPage(`(o) => o.store.openTestsPanel("Tests")`);
  await page.locator(".orvane-tests-panel").waitFor();
  const times = await inPage<number[]>(`async (o) => {
    const s = await o.testsStore();
    const out = [];
    for (let run = 0; run < 10; run++) {
      s.resetTestsStore();
      await s.reloadList();
      await s.selectTest("t1");
      s.applyProgress({ runId: "play-bench", testId: "t1", stepIndex: 1, stepName: "step 1", status: "running" });
      await s.applyOpenRequest({ testId: "t1", play: { runId: "play-bench", tabId: "none" } });
      if (!document.querySelector(".orvane-tests-run .orvane-tests-step")) throw new Error("no run card");
      const started = performance.now();
      for (let i = 0; i < 500; i++) {
        const step = Math.floor(i / 25) + 1;
        s.applyProgress({ runId: "play-bench", testId: "t1", stepIndex: step, stepName: "step " + step,
          status: i % 25 === 24 ? "passed" : "running", action: { kind: "click", label: "click #button-" + i, ok: true }, ts: i });
      }
      void document.body.offsetHeight;
      out.push(performance.now() - started);
      const label = document.querySelector(".orvane-tests-action")?.textContent;
      if (label !== "click #button-499" && document.querySelector(".orvane-tests-step.is-current")) throw new Error("last action not shown: " + label);
    }
    return out;
  }`);
  report("tests panel, 500 progress events to the live card", times);
  expect(times.length).toBe(10);
});

it("500 records of a 50-test collection run applied to its view", async () => {
  ({ page } = await harness.open("/harness/?canvas", { width: 1400, height: 900 }));
  await inPage(core);
  await inPage(`(o) => o.store.openTestsPanel("Tests")`);
  await page.locator(".orvane-tests-panel").waitFor();
  const times = await inPage<number[]>(`async (o) => {
    const s = await o.testsStore();
    const record = (ts, done) => ({ version: 1, collectionRunId: "col-bench", collectionId: "smoke", name: "Smoke", projectRoot: "/work/project1",
      protected: false, status: "running", current: done, total: 50, passed: done, failed: 0, skipped: 0, startedAt: 1, durationMs: 0,
      reportHtml: "", reportJson: "", ts, perTest: Array.from({ length: 50 }, (_, i) => ({ id: "t" + i, name: "Saved test number " + i, readOnly: false,
        status: i < done ? "passed" : i === done ? "running" : "pending", durationMs: i < done ? 1200 : 0, ...(i <= done ? { replayId: "play-bench-" + (i + 1) } : {}) })) });
    const out = [];
    for (let run = 0; run < 10; run++) {
      s.resetTestsStore();
      await s.reloadList();
      s.openCollectionView("col-bench");
      s.applyCollection(record(0, 0));
      if (!document.querySelector(".orvane-tests-col-test")) throw new Error("no collection view");
      const started = performance.now();
      for (let i = 1; i <= 500; i++) s.applyCollection(record(i, Math.floor(i / 10)));
      void document.body.offsetHeight;
      out.push(performance.now() - started);
      if (document.querySelectorAll('.orvane-tests-col-test[data-status="passed"]').length !== 50) throw new Error("not applied");
    }
    return out;
  }`);
  report("tests panel, 500 collection records to the collection view", times);
  expect(times.length).toBe(10);
});

// The Tests panel's collection runs and environment editor: reading `tests:collection` records, what
// a collection runs on a protected environment, the editor's checks, and the store over the fake
// bridge (Play and Stop of a collection, the records as they come, saving environments).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as canvas from "../../src/panels/panels";
import {
  collectionDone,
  collectionGroup,
  COLLECTION_STATUSES,
  COLLECTION_TEST_STATUSES,
  envEdits,
  keepUnchanged,
  protectedPlan,
  readCollectionRun,
  testNowRunning,
  urlError,
  validateEnvs,
  type EnvRowEdit,
} from "../../src/recorded-tests/collections";
import { readConfig, readEntry, type TestEntry } from "../../src/recorded-tests/rules";
import * as store from "../../src/recorded-tests/store";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";

const test = (id: string, readOnly = false) => ({ id, name: `Test ${id}`, readOnly, status: "pending", durationMs: 0 });
const record = (over: Record<string, unknown> = {}) => ({
  version: 1, collectionRunId: "col-0123456789ab", collectionId: "smoke", name: "Smoke", projectRoot: "/work/shop",
  env: "prod", baseUrl: "https://shop.test", protected: true, status: "running", current: 0, total: 3,
  passed: 0, failed: 0, skipped: 0, perTest: [test("a"), test("b", true), test("c")], startedAt: 1000,
  durationMs: 0, startedBy: "Orvane", reportHtml: "", reportJson: "", ts: 1000, ...over,
});

describe("collection run records", () => {
  it("reads a complete record, with the fallbacks for name, total and start", () => {
    const run = readCollectionRun(record({ name: "", total: undefined, startedAt: undefined, ts: 5 }))!;
    expect(run).toMatchObject({ collectionRunId: "col-0123456789ab", name: "smoke", total: 3, startedAt: 5, env: "prod", protected: true });
    expect(run.perTest.map((t) => t.name)).toEqual(["Test a", "Test b", "Test c"]);
    expect(readCollectionRun(record({ perTest: [{ id: "x", status: "skipped", name: "" }] }))!.perTest[0]).toMatchObject({ name: "x", durationMs: 0 });
  });

  it("ignores a record that fails any check", () => {
    const bad: Record<string, unknown>[] = [
      { version: 2 }, { collectionRunId: "" }, { collectionId: undefined }, { status: "done" }, { ts: undefined }, { ts: "5" },
      { perTest: "a" }, { perTest: [test("a"), { id: "", status: "passed" }] }, { perTest: [{ id: "a", status: "paused" }] },
    ];
    for (const over of bad) expect(readCollectionRun(record(over)), JSON.stringify(over)).toBeUndefined();
    expect(readCollectionRun(null)).toBeUndefined();
  });

  it("names the test playing now: the one at current when it runs, else the first running", () => {
    const run = (perTest: unknown[], current: number, status = "running") => readCollectionRun(record({ perTest, current, status }))!;
    const running = (id: string) => ({ ...test(id), status: "running", replayId: `play-0123456789ab-${id}` });
    expect(testNowRunning(run([test("a"), running("b")], 1))?.id).toBe("b");
    expect(testNowRunning(run([running("a"), test("b")], 1))?.id).toBe("a");
    expect(testNowRunning(run([running("a")], 0, "stopped"))).toBeUndefined();
    expect(collectionDone(run([{ ...test("a"), status: "passed" }, running("b"), { ...test("c"), status: "skipped" }, test("d")], 1))).toBe(2);
  });
});

describe("collections in the list", () => {
  const entries: TestEntry[] = [
    readEntry({ id: "a", name: "A", projectRoot: "/work/shop/" })!,
    readEntry({ id: "b", name: "B", projectRoot: "/work/shop", readOnly: true })!,
    readEntry({ id: "c", name: "C", projectRoot: "/work/other" })!,
  ];
  const config = readConfig({ collections: [{ id: "smoke", name: "Smoke", tests: ["b", "a", "c", "gone"] }, { id: "" }] });

  it("holds the tests of the same project in the collection's order and names the missing ones", () => {
    expect(config.collections).toEqual([{ id: "smoke", name: "Smoke", tests: ["b", "a", "c", "gone"] }]);
    const group = collectionGroup("/work/shop", config.collections[0]!, entries);
    expect(group.tests.map((t) => t.id)).toEqual(["b", "a"]);
    expect(group.missing).toEqual(["c", "gone"]);
    expect(protectedPlan(group)).toEqual({ willRun: ["B"], willSkip: ["A", "c", "gone"] });
  });

  it("hands back the previous group while its tests and label are the same, so its rows stay", () => {
    const [a, b] = entries;
    const first = [{ key: "x", label: "X", tests: [a!] }, { key: "y", label: "Y", tests: [b!] }];
    const next = keepUnchanged(first, [{ key: "y", label: "Y", tests: [b!] }, { key: "x", label: "X", tests: [a!, b!] }, { key: "z", label: "Z", tests: [] }], (g) => g.key, (g) => g.label);
    expect(next[0]).toBe(first[1]);
    expect(next[1]).not.toBe(first[0]);
    expect(keepUnchanged(first, [{ key: "x", label: "X2", tests: [a!] }], (g) => g.key, (g) => g.label)[0]).not.toBe(first[0]);
  });
});

describe("the environment editor's checks", () => {
  const row = (key: number, name: string, baseUrl = "https://a.test", prot = false): EnvRowEdit => ({ key, name, baseUrl, protected: prot });

  it("checks base URLs", () => {
    const cases: [string, string | undefined][] = [
      ["https://staging.shop.test", undefined],
      [" http://localhost:3000/app ", undefined],
      ["  ", "url_empty"],
      ["https://", "url_invalid"],
      ["staging.shop.test", "url_invalid"],
      ["ftp://shop.test", "url_scheme"],
      ["file:///etc/passwd", "url_scheme"],
      ["https://admin@shop.test", "url_credentials"],
      ["https://:secret@shop.test", "url_credentials"],
    ];
    for (const [url, error] of cases) expect(urlError(url), url).toBe(error);
  });

  it("checks names, duplicates (after trimming), the count and the default", () => {
    const errors = validateEnvs([row(1, " staging "), row(2, "staging"), row(3, "a b"), row(4, "x".repeat(65)), row(5, "ok.v_2-x", "ftp://x")], "prod");
    expect(Object.fromEntries(errors.rows)).toEqual({
      2: { name: "name_duplicate", url: undefined },
      3: { name: "name_invalid", url: undefined },
      4: { name: "name_invalid", url: undefined },
      5: { name: undefined, url: "url_scheme" },
    });
    expect(errors.list).toEqual(["default_missing"]);
    expect(validateEnvs([row(1, "staging")], " staging ").list).toEqual([]);
    expect(validateEnvs(Array.from({ length: 51 }, (_, i) => row(i, `e${i}`)), "").list).toEqual(["too_many"]);
    expect(validateEnvs(Array.from({ length: 50 }, (_, i) => row(i, `e${i}`)), "").list).toEqual([]);
  });

  it("sends trimmed names and URLs and the protected flag only when set", () => {
    expect(envEdits([row(1, " prod ", " https://shop.test ", true), row(2, "dev")])).toEqual([
      { name: "prod", baseUrl: "https://shop.test", protected: true },
      { name: "dev", baseUrl: "https://a.test" },
    ]);
  });
});

// ---- The store over the fake bridge ---------------------------------------------------------------

let fake: FakeIpc;
const tick = () => new Promise((r) => setTimeout(r, 0));
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const ENTRIES = [
  { id: "a", name: "A", projectRoot: "/work/shop", author: "agent", readOnly: false, createdAt: 3 },
  { id: "b", name: "B", projectRoot: "/work/shop", author: "agent", readOnly: true, createdAt: 2 },
];
const CONFIG = {
  project: "shop",
  envs: [
    { name: "staging", baseUrl: "https://staging.shop.test", origin: "https://staging.shop.test", protected: false },
    { name: "prod", baseUrl: "https://shop.test", origin: "https://shop.test", protected: true },
  ],
  defaultEnv: "staging",
  collections: [{ id: "smoke", name: "Smoke", tests: ["a", "b"] }],
};

beforeEach(async () => {
  fake = installFakeIpc(globalThis);
  canvas.setCanvasEnvironment({ canvasSize: () => ({ width: 1400, height: 900 }), windowSize: () => ({ width: 1400, height: 900 }), now: () => 1000, random: () => 0.5 });
  canvas.clear();
  store.resetTestsStore();
  fake.handle("tests_list", ENTRIES);
  fake.handle("tests_get", (a: { id: string }) => ({ test: ENTRIES.find((e) => e.id === a.id), steps: ["open", "check"], runs: [], source: "" }));
  fake.handle("orvane_config_get", CONFIG);
  fake.handle("tests_history", []);
  fake.handle("tests_history_recent", {});
  fake.handle("tests_collection_run", { collectionRunId: "col-0123456789ab" });
  fake.handle("tests_collection_stop", null);
  await store.reloadList();
  await tick();
});
afterEach(() => {
  delete globalThis.__ORVANE_IPC__;
});

describe("collection runs in the store", () => {
  it("plays on the chosen environment with the run options and opens the run's view", async () => {
    store.setSlowMo(300);
    await store.playCollection("/work/shop", "smoke");
    expect(sent("tests_collection_run")).toEqual([{ projectRoot: "/work/shop", collectionId: "smoke", env: "staging", record: "off", slowMoMs: 300 }]);
    expect(store.openCollectionId()).toBe("col-0123456789ab");
    expect(store.confirming()).toBeUndefined();
  });

  it("asks first on a protected environment, naming what runs and what is skipped", async () => {
    store.chooseProjectEnv("/work/shop", "prod");
    await store.playCollection("/work/shop", "smoke");
    expect(sent("tests_collection_run")).toEqual([]);
    expect(store.confirming()).toEqual({ env: "prod", baseUrl: "https://shop.test", collection: { root: "/work/shop", id: "smoke", willRun: ["B"], willSkip: ["A"] } });
    await store.playCollection("/work/shop", "smoke", true);
    expect(sent("tests_collection_run")).toEqual([{ projectRoot: "/work/shop", collectionId: "smoke", env: "prod", record: "off", slowMoMs: 600 }]);
  });

  it("shows a refusal and opens nothing", async () => {
    fake.fail("tests_collection_run", "collection smoke has no tests");
    await store.playCollection("/work/shop", "smoke");
    expect(store.collectionError()).toEqual({ key: "collection_run", error: "collection smoke has no tests" });
    expect(store.openCollectionId()).toBeUndefined();
  });

  it("follows the records: older ones change nothing, the playing test gets a run state with its steps once", async () => {
    await store.playCollection("/work/shop", "smoke");
    store.applyCollection(record({ protected: false, perTest: [test("a"), test("b", true)], total: 2, ts: 2000 }));
    const running = record({ protected: false, tabId: "browser-9", total: 2, ts: 3000,
      perTest: [{ ...test("a"), status: "running", replayId: "play-0123456789ab-1" }, test("b", true)] });
    store.applyCollection(running);
    store.applyCollection(running);
    await tick();
    expect(sent("tests_get")).toEqual([{ id: "a", projectRoot: "/work/shop" }]);
    expect(store.runs["play-0123456789ab-1"]).toMatchObject({ testId: "a", tabId: "browser-9", phase: "running" });
    expect(store.runs["play-0123456789ab-1"]!.steps.map((s) => s.name)).toEqual(["open", "check"]);
    store.applyCollection(record({ status: "stopped", ts: 2500 }));
    expect(store.collectionRuns["col-0123456789ab"]!.status).toBe("running");
    expect(store.latestCollectionRun("/work/shop/", "smoke")?.ts).toBe(3000);

    // The test ends: the recent runs reload.
    const before = sent("tests_history_recent").length;
    store.applyCollection(record({ status: "stopped", ts: 4000, total: 2, perTest: [{ ...test("a"), status: "stopped" }, { ...test("b", true), status: "skipped" }] }));
    await tick();
    expect(sent("tests_history_recent").length).toBe(before + 1);
    await store.stopCollection("col-0123456789ab");
    expect(sent("tests_collection_stop")).toEqual([{ collectionRunId: "col-0123456789ab" }]);
  });
});

describe("the environment editor in the store", () => {
  it("shows errors only once edited, refuses to save with errors, and clears the default it removes", async () => {
    store.openEnvEditor("/work/shop");
    expect(store.envEditor.rows.map((r) => [r.name, r.baseUrl, r.protected])).toEqual([["staging", "https://staging.shop.test", false], ["prod", "https://shop.test", true]]);
    expect(store.envEditor).toMatchObject({ defaultEnv: "staging", touched: false });
    store.addEnvRow();
    expect(store.envEditor.rows[2]).toMatchObject({ name: "", baseUrl: "https://" });
    await store.saveEnvs();
    expect(store.envSaveError()).toEqual({ kind: "fix" });
    expect(sent("orvane_envs_save")).toEqual([]);
    store.removeEnvRow(store.envEditor.rows[2]!.key);
    store.removeEnvRow(store.envEditor.rows[0]!.key);
    expect(store.envEditor.defaultEnv).toBe("");
  });

  it("saves, takes the answer as the configuration and lets a removed choice fall back", async () => {
    store.chooseProjectEnv("/work/shop", "prod");
    await store.selectTest("b");
    store.setEnv("prod");
    store.openEnvEditor("/work/shop");
    const prod = store.envEditor.rows.find((r) => r.name === "prod")!;
    store.editEnvRow(prod.key, "name", " live ");
    store.setEditorDefault("live");
    const answer = { ...CONFIG, envs: [CONFIG.envs[0], { ...CONFIG.envs[1], name: "live" }], defaultEnv: "live" };
    fake.handle("orvane_envs_save", answer);
    await store.saveEnvs();
    expect(sent("orvane_envs_save")).toEqual([{ projectRoot: "/work/shop", envs: [
      { name: "staging", baseUrl: "https://staging.shop.test" }, { name: "live", baseUrl: "https://shop.test", protected: true }], defaultEnv: "live" }]);
    expect(store.configOf("/work/shop")!.envs.map((e) => e.name)).toEqual(["staging", "live"]);
    expect(store.chosenEnv("/work/shop")).toBeUndefined();
    expect(store.runOptions().env).toBe("live");
    expect(store.envEditor.root).toBeUndefined();
  });

  it("a save's answer stands against a read of the configuration still in flight, and the newest recent runs count", async () => {
    let readAnswer: (v: unknown) => void = () => undefined;
    fake.handle("orvane_config_get", () => new Promise((r) => (readAnswer = r)));
    const reading = store.reloadList(true);
    await tick();
    store.openEnvEditor("/work/shop");
    const saved = { ...CONFIG, envs: [CONFIG.envs[0]], defaultEnv: "staging" };
    fake.handle("orvane_envs_save", saved);
    await store.saveEnvs();
    readAnswer(CONFIG);
    await reading;
    expect(store.configOf("/work/shop")!.envs.map((e) => e.name)).toEqual(["staging"]);

    const answers: ((v: unknown) => void)[] = [];
    fake.handle("tests_history_recent", () => new Promise((r) => answers.push(r)));
    const older = store.loadRecent("/work/shop");
    const newer = store.loadRecent("/work/shop");
    answers[1]!({ a: [{ testId: "a", status: "passed", runId: "play-2", at: 2, durationMs: 1 }] });
    answers[0]!({ a: [{ testId: "a", status: "failed", runId: "play-1", at: 1, durationMs: 1 }] });
    await Promise.all([older, newer]);
    await tick();
    expect(store.recentRuns(store.testList()[0]!).map((e) => e.runId)).toEqual(["play-2"]);
  });

  it("keeps the editor open with the core's refusal", async () => {
    store.openEnvEditor("/work/shop");
    fake.fail("orvane_envs_save", "a.test is not one of Orvane's projects");
    await store.saveEnvs();
    expect(store.envSaveError()).toEqual({ kind: "save", error: "a.test is not one of Orvane's projects" });
    expect(store.envEditor.root).toBe("/work/shop");
    expect(store.envSaving()).toBe(false);
  });
});

describe("texts built from a state's name", () => {
  it("exist for every collection status, test status and editor error", async () => {
    const { testsEn } = await import("../../src/i18n/tests");
    const keys = [
      ...COLLECTION_STATUSES.map((s) => `tests.col_phase.${s}`),
      ...COLLECTION_TEST_STATUSES.map((s) => `tests.col_test_status.${s}`),
      ...["name_invalid", "name_duplicate", "url_empty", "url_invalid", "url_scheme", "url_credentials", "too_many", "default_missing", "save"].map((e) => `tests.envs.error.${e}`),
      "tests.error.collection_run",
    ];
    expect(keys.filter((k) => !(k in testsEn))).toEqual([]);
  });
});

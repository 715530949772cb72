// The Tests panel's rules (progress merge, finish, grouping, tickets, options) and its store over the
// fake bridge: what ▶ Play, the controls and the `tests:` events send and change.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as canvas from "../../src/panels/panels";
import {
  besideTestsPanel,
  RUN_TAB_MIN_WIDTH,
  protectedBy,
  passedSteps,
  summaryBody,
  groupTests,
  hoursLeft,
  isProtected,
  mergeFinished,
  mergeProgress,
  needsDeveloperMode,
  newRun,
  parseTicket,
  readEntry,
  readOpenRequest,
  recordMode,
  selectedEnv,
  slowMo,
  stepsFromDetail,
  toMillis,
  type RunState,
  type TestEntry,
} from "../../src/recorded-tests/rules";
import { applyKeptSecrets, keptSecretsState, resetKeptSecrets } from "../../src/panels/kept-secrets";
import * as store from "../../src/recorded-tests/store";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";

const progress = (over: Record<string, unknown>) => ({ runId: "play-1", testId: "login", status: "running", ts: 1, ...over });
const steps = (run: RunState | undefined) => run?.steps.map((s) => `${s.name}:${s.status}${s.error ? `:${s.error}` : ""}`);

describe("progress merge", () => {
  it("a step 3 event when only step 1 is known pads with a pending step 2 and passes step 1", () => {
    const first = mergeProgress(undefined, progress({ stepIndex: 1, stepName: "open" }), 5)!;
    expect(first.phase).toBe("running");
    expect(first.startedAt).toBe(5);
    const third = mergeProgress(first, progress({ stepIndex: 3, stepName: "submit" }), 6)!;
    expect(steps(third)).toEqual(["open:passed", ":pending", "submit:running"]);
    expect(third.current).toBe(3);
  });

  it("a paused event never undoes a finished step, yet pauses the run and clears the request", () => {
    let run = mergeProgress(undefined, progress({ stepIndex: 1, stepName: "open", status: "passed" }), 0)!;
    run = { ...run, pauseRequested: true };
    const paused = mergeProgress(run, progress({ stepIndex: 1, stepName: "", status: "paused" }), 0)!;
    expect(steps(paused)).toEqual(["open:passed"]);
    expect(paused.phase).toBe("paused");
    expect(paused.pauseRequested).toBe(false);
    const failed = mergeProgress(undefined, progress({ stepIndex: 1, status: "failed", error: "no button" }), 0)!;
    expect(steps(mergeProgress(failed, progress({ stepIndex: 1, status: "paused" }), 0))).toEqual([":failed:no button"]);
  });

  it("keeps the action within a step, drops it on the next, and takes report id and error", () => {
    let run = mergeProgress(undefined, progress({ stepIndex: 1, action: { kind: "click", label: "click #go", ok: true } }), 0)!;
    run = mergeProgress(run, progress({ stepIndex: 1, reportId: "20261219-070000-login" }), 0)!;
    expect(run.action).toEqual({ label: "click #go" });
    expect(run.reportId).toBe("20261219-070000-login");
    run = mergeProgress(run, progress({ stepIndex: 2, error: "slow" }), 0)!;
    expect(run.action).toBeUndefined();
    expect(run.error).toBe("slow");
  });

  it.each([
    ["no run id", { runId: "" }],
    ["no test id", { testId: undefined }],
    ["not an object", null],
  ])("ignores an event with %s", (_, over) => {
    expect(mergeProgress(undefined, over === null ? null : progress(over), 0)).toBeUndefined();
  });

  it("ignores progress once the run has ended", () => {
    const ended = mergeFinished(undefined, { runId: "play-1", testId: "login", status: "passed" }, 0)!;
    expect(mergeProgress(ended, progress({ stepIndex: 1 }), 0)).toBeUndefined();
  });

  it("rebuilding the steps from the detail keeps what progress said", () => {
    const known = mergeProgress(undefined, progress({ stepIndex: 2, stepName: "" }), 0)!.steps;
    expect(stepsFromDetail(["open", "fill", "submit"], known).map((s) => `${s.name}:${s.status}`)).toEqual([
      "open:pending",
      "fill:running",
      "submit:pending",
    ]);
  });
});

describe("finish", () => {
  it.each([
    ["passed", "passed", "passed"],
    ["failed", "failed", "failed"],
    ["stopped", "stopped", "failed"],
    ["weird", "failed", "failed"],
  ])("a %s run ends %s with its open steps %s and the others as they were", (status, phase, stepStatus) => {
    let run = mergeProgress(undefined, progress({ stepIndex: 1, status: "passed" }), 0)!;
    run = mergeProgress(run, progress({ stepIndex: 2, status: "paused" }), 0)!;
    run = { ...stepsRun(run, 3), pauseRequested: true };
    const done = mergeFinished(run, { runId: "play-1", testId: "login", status, reportHtml: "/r/report.html", summary: "# ok", video: "/r/rec.png", reportId: "rep" }, 0)!;
    expect(done.phase).toBe(phase);
    expect(done.steps.map((s) => s.status)).toEqual(["passed", stepStatus, "pending"]);
    expect(done.pauseRequested).toBe(false);
    expect(done.action).toBeUndefined();
    expect(done.finished).toEqual({ reportHtml: "/r/report.html", summary: "# ok", video: "/r/rec.png" });
    expect(done.reportId).toBe("rep");
  });
});

function stepsRun(run: RunState, length: number): RunState {
  const list = run.steps.slice();
  while (list.length < length) list.push({ name: "", status: "pending" });
  return { ...run, steps: list };
}

const entry = (over: Partial<TestEntry> & { id: string }): TestEntry => ({
  name: over.id,
  author: "agent",
  readOnly: false,
  temporary: false,
  credentials: [],
  ...over,
});

describe("tickets and grouping", () => {
  it.each([
    ["acme/shop#12", "acme/shop#12"],
    ["  acme/shop#12 ", "acme/shop#12"],
    ["https://github.com/acme/shop.web/issues/7", "acme/shop.web#7"],
    ["https://github.com/acme/shop/pull/9/", "acme/shop#9"],
    ["a-1/r_2#123456789", "a-1/r_2#123456789"],
  ])("%s is the ticket %s", (text, label) => {
    const ref = parseTicket(text)!;
    expect(`${ref.owner}/${ref.repo}#${ref.number}`).toBe(label);
  });

  it.each([
    "fix login",
    "-acme/shop#1",
    "acme/..#1",
    "acme/.#1",
    "acme/shop#1234567890",
    `${"a".repeat(40)}/shop#1`,
    "http://github.com/acme/shop/issues/1",
    "https://github.com.evil.test/acme/shop/issues/1",
    "https://github.com/acme/shop/issues/1?x=<script>",
    "javascript:alert(1)//acme/shop#1",
  ])("%s is no ticket reference", (text) => {
    expect(parseTicket(text)).toBeUndefined();
  });

  it("groups by ticket, project or neither; the rest last, others by their newest test, tests newest first", () => {
    const groups = groupTests([
      entry({ id: "a", ticket: "acme/shop#1", createdAt: 10 }),
      entry({ id: "b", ticket: "https://github.com/acme/shop/issues/1", createdAt: 30 }),
      entry({ id: "c", ticket: "fix login", createdAt: 20 }),
      entry({ id: "d", projectRoot: "/work/shop/", createdAt: 5 }),
      entry({ id: "e", projectRoot: "/work/shop", createdAt: 50 }),
      entry({ id: "f", createdAt: 100 }),
    ]);
    expect(groups.map((g) => [g.kind, g.label, g.ticket ? "link" : "-", g.tests.map((t) => t.id).join("")])).toEqual([
      ["project", "shop", "-", "ed"],
      ["ticket", "acme/shop#1", "link", "ba"],
      ["ticket", "fix login", "-", "c"],
      ["other", "", "-", "f"],
    ]);
  });

  it("leaves out tests already shown in another group", () => {
    expect(groupTests([entry({ id: "a" }), entry({ id: "b" })], new Set(["a"])).flatMap((g) => g.tests.map((t) => t.id))).toEqual(["b"]);
  });
});

describe("records and options", () => {
  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_000, 1_700_000_000_000],
    ["1700000000", 1_700_000_000_000],
    ["2026-12-19T07:00:00Z", Date.UTC(2026, 11, 19, 7)],
    ["soon", undefined],
    [null, undefined],
  ])("the time %j is %j ms", (value, ms) => {
    expect(toMillis(value)).toBe(ms);
  });

  it.each([
    [2500, 2000],
    ["abc", 600],
    [-3, 0],
    [149.6, 150],
    ["300", 300],
    [undefined, 600],
  ])("slow motion %j becomes %j", (value, ms) => {
    expect(slowMo(value)).toBe(ms);
  });

  it("record modes outside the list become off", () => {
    expect(["video", "steps", "always", undefined].map(recordMode)).toEqual(["video", "steps", "off", "off"]);
  });

  it("reads an entry's texts as they are and its flags only when true", () => {
    const e = readEntry({ id: "x", name: "<img src=x onerror=alert(1)>", readOnly: "yes", temporary: true, expiresAt: 1_700_000_000, author: "someone" })!;
    expect(e.name).toBe("<img src=x onerror=alert(1)>");
    expect([e.readOnly, e.temporary, e.author, e.expiresAt]).toEqual([false, true, "human", 1_700_000_000_000]);
    expect(readEntry({ name: "no id" })).toBeUndefined();
  });

  it("counts the hours left of a temporary test upwards, never below zero", () => {
    expect([hoursLeft(3_600_001, 0), hoursLeft(3_600_000, 0), hoursLeft(0, 5)]).toEqual([2, 1, 0]);
  });

  it("an environment is protected when marked or when a protected one shares its origin", () => {
    const envs = [
      { name: "prod", baseUrl: "https://shop.test/", protected: true },
      { name: "prod-alias", baseUrl: "https://shop.test/app", protected: false },
      { name: "staging", baseUrl: "https://staging.shop.test", protected: false },
    ];
    expect(envs.map((e) => isProtected(envs, e.name))).toEqual([true, true, false]);
    expect(isProtected(envs, "missing")).toBe(false);
  });

  it("chooses the options' environment, else the test's, the default, the first", () => {
    const config = { envs: [{ name: "a", protected: false }, { name: "b", protected: false }], defaultEnv: "b", collections: [] };
    const o = { record: "off" as const, slowMoMs: 600, stepMode: false };
    expect(selectedEnv({ ...o, env: "a" }, undefined, config)).toBe("a");
    expect(selectedEnv(o, entry({ id: "t", env: "a" }), config)).toBe("a");
    expect(selectedEnv({ ...o, env: "gone" }, undefined, config)).toBe("b");
    expect(selectedEnv(o, undefined, { envs: config.envs, collections: [] })).toBe("a");
    expect(selectedEnv(o, undefined, undefined)).toBeUndefined();
  });

  it.each([
    ["tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer", true],
    ["tests are off: turn on Developer mode, scripts and tests in Orvane → Settings → Developer", true],
    ["see settings > developer", true],
    ["no running test play-1", false],
  ])("%s asks for developer mode: %s", (text, yes) => {
    expect(needsDeveloperMode(text)).toBe(yes);
  });

  it("reads an open request: a play needs run and tab ids; who started it is trimmed and cut", () => {
    expect(readOpenRequest({ name: "x" })).toBeUndefined();
    expect(readOpenRequest({ testId: "t", name: "x", ts: 1 })).toEqual({ testId: "t", env: undefined, projectRoot: undefined });
    expect(readOpenRequest({ testId: "t", play: { runId: "play-1" } })!.play).toBeUndefined();
    const play = readOpenRequest({ testId: "t", play: { runId: "play-1", tabId: "tab", startedBy: `  ${"é".repeat(100)} ` } })!.play!;
    expect(play).toEqual({ runId: "play-1", tabId: "tab", slowMoMs: 600, startedBy: "é".repeat(80) });
    expect(readOpenRequest({ testId: "t", play: { runId: "r", tabId: "t", startedBy: "  " } })!.play!.startedBy).toBeUndefined();
  });
});

// ---- The store over the fake bridge ---------------------------------------------------------------

let fake: FakeIpc;
const tick = () => new Promise((r) => setTimeout(r, 0));
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const DETAIL = {
  test: { id: "login", name: "Login", projectRoot: "/work/shop", author: "agent", readOnly: false, temporary: false, record: "steps", credentials: [], createdAt: 1 },
  steps: ["open", "fill", "submit"],
  runs: [],
  source: "orvane.test('Login', async () => {})",
};

beforeEach(() => {
  fake = installFakeIpc(globalThis);
  canvas.setCanvasEnvironment({ canvasSize: () => ({ width: 1400, height: 900 }), windowSize: () => ({ width: 1400, height: 900 }), now: () => 1000, random: () => 0.5 });
  canvas.clear();
  store.resetTestsStore();
  fake.handle("tests_list", [DETAIL.test]);
  fake.handle("tests_get", DETAIL);
  fake.handle("orvane_config_get", { project: "shop", envs: [{ name: "staging", baseUrl: "https://staging.shop.test", protected: false }], defaultEnv: "staging" });
  fake.handle("tests_history", []);
  fake.handle("tests_history_recent", { login: [{ testId: "login", status: "failed", runId: "play-0", at: 5, durationMs: 1 }] });
  fake.handle("tests_run", { runId: "play-aaaaaaaaaaaa", tabId: "browser-7" });
  for (const c of ["tests_pause", "tests_resume", "tests_step", "tests_stop", "tests_open_report"]) fake.handle(c, null);
});
afterEach(() => {
  delete globalThis.__ORVANE_IPC__;
});

describe("the store", () => {
  it("loads the list, then each project's configuration and recent runs on its chosen environment", async () => {
    await store.reloadList();
    await tick();
    expect(store.testList().map((t) => t.id)).toEqual(["login"]);
    expect(sent("orvane_config_get")).toEqual([{ projectRoot: "/work/shop" }]);
    expect(sent("tests_history_recent")).toEqual([{ projectRoot: "/work/shop", env: "staging", perTest: 5 }]);
    expect(store.recentRuns(store.testList()[0]!).map((e) => e.status)).toEqual(["failed"]);
  });

  it("▶ Play sends the options, starts the run with the detail's steps and keeps progress that came first", async () => {
    await store.selectTest("login");
    expect(store.runOptions()).toMatchObject({ env: "staging", record: "steps", stepMode: false, slowMoMs: 600 });
    store.setSlowMo(2500);
    store.setStepMode(true);
    fake.handle("tests_run", () => {
      store.applyProgress({ runId: "play-aaaaaaaaaaaa", testId: "login", stepIndex: 1, stepName: "open", status: "running" });
      return { runId: "play-aaaaaaaaaaaa", tabId: "browser-7" };
    });
    await store.play();
    expect(sent("tests_run")).toEqual([{ id: "login", env: "staging", record: "steps", slowMoMs: 2000, stepMode: true, projectRoot: "/work/shop" }]);
    const run = store.runs["play-aaaaaaaaaaaa"]!;
    expect(steps(run)).toEqual(["open:running", "fill:pending", "submit:pending"]);
    expect(run.tabId).toBe("browser-7");
    expect(store.activeRunOf("login")?.runId).toBe("play-aaaaaaaaaaaa");
    // A second press while the run is active sends nothing.
    await store.play();
    expect(sent("tests_run")).toHaveLength(1);
  });

  it("pause marks the request until the run says it paused; resume and next step run the paused step again", async () => {
    await store.selectTest("login");
    await store.play();
    const id = "play-aaaaaaaaaaaa";
    await store.control(id, "pause");
    expect(store.runs[id]!.pauseRequested).toBe(true);
    store.applyProgress({ runId: id, testId: "login", stepIndex: 1, stepName: "open", status: "paused" });
    expect([store.runs[id]!.phase, store.runs[id]!.pauseRequested]).toEqual(["paused", false]);
    await store.control(id, "step");
    expect([store.runs[id]!.phase, store.runs[id]!.stepMode, store.runs[id]!.steps[0]!.status]).toEqual(["running", true, "running"]);
    await store.control(id, "resume");
    expect(store.runs[id]!.stepMode).toBe(false);
    await store.control(id, "stop");
    expect(sent("tests_pause").concat(sent("tests_step"), sent("tests_resume"), sent("tests_stop"))).toEqual(Array(4).fill({ runId: id }));
    fake.fail("tests_pause", "no running test play-aaaaaaaaaaaa");
    await store.control(id, "pause");
    expect(store.actionError()).toEqual({ key: "control", error: "no running test play-aaaaaaaaaaaa" });
  });

  it("a failed start shows its error and starts nothing", async () => {
    await store.selectTest("login");
    fake.fail("tests_run", "tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer");
    await store.play();
    expect(store.actionError()?.key).toBe("run");
    expect(Object.keys(store.runs)).toEqual([]);
    expect(store.playBusy()).toBe(false);
  });

  // The env's site waits for the secrets kept for the restored tabs: the core's refusal is told by its
  // code (its sentence is the agents', in English), and the Play waits for the keyring instead of failing.
  it("a Play refused while the keyring holds back the env's site waits for it, and plays once it is unlocked", async () => {
    resetKeptSecrets();
    const refusal = { error: "keyring_unreadable", message: "Orvane could not read back the secrets it keeps for the tabs restored from its last run: the keyring is locked" };
    await store.selectTest("login");
    fake.fail("tests_run", refusal);
    fake.handle("kept_secrets_status", { state: "locked" });
    await store.play();
    await tick();
    expect(store.actionError()).toBeUndefined();
    expect(store.heldPlay()).toEqual({ testId: "login", env: "staging", confirmed: false, retried: false });
    expect(keptSecretsState()).toBe("locked");
    expect(sent("tests_run")).toHaveLength(1);

    // The user's Unlock, the dialog cancelled again: still waiting, nothing played.
    fake.handle("kept_secrets_unlock", { state: "locked" });
    await store.unlockForPlay();
    expect(sent("kept_secrets_unlock")).toHaveLength(1);
    expect(sent("tests_run")).toHaveLength(1);
    expect(store.heldPlay()).toBeDefined();

    // The password given: the Play goes with the options it had, and its run starts.
    fake.handle("kept_secrets_unlock", { state: "known" });
    fake.handle("tests_run", { runId: "play-aaaaaaaaaaaa", tabId: "browser-7" });
    await store.unlockForPlay();
    await tick();
    expect(sent("tests_run")).toEqual(Array(2).fill({ id: "login", env: "staging", record: "steps", slowMoMs: 600, stepMode: false, projectRoot: "/work/shop" }));
    expect(store.heldPlay()).toBeUndefined();
    expect(store.activeRunOf("login")?.runId).toBe("play-aaaaaaaaaaaa");
  });

  it("a held Play goes with another env or test, and one refused while the keyring reads as known is tried once more", async () => {
    resetKeptSecrets();
    fake.handle("orvane_config_get", { project: "shop", envs: [{ name: "staging", baseUrl: "https://staging.shop.test" }, { name: "local", baseUrl: "http://127.0.0.1:4555" }], defaultEnv: "staging" });
    await store.selectTest("login");
    fake.fail("tests_run", { error: "keyring_unreadable", message: "still reading" });
    fake.handle("kept_secrets_status", { state: "reading" });
    await store.play();
    await tick();
    expect(store.heldPlay()?.env).toBe("staging");
    store.setEnv("local");
    expect(store.heldPlay()).toBeUndefined();
    // Unlocked elsewhere while held for another env: nothing plays here.
    applyKeptSecrets({ state: "known" });
    store.playIfUnlocked();
    expect(sent("tests_run")).toHaveLength(1);

    // The keyring reads as known when the refusal comes: one more try, then it waits for a change.
    fake.handle("kept_secrets_status", { state: "known" });
    await store.play();
    await tick();
    await tick();
    expect(sent("tests_run")).toHaveLength(3);
    expect(store.heldPlay()).toMatchObject({ env: "local", retried: true });
    expect(store.actionError()).toBeUndefined();
    // Another failure is said as before.
    fake.fail("tests_run", "the test uses credential \"demo\", which the project's .orvane/config.json does not declare");
    await store.play();
    expect(store.actionError()?.key).toBe("run");
    expect(store.heldPlay()).toBeUndefined();
  });

  it("a test that is not read-only is blocked on a protected environment; a read-only one asks first", async () => {
    fake.handle("orvane_config_get", { project: "shop", envs: [{ name: "prod", baseUrl: "https://shop.test", protected: true }] });
    await store.selectTest("login");
    expect(store.playBlocked()).toBe(true);
    await store.play();
    expect(sent("tests_run")).toEqual([]);
    fake.handle("tests_get", { ...DETAIL, test: { ...DETAIL.test, readOnly: true } });
    await store.selectTest("login");
    await store.play();
    expect(store.confirming()).toEqual({ env: "prod", baseUrl: "https://shop.test" });
    expect(sent("tests_run")).toEqual([]);
    await store.play(true);
    expect(sent("tests_run")).toHaveLength(1);
    expect(store.confirming()).toBeUndefined();
  });

  it("finishing a run reloads the list, the detail and the history of the selected test", async () => {
    await store.selectTest("login");
    await store.play();
    fake.calls.length = 0;
    store.applyFinished({ runId: "play-aaaaaaaaaaaa", testId: "login", status: "stopped", reportHtml: "", summary: "", ts: 2 });
    await tick();
    await tick();
    expect(store.runs["play-aaaaaaaaaaaa"]!.phase).toBe("stopped");
    expect(new Set(fake.calls.map((c) => c.cmd))).toEqual(new Set(["tests_list", "tests_get", "tests_history", "tests_history_recent"]));
  });

  it("an open request with play opens the panel, selects the test and follows the run the agent started", async () => {
    store.applyProgress({ runId: "play-bbbbbbbbbbbb", testId: "login", stepIndex: 2, stepName: "fill", status: "running" });
    await store.applyOpenRequest({ testId: "login", name: "Login", projectRoot: "/work/shop", play: { runId: "play-bbbbbbbbbbbb", tabId: "browser-9", startedBy: " Claude Code ", slowMoMs: 300 }, ts: 3 });
    expect(canvas.panels().filter((p) => p.kind === "tests")).toHaveLength(1);
    expect(store.selectedId()).toBe("login");
    expect(sent("tests_get")).toEqual([{ id: "login", projectRoot: "/work/shop" }]);
    const run = store.runs["play-bbbbbbbbbbbb"]!;
    expect([run.tabId, run.startedBy]).toEqual(["browser-9", "Claude Code"]);
    expect(steps(run)).toEqual(["open:pending", "fill:running", "submit:pending"]);
    // Asking again brings the one panel back instead of opening another.
    await store.applyOpenRequest({ testId: "login", name: "Login", ts: 4 });
    expect(canvas.panels().filter((p) => p.kind === "tests")).toHaveLength(1);
  });

  it("only the latest selection's answer counts", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.handle("tests_get", (args) => (args.id === "slow" ? new Promise((r) => (answer = r)) : DETAIL));
    const slow = store.selectTest("slow");
    await store.selectTest("login");
    answer({ ...DETAIL, test: { ...DETAIL.test, id: "slow", name: "Slow" } });
    await slow;
    expect(store.testDetail()?.test.id).toBe("login");
  });

  it("a new run state starts as running when progress comes for an unknown run", () => {
    store.applyProgress({ runId: "r1", testId: "t1", stepIndex: 1, status: "running" });
    expect(store.runs.r1).toMatchObject({ ...newRun("r1", "t1", store.runs.r1!.startedAt), steps: [{ name: "", status: "running" }], current: 1 });
  });
});

describe("texts built from a state's name", () => {
  it("exist for every phase, step status, record mode and error view", async () => {
    const { testsEn } = await import("../../src/i18n/tests");
    const keys = [
      ...["starting", "running", "paused", "passed", "failed", "stopped"].map((p) => `tests.phase.${p}`),
      ...["pending", "running", "paused", "passed", "failed"].map((s) => `tests.step_status.${s}`),
      ...["off", "steps", "actions", "video"].map((m) => `tests.record.${m}`),
      ...["list", "detail", "run", "control", "open"].map((e) => `tests.error.${e}`),
    ];
    expect(keys.filter((k) => !(k in testsEn))).toEqual([]);
  });
});

describe("a run's tab beside the Tests panel", () => {
  const area = { x: 10, y: 10, width: 1180, height: 700 };
  const min = { width: 380, height: 400 };
  it.each([
    ["the free right side", { x: 10, y: 40, width: 400, height: 600 }, { x: 10, width: 400 }, { x: 426, width: 764 }],
    ["the wider left side", { x: 700, y: 40, width: 400, height: 600 }, { x: 700, width: 400 }, { x: 10, width: 674 }],
    ["neither side: the panel moves left", { x: 300, y: 40, width: 600, height: 600 }, { x: 10, width: 600 }, { x: 626, width: 564 }],
    // A side too narrow for the tab's header: the panel gives up width, down to its least.
    ["a narrow free side: the panel narrows", { x: 10, y: 40, width: 624, height: 600 }, { x: 10, width: 624 }, { x: 650, width: 540 }],
  ])("%s", (_, panel, placedPanel, tab) => {
    const placed = besideTestsPanel(area, panel, min);
    expect(placed.panel).toMatchObject({ ...placedPanel, y: panel.y, height: panel.height });
    expect(placed.tab).toEqual({ ...tab, y: area.y, height: area.height });
  });
  it("a canvas with a narrow free side: the panel narrows so that the tab's header fits", () => {
    const placed = besideTestsPanel({ x: 10, y: 10, width: 920, height: 700 }, { x: 10, y: 40, width: 624, height: 600 }, min);
    expect(placed.panel).toMatchObject({ x: 10, width: 464 });
    expect(placed.tab).toEqual({ x: 490, y: 10, width: RUN_TAB_MIN_WIDTH, height: 700 });
  });
  it("a narrow canvas: the panel at its least width and the tab at its own, overlapping as little as it can", () => {
    const placed = besideTestsPanel({ x: 10, y: 10, width: 600, height: 500 }, { x: 100, y: 10, width: 560, height: 480 }, min);
    expect(placed.panel).toMatchObject({ x: 10, width: 380 });
    expect(placed.tab).toEqual({ x: 330, y: 10, width: 280, height: 500 });
  });
});

describe("a finished run's figures", () => {
  it("count the passed steps, and the summary drops the title line the card says itself", () => {
    const run = { ...newRun("r", "t", 0, "stopped"), steps: [
      { name: "a", status: "failed" as const }, { name: "b", status: "pending" as const }, { name: "c", status: "pending" as const }] };
    expect(passedSteps(run)).toBe(0);
    expect(summaryBody("### Test «Cart»: FAILED (0/0 steps, 1.0 s)\n\n- Stopped by the user\n")).toBe("- Stopped by the user");
    expect(summaryBody("## Something else\n")).toBe("## Something else");
  });
});

describe("an environment protected by another on its site", () => {
  it("names the marked one, and nothing for a marked or an unprotected env", () => {
    const envs = [
      { name: "prod", baseUrl: "https://shop.test/", protected: true },
      { name: "eu", baseUrl: "https://shop.test/eu/", protected: false },
      { name: "local", baseUrl: "http://127.0.0.1:3000/", protected: false },
    ];
    expect(["prod", "eu", "local", "gone"].map((n) => protectedBy(envs, n))).toEqual([undefined, "prod", undefined, undefined]);
    expect(isProtected(envs, "eu")).toBe(true);
  });
});

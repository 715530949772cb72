// The Tests panel's state for the window's life (nothing is saved): the saved tests, the selected
// test with its run options, project configurations, the chosen environment and recent runs per
// project, and every live run the `tests:` events tell of. Loaded with the panel, on demand.
import { batch, createSignal } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { getPanel, panels, reopenPanel } from "../canvas/panels";
import {
  orvaneConfigGet,
  testsGet,
  testsHistory,
  testsHistoryRecent,
  testsList,
  testsOpenReport,
  testsPause,
  testsResume,
  testsRun,
  testsStep,
  testsStop,
} from "../runtime/api";
import { describeError } from "../runtime/capability";
import { setKnownTests } from "./known";
import { openTestsPanel } from "./panels";
import {
  DEFAULT_SLOW_MO,
  isActive,
  isProtected,
  mergeFinished,
  mergeProgress,
  newRun,
  readConfig,
  readDetail,
  readEntries,
  readHistory,
  readOpenRequest,
  readRecent,
  recordMode,
  resumed,
  rootKey,
  selectedEnv,
  slowMo,
  stepsFromDetail,
  type HistoryEntry,
  type ProjectConfig,
  type RunOptions,
  type RunState,
  type TestDetail,
  type TestEntry,
} from "./rules";
import { tt } from "./texts";

/** An action's failure, shown in the detail view under "tests.error." and its key. */
export type ErrorView = { key: "run" | "control" | "open"; error: string };

const [list, setList] = createSignal<readonly TestEntry[]>([]);
const [loaded, setLoaded] = createSignal(false);
const [listError, setListError] = createSignal<string | undefined>();
const [selectedId, setSelectedId] = createSignal<string | undefined>();
const [detail, setDetail] = createSignal<TestDetail | undefined>();
const [detailError, setDetailError] = createSignal<string | undefined>();
const [options, setOptions] = createSignal<RunOptions>({ record: "off", slowMoMs: DEFAULT_SLOW_MO, stepMode: false });
const [configs, setConfigs] = createSignal<ReadonlyMap<string, ProjectConfig>>(new Map());
const [chosenEnvs, setChosenEnvs] = createSignal<ReadonlyMap<string, string>>(new Map());
const [recent, setRecent] = createSignal<ReadonlyMap<string, { env?: string; byTest: ReadonlyMap<string, HistoryEntry[]> }>>(new Map());
const [history, setHistory] = createSignal<readonly HistoryEntry[]>([]);
const [actionError, setActionError] = createSignal<ErrorView | undefined>();
const [busy, setBusy] = createSignal(false);
const [confirming, setConfirming] = createSignal<{ env: string; baseUrl?: string } | undefined>();
const [runs, setRuns] = createStore<Record<string, RunState>>({});

export {
  list as testList,
  loaded as testsLoaded,
  listError as testsListError,
  selectedId,
  detail as testDetail,
  detailError,
  options as runOptions,
  history as testHistory,
  actionError,
  busy as playBusy,
  confirming,
  runs,
};

const now = () => Date.now();
const errorText = (err: unknown) => describeError(err);

// ---- What the views read ------------------------------------------------------------------------

export const configOf = (root: string | undefined): ProjectConfig | undefined => (root ? configs().get(rootKey(root)) : undefined);
export const chosenEnv = (root: string | undefined) => chosenEnvs().get(rootKey(root));

/** The newest run of a test that this window knows of. */
export function latestRun(testId: string): RunState | undefined {
  let best: RunState | undefined;
  for (const run of Object.values(runs)) if (run.testId === testId && (!best || run.startedAt >= best.startedAt)) best = run;
  return best;
}

export const activeRunOf = (testId: string) => {
  const run = latestRun(testId);
  return isActive(run) ? run : undefined;
};

/** The newest entries of a test on its project's chosen environment, newest first. */
export function recentRuns(test: TestEntry): HistoryEntry[] {
  return recent().get(rootKey(test.projectRoot))?.byTest.get(test.id) ?? [];
}

/** The environment the selected test runs on. */
export function currentEnv(): string | undefined {
  const d = detail();
  return selectedEnv(options(), d?.test, configOf(d?.test.projectRoot));
}

export function currentEnvInfo() {
  const d = detail();
  const envs = configOf(d?.test.projectRoot)?.envs ?? [];
  const name = currentEnv();
  const env = envs.find((e) => e.name === name);
  return env ? { ...env, protected: isProtected(envs, name) } : undefined;
}

/** A test that may change data cannot run on a protected environment. */
export const playBlocked = () => {
  const d = detail();
  return !!d && !d.test.readOnly && !!currentEnvInfo()?.protected;
};

export const failingCount = () => list().filter((t) => activeRunOf(t.id) === undefined && t.lastRun?.status === "failed").length;

// ---- Loading ------------------------------------------------------------------------------------

let listRequest = 0;

/** Loads the list (and then configurations and recent runs) the first time the panel shows. */
export function ensureLoaded(): void {
  if (!loaded() && listRequest === 0) void reloadList();
}

export async function reloadList(refreshConfigs = false): Promise<void> {
  const request = ++listRequest;
  try {
    const entries = readEntries(await testsList());
    if (request !== listRequest) return;
    batch(() => {
      setList(entries);
      setKnownTests(entries.length);
      setListError(undefined);
      setLoaded(true);
    });
  } catch (err) {
    if (request !== listRequest) return;
    batch(() => {
      setListError(errorText(err));
      setLoaded(true);
    });
    return;
  }
  await loadConfigs(refreshConfigs);
  loadAllRecent();
}

const configRequests = new Map<string, number>();

async function loadConfig(root: string): Promise<void> {
  const key = rootKey(root);
  const request = (configRequests.get(key) ?? 0) + 1;
  configRequests.set(key, request);
  try {
    const config = readConfig(await orvaneConfigGet(root));
    if (configRequests.get(key) !== request) return;
    setConfigs((m) => new Map(m).set(key, config));
  } catch (err) {
    if (configRequests.get(key) !== request) return;
    setConfigs((m) => new Map(m).set(key, { envs: [], error: errorText(err) }));
  }
}

async function loadConfigs(refresh: boolean): Promise<void> {
  const roots = new Map<string, string>();
  for (const t of list()) if (t.projectRoot) roots.set(rootKey(t.projectRoot), t.projectRoot);
  await Promise.all([...roots].filter(([key]) => refresh || !configs().has(key)).map(([, root]) => loadConfig(root)));
}

const recentRequests = new Map<string, number>();

/** The environment recent runs are shown for: the chosen one, else the project's default. */
function envForRoot(root: string): string | undefined {
  const key = rootKey(root);
  const config = configs().get(key);
  return chosenEnvs().get(key) ?? config?.defaultEnv ?? config?.envs[0]?.name;
}

export async function loadRecent(root: string): Promise<void> {
  const key = rootKey(root);
  const request = (recentRequests.get(key) ?? 0) + 1;
  recentRequests.set(key, request);
  const env = key === "" ? undefined : envForRoot(root);
  try {
    const byTest = readRecent(await testsHistoryRecent({ projectRoot: key === "" ? undefined : root, env, perTest: 5 }));
    if (recentRequests.get(key) !== request) return;
    setRecent((m) => new Map(m).set(key, { env, byTest }));
  } catch (err) {
    if (recentRequests.get(key) === request) console.warn("[tests] tests_history_recent failed:", err);
  }
}

function loadAllRecent(): void {
  const roots = new Map<string, string>();
  for (const t of list()) roots.set(rootKey(t.projectRoot), t.projectRoot ?? "");
  for (const root of roots.values()) void loadRecent(root);
}

let historyRequest = 0;

async function loadHistory(): Promise<void> {
  const d = detail();
  const request = ++historyRequest;
  if (!d) return;
  try {
    const entries = readHistory(await testsHistory({ id: d.test.id, env: currentEnv(), projectRoot: d.test.projectRoot, limit: 10 }));
    if (request === historyRequest) setHistory(entries);
  } catch (err) {
    if (request === historyRequest) console.warn("[tests] tests_history failed:", err);
  }
}

let selectRequest = 0;

/** Opens a test's detail; `asked` carries the environment and project a request named. */
export async function selectTest(id: string, asked: { env?: string; projectRoot?: string } = {}): Promise<TestDetail | undefined> {
  const request = ++selectRequest;
  const fromList = list().find((t) => t.id === id && (!asked.projectRoot || rootKey(t.projectRoot) === rootKey(asked.projectRoot)));
  const projectRoot = asked.projectRoot ?? fromList?.projectRoot;
  batch(() => {
    setSelectedId(id);
    setDetail(undefined);
    setDetailError(undefined);
    setActionError(undefined);
    setConfirming(undefined);
    setHistory([]);
  });
  let found: TestDetail | undefined;
  try {
    found = readDetail(await testsGet(id, projectRoot));
    if (!found) throw new Error(`tests_get answered no test ${id}`);
  } catch (err) {
    if (request === selectRequest) setDetailError(errorText(err));
    return undefined;
  }
  if (request !== selectRequest) return undefined;
  const root = found.test.projectRoot;
  if (root && !configOf(root)) await loadConfig(root);
  if (request !== selectRequest) return undefined;
  const config = configOf(root);
  const env = asked.env ?? chosenEnv(root) ?? found.test.env ?? config?.defaultEnv;
  batch(() => {
    setDetail(found);
    setOptions((o) => ({ ...o, env, record: recordMode(found!.test.record), stepMode: false }));
  });
  void loadHistory();
  return found;
}

export function closeDetail(): void {
  selectRequest++;
  batch(() => {
    setSelectedId(undefined);
    setDetail(undefined);
    setDetailError(undefined);
    setActionError(undefined);
    setConfirming(undefined);
  });
}

// ---- Options ------------------------------------------------------------------------------------

export function setEnv(env: string): void {
  const root = detail()?.test.projectRoot;
  batch(() => {
    setOptions((o) => ({ ...o, env }));
    setConfirming(undefined);
    if (root !== undefined) setChosenEnvs((m) => new Map(m).set(rootKey(root), env));
  });
  if (root !== undefined) void loadRecent(root);
  void loadHistory();
}

/** The environment row of the list: the project's choice. */
export function chooseProjectEnv(root: string, env: string): void {
  setChosenEnvs((m) => new Map(m).set(rootKey(root), env));
  void loadRecent(root);
}

export const setRecord = (value: string) => setOptions((o) => ({ ...o, record: recordMode(value) }));
export const setSlowMo = (value: unknown) => setOptions((o) => ({ ...o, slowMoMs: slowMo(value) }));
export const setStepMode = (on: boolean) => setOptions((o) => ({ ...o, stepMode: on }));

// ---- Runs ---------------------------------------------------------------------------------------

export const TAB_WAIT_MS = 4000;
export const TAB_POLL_MS = 100;

/** Shows the tab a run plays in once its panel is on the canvas (it may come a moment later). */
export function bringTabForward(tabId: string): void {
  const deadline = now() + TAB_WAIT_MS;
  const look = () => {
    const panel = getPanel(tabId);
    if (panel) reopenPanel(panel);
    else if (now() < deadline) setTimeout(look, TAB_POLL_MS);
  };
  look();
}

function putRun(run: RunState): void {
  if (runs[run.runId]) setRuns(run.runId, reconcile(run));
  else setRuns(run.runId, run);
}

export function applyProgress(payload: unknown): void {
  const runId = (payload as { runId?: unknown } | null)?.runId;
  const merged = mergeProgress(typeof runId === "string" ? runs[runId] : undefined, payload, now());
  if (merged) putRun(merged);
}

export function applyFinished(payload: unknown): void {
  const runId = (payload as { runId?: unknown } | null)?.runId;
  const merged = mergeFinished(typeof runId === "string" ? runs[runId] : undefined, payload, now());
  if (!merged) return;
  putRun(merged);
  void reloadList();
  const d = detail();
  if (d && d.test.id === merged.testId) {
    void refreshDetail();
  }
}

async function refreshDetail(): Promise<void> {
  const d = detail();
  if (!d) return;
  const request = selectRequest;
  try {
    const fresh = readDetail(await testsGet(d.test.id, d.test.projectRoot));
    if (fresh && request === selectRequest) setDetail(fresh);
  } catch (err) {
    console.warn("[tests] tests_get failed:", err);
  }
  void loadHistory();
  if (d.test.projectRoot !== undefined) void loadRecent(d.test.projectRoot);
}

export function openPanel(): void {
  openTestsPanel(tt("tests.title"));
  ensureLoaded();
}

export async function applyOpenRequest(payload: unknown): Promise<void> {
  const request = readOpenRequest(payload);
  if (!request) return;
  openPanel();
  const play = request.play;
  if (play) {
    const held = runs[play.runId] ?? newRun(play.runId, request.testId, now(), "starting");
    putRun({ ...held, tabId: play.tabId, startedBy: play.startedBy ?? tt("tests.started_by_agent") });
    bringTabForward(play.tabId);
  }
  await reloadList();
  const found = await selectTest(request.testId, { env: request.env, projectRoot: request.projectRoot });
  if (play && found) {
    const run = runs[play.runId];
    if (run) putRun({ ...run, steps: stepsFromDetail(found.steps, run.steps) });
  }
}

/** ▶ Play of the selected test; on a protected environment a read-only test asks first. */
export async function play(confirmed = false): Promise<void> {
  const d = detail();
  if (!d || busy() || activeRunOf(d.test.id) || playBlocked()) return;
  const env = currentEnvInfo();
  if (env?.protected && !confirmed) {
    setConfirming({ env: env.name, baseUrl: env.baseUrl });
    return;
  }
  const o = options();
  batch(() => {
    setConfirming(undefined);
    setActionError(undefined);
    setBusy(true);
  });
  try {
    const answer = (await testsRun({
      id: d.test.id,
      env: currentEnv(),
      record: o.record,
      slowMoMs: o.slowMoMs,
      stepMode: o.stepMode,
      projectRoot: d.test.projectRoot,
    })) as { runId?: unknown; tabId?: unknown } | null;
    const runId = typeof answer?.runId === "string" ? answer.runId : undefined;
    if (!runId) throw new Error("tests_run answered no run id");
    const tabId = typeof answer?.tabId === "string" && answer.tabId !== "" ? answer.tabId : undefined;
    const held = runs[runId];
    const run: RunState = held
      ? { ...held, tabId, stepMode: o.stepMode, record: o.record, steps: stepsFromDetail(d.steps, held.steps) }
      : { ...newRun(runId, d.test.id, now(), "starting"), tabId, stepMode: o.stepMode, record: o.record, steps: stepsFromDetail(d.steps, []) };
    putRun(run);
    if (tabId) bringTabForward(tabId);
  } catch (err) {
    setActionError({ key: "run", error: errorText(err) });
  } finally {
    setBusy(false);
  }
}

export const cancelConfirm = () => setConfirming(undefined);

export type Control = "pause" | "resume" | "step" | "stop";
const CONTROLS = { pause: testsPause, resume: testsResume, step: testsStep, stop: testsStop };

export async function control(runId: string, what: Control): Promise<void> {
  setActionError(undefined);
  try {
    await CONTROLS[what](runId);
  } catch (err) {
    setActionError({ key: "control", error: errorText(err) });
    return;
  }
  const run = runs[runId];
  if (!run || !isActive(run)) return;
  if (what === "pause" && run.phase !== "paused") setRuns(runId, "pauseRequested", true);
  else if (what === "resume" || what === "step") putRun(resumed(run, what === "step"));
}

/** Opens a run's report, its folder or its recording; `id` is a run folder id or a live run id. */
export async function openReport(id: string, what: "report" | "folder" | "video"): Promise<void> {
  try {
    await testsOpenReport(id, what);
  } catch (err) {
    setActionError({ key: "open", error: errorText(err) });
  }
}

// ---- Events -------------------------------------------------------------------------------------

export type TestsEvent = "progress" | "finished" | "open";

export function applyTestsEvent(event: TestsEvent, payload: unknown): void {
  if (event === "progress") applyProgress(payload);
  else if (event === "finished") applyFinished(payload);
  else void applyOpenRequest(payload);
}

export const testsPanelOpen = () => panels().some((p) => p.kind === "tests");

/** For tests: forgets everything. */
export function resetTestsStore(): void {
  listRequest = 0;
  selectRequest++;
  historyRequest++;
  configRequests.clear();
  recentRequests.clear();
  batch(() => {
    setList([]);
    setKnownTests(0);
    setLoaded(false);
    setListError(undefined);
    setSelectedId(undefined);
    setDetail(undefined);
    setDetailError(undefined);
    setOptions({ record: "off", slowMoMs: DEFAULT_SLOW_MO, stepMode: false });
    setConfigs(new Map());
    setChosenEnvs(new Map());
    setRecent(new Map());
    setHistory([]);
    setActionError(undefined);
    setBusy(false);
    setConfirming(undefined);
    setRuns(reconcile({}));
  });
}

// The Tests panel's state for the window's life (nothing is saved): the saved tests, the selected
// test with its run options, project configurations, the chosen environment and recent runs per
// project, and every live run the `tests:` events tell of. Loaded with the panel, on demand.
import { batch, createSignal } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { spawnBrowserPanel } from "../browser/panels";
import { workingArea } from "../canvas/geometry";
import { canvasSize, closePanel, getPanel, panels, panelSize, reopenPanel, setPanelBox } from "../canvas/panels";
import {
  orvaneConfigGet,
  orvaneEnvsSave,
  testsCollectionRun,
  testsCollectionStop,
  testsGet,
  testsHistory,
  testsHistoryRecent,
  testsList,
  testsOpenCollectionReport,
  testsOpenReport,
  testsPause,
  testsResume,
  testsRun,
  testsStep,
  testsStop,
} from "../runtime/api";
import { describeError } from "../runtime/capability";
import {
  collectionGroup,
  envEdits,
  envState,
  hasErrors,
  isNewer,
  protectedPlan,
  readCollectionRun,
  testNowRunning,
  validateEnvs,
  type CollectionRun,
  type EnvRowEdit,
} from "./collections";
import { setKnownTests } from "./known";
import { openTestsPanel } from "./panels";
import {
  besideTestsPanel,
  DEFAULT_SLOW_MO,
  protectedBy,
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

/** An action's failure, shown in the detail view under "tests.error." and its key; `path` for the user to copy. */
export type ErrorView = { key: "run" | "control" | "open" | "no_handler" | "collection_run"; error: string; path?: string };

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
/** A Play on a protected environment waiting for the user's word; `collection` for a collection's. */
export interface Confirmation {
  env: string;
  baseUrl?: string;
  collection?: { root: string; id: string; willRun: string[]; willSkip: string[] };
}
const [confirming, setConfirming] = createSignal<Confirmation | undefined>();
const [runs, setRuns] = createStore<Record<string, RunState>>({});
const [collectionRuns, setCollectionRuns] = createStore<Record<string, CollectionRun>>({});
const [openCollectionId, setOpenCollectionId] = createSignal<string | undefined>();
const [collectionError, setCollectionError] = createSignal<ErrorView | undefined>();

/** The environment editor of one project; rows keep their identity while edited. */
export interface EnvEditor {
  root?: string;
  rows: EnvRowEdit[];
  defaultEnv: string;
  /** Errors show once the user has edited or tried to save. */
  touched: boolean;
}
export type EnvSaveError = { kind: "fix" } | { kind: "save"; error: string };
const [envEditor, setEnvEditor] = createStore<EnvEditor>({ rows: [], defaultEnv: "", touched: false });
const [envSaveError, setEnvSaveError] = createSignal<EnvSaveError | undefined>();
const [envSaving, setEnvSaving] = createSignal(false);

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
  collectionRuns,
  openCollectionId,
  collectionError,
  envEditor,
  envSaveError,
  envSaving,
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
  return env ? { ...env, protected: isProtected(envs, name), protectedBy: protectedBy(envs, name) } : undefined;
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
    // The configurations first: they place tests in their collections, and a list drawn before them
    // would be drawn again.
    await loadConfigs(entries, refreshConfigs);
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
    setConfigs((m) => new Map(m).set(key, { envs: [], collections: [], error: errorText(err) }));
  }
}

async function loadConfigs(entries: readonly TestEntry[], refresh: boolean): Promise<void> {
  const roots = new Map<string, string>();
  for (const t of entries) if (t.projectRoot) roots.set(rootKey(t.projectRoot), t.projectRoot);
  await Promise.all([...roots].filter(([key]) => refresh || !configs().has(key)).map(([, root]) => loadConfig(root)));
}

const recentRequests = new Map<string, number>();

/** The environment recent runs are shown for (and collections run on): the chosen one, else the project's default. */
export function envForRoot(root: string): string | undefined {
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

/**
 * Shows the tab a run plays in once its panel is on the canvas (it may come a moment later), beside
 * the Tests panel, so that the user watches the page and steers the run at once.
 */
export function bringTabForward(tabId: string): void {
  const deadline = now() + TAB_WAIT_MS;
  const look = () => {
    const panel = getPanel(tabId);
    if (!panel) {
      if (now() < deadline) setTimeout(look, TAB_POLL_MS);
      return;
    }
    batch(() => {
      reopenPanel(panel);
      const tests = panels().find((p) => p.kind === "tests" && !p.hidden && !p.minimized);
      if (!tests) return;
      const placed = besideTestsPanel(workingArea(canvasSize()), tests, panelSize("tests").minimum);
      setPanelBox(tests.id, placed.panel);
      setPanelBox(tabId, placed.tab);
    });
  };
  look();
}

/** Whether the tab ▶ Play opened stays when the run ends. */
export function keepRunTab(runId: string, keep: boolean): void {
  if (runs[runId]) setRuns(runId, "keepTab", keep);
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
  const held = typeof runId === "string" ? runs[runId] : undefined;
  // Read before the store takes the merge: `held` is the store's own record.
  const ending = isActive(held);
  const merged = mergeFinished(held, payload, now());
  if (!merged) return;
  putRun(merged);
  // The tab goes with its run; the report keeps what it showed.
  if (ending && merged.ownTab && !merged.keepTab && merged.tabId && getPanel(merged.tabId)) closePanel(merged.tabId);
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
    const answer = await testsRun({
      id: d.test.id,
      env: currentEnv(),
      record: o.record,
      slowMoMs: o.slowMoMs,
      stepMode: o.stepMode,
      projectRoot: d.test.projectRoot,
    });
    const { runId } = answer;
    const tabId = answer.tabId || undefined;
    const held = runs[runId];
    const run: RunState = held
      ? { ...held, tabId, ownTab: !!tabId, stepMode: o.stepMode, record: o.record, steps: stepsFromDetail(d.steps, held.steps) }
      : { ...newRun(runId, d.test.id, now(), "starting"), tabId, ownTab: !!tabId, stepMode: o.stepMode, record: o.record, steps: stepsFromDetail(d.steps, []) };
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

/** The file the core could not hand to any program of the system, from its "no_handler" answer. */
function unhandledPath(err: unknown): string | undefined {
  const e = err as { error?: unknown; path?: unknown } | null;
  return typeof e === "object" && e?.error === "no_handler" && typeof e.path === "string" && e.path ? e.path : undefined;
}

export const fileAddress = (path: string) => "file://" + path.split("/").map(encodeURIComponent).join("/");

/**
 * Hands a report, recording or folder to the system; what no program opens, a browser panel shows
 * (a report or a recording) or the user gets its path to copy (a folder).
 */
async function openRunFile(open: () => Promise<unknown>, folder: boolean, fail: (e: ErrorView) => void): Promise<void> {
  try {
    await open();
  } catch (err) {
    const path = unhandledPath(err);
    if (path && !folder) spawnBrowserPanel(fileAddress(path));
    else if (path) fail({ key: "no_handler", error: "", path });
    // The core's text starts with its own "could not open it: ", which the panel's sentence says already.
    else fail({ key: "open", error: errorText(err).replace(/^could not (open it|open the report|show the report): /i, "") });
  }
}

/** Opens a run's report, its folder or its recording; `id` is a run folder id or a live run id. */
export function openReport(id: string, what: "report" | "folder" | "video"): Promise<void> {
  setActionError(undefined);
  return openRunFile(() => testsOpenReport(id, what), what === "folder", setActionError);
}

// ---- Events -------------------------------------------------------------------------------------

export type TestsEvent = "progress" | "finished" | "open" | "collection" | "saved";

export function applyTestsEvent(event: TestsEvent, payload: unknown): void {
  if (event === "saved") void applySaved();
  else if (event === "progress") applyProgress(payload);
  else if (event === "finished") applyFinished(payload);
  else if (event === "collection") applyCollection(payload);
  else void applyOpenRequest(payload);
}

/** An agent saved or deleted a test: the list, and the test shown, are read again. */
async function applySaved(): Promise<void> {
  if (!loaded()) return;
  await reloadList(true);
  if (detail()) await refreshDetail();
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
    setCollectionRuns(reconcile({}));
    setOpenCollectionId(undefined);
    setCollectionError(undefined);
    setEnvEditor({ root: undefined, rows: [], defaultEnv: "", touched: false });
    setEnvSaveError(undefined);
    setEnvSaving(false);
  });
  startedHere.clear();
  filledReplays.clear();
}

// ---- Collections --------------------------------------------------------------------------------

/** Collection runs this window started: their tab comes forward even when their view is closed. */
const startedHere = new Set<string>();
/** Replays of collection tests whose run state was filled from their detail (once each). */
const filledReplays = new Set<string>();

/** The newest run of a collection that this window knows of. */
export function latestCollectionRun(root: string, collectionId: string): CollectionRun | undefined {
  let best: CollectionRun | undefined;
  for (const run of Object.values(collectionRuns)) {
    if (run.collectionId !== collectionId || rootKey(run.projectRoot) !== rootKey(root)) continue;
    if (!best || run.startedAt >= best.startedAt) best = run;
  }
  return best;
}

const collectionRunning = (root: string, collectionId: string) => latestCollectionRun(root, collectionId)?.status === "running";

/** The environment a project's collections run on, with its protection. */
export const collectionEnv = (root: string) => envState(configOf(root)?.envs ?? [], envForRoot(root));

/** ▶ Play of a collection on the project's chosen environment; a protected one asks first. */
export async function playCollection(root: string, collectionId: string, confirmed = false): Promise<void> {
  if (busy() || collectionRunning(root, collectionId)) return;
  const collection = configOf(root)?.collections.find((c) => c.id === collectionId);
  if (!collection) return;
  const env = collectionEnv(root);
  if (env?.protected) {
    const plan = protectedPlan(collectionGroup(root, collection, list()));
    if (plan.willRun.length === 0) return;
    if (!confirmed) {
      setConfirming({ env: env.name, baseUrl: env.baseUrl, collection: { root, id: collectionId, ...plan } });
      return;
    }
  }
  const o = options();
  batch(() => {
    setConfirming(undefined);
    setCollectionError(undefined);
    setBusy(true);
  });
  try {
    const answer = (await testsCollectionRun({ projectRoot: root, collectionId, env: env?.name, record: o.record, slowMoMs: o.slowMoMs })) as
      | { collectionRunId?: unknown }
      | null;
    const id = typeof answer?.collectionRunId === "string" && answer.collectionRunId !== "" ? answer.collectionRunId : undefined;
    if (!id) throw new Error("tests_collection_run answered no collection run id");
    startedHere.add(id);
    setOpenCollectionId(id);
  } catch (err) {
    setCollectionError({ key: "collection_run", error: errorText(err) });
  } finally {
    setBusy(false);
  }
}

export async function stopCollection(collectionRunId: string): Promise<void> {
  setCollectionError(undefined);
  try {
    await testsCollectionStop(collectionRunId);
  } catch (err) {
    setCollectionError({ key: "control", error: errorText(err) });
  }
}

export function openCollectionView(collectionRunId: string): void {
  batch(() => {
    setCollectionError(undefined);
    setOpenCollectionId(collectionRunId);
  });
}

export function closeCollectionView(): void {
  batch(() => {
    setCollectionError(undefined);
    setOpenCollectionId(undefined);
  });
}

export function openCollectionReport(reportId: string, what: "report" | "folder"): Promise<void> {
  setCollectionError(undefined);
  return openRunFile(() => testsOpenCollectionReport(reportId, what), what === "folder", setCollectionError);
}

async function fillReplay(record: CollectionRun, testId: string, replayId: string): Promise<void> {
  const held = runs[replayId];
  putRun({ ...(held ?? newRun(replayId, testId, now())), tabId: record.tabId ?? held?.tabId, startedBy: record.startedBy ?? held?.startedBy });
  try {
    const found = readDetail(await testsGet(testId, record.projectRoot || undefined));
    if (!found) throw new Error(`tests_get answered no test ${testId}`);
    const run = runs[replayId];
    if (run) putRun({ ...run, steps: stepsFromDetail(found.steps, run.steps) });
  } catch (err) {
    console.warn("[tests] tests_get for a collection test failed:", err);
  }
}

/** One `tests:collection` record; invalid or older records change nothing. */
export function applyCollection(payload: unknown): void {
  const record = readCollectionRun(payload);
  if (!record) return;
  const id = record.collectionRunId;
  const held = collectionRuns[id] as CollectionRun | undefined;
  if (!isNewer(record, held)) return;
  const heldTab = held?.tabId;
  const wasRunning = new Set(held?.perTest.filter((t) => t.status === "running").map((t) => t.id));
  const ended = held?.status === "running" && record.status !== "running";
  if (held) setCollectionRuns(id, reconcile(record));
  else setCollectionRuns(id, record);
  if (record.status === "running" && record.tabId && record.tabId !== heldTab && (startedHere.has(id) || openCollectionId() === id)) {
    bringTabForward(record.tabId);
  }
  const playing = testNowRunning(record);
  if (playing?.replayId && !filledReplays.has(playing.replayId)) {
    filledReplays.add(playing.replayId);
    void fillReplay(record, playing.id, playing.replayId);
  }
  if (ended || record.perTest.some((t) => wasRunning.has(t.id) && t.status !== "running")) {
    if (record.projectRoot) void loadRecent(record.projectRoot);
    if (detail()) void loadHistory();
  }
}

// ---- The environment editor ---------------------------------------------------------------------

let rowKey = 0;

export function openEnvEditor(root: string): void {
  const config = configOf(root);
  batch(() => {
    setEnvEditor({
      root,
      rows: (config?.envs ?? []).map((e) => ({ key: ++rowKey, name: e.name, baseUrl: e.baseUrl ?? "", protected: e.protected })),
      defaultEnv: config?.defaultEnv ?? "",
      touched: false,
    });
    setEnvSaveError(undefined);
  });
}

export function closeEnvEditor(): void {
  batch(() => {
    setEnvEditor({ root: undefined, rows: [], defaultEnv: "", touched: false });
    setEnvSaveError(undefined);
  });
}

export const envEditorErrors = () => validateEnvs(envEditor.rows, envEditor.defaultEnv);

export function editEnvRow(key: number, field: "name" | "baseUrl" | "protected", value: string | boolean): void {
  const i = envEditor.rows.findIndex((r) => r.key === key);
  if (i < 0) return;
  batch(() => {
    setEnvEditor("rows", i, field, value as never);
    setEnvEditor("touched", true);
  });
}

export function addEnvRow(): void {
  batch(() => {
    setEnvEditor("rows", (rows) => [...rows, { key: ++rowKey, name: "", baseUrl: "https://", protected: false }]);
    setEnvEditor("touched", true);
  });
}

/** Removing the default environment clears the default. */
export function removeEnvRow(key: number): void {
  const row = envEditor.rows.find((r) => r.key === key);
  if (!row) return;
  batch(() => {
    if (envEditor.defaultEnv.trim() !== "" && row.name.trim() === envEditor.defaultEnv.trim()) setEnvEditor("defaultEnv", "");
    setEnvEditor("rows", (rows) => rows.filter((r) => r.key !== key));
    setEnvEditor("touched", true);
  });
}

export function setEditorDefault(name: string): void {
  batch(() => {
    setEnvEditor("defaultEnv", name);
    setEnvEditor("touched", true);
  });
}

export async function saveEnvs(): Promise<void> {
  const root = envEditor.root;
  if (root === undefined || envSaving()) return;
  setEnvEditor("touched", true);
  if (hasErrors(envEditorErrors())) {
    setEnvSaveError({ kind: "fix" });
    return;
  }
  batch(() => {
    setEnvSaveError(undefined);
    setEnvSaving(true);
  });
  try {
    const config = readConfig(await orvaneEnvsSave(root, envEdits(envEditor.rows), envEditor.defaultEnv.trim()));
    const key = rootKey(root);
    const names = new Set(config.envs.map((e) => e.name));
    configRequests.set(key, (configRequests.get(key) ?? 0) + 1);
    batch(() => {
      setConfigs((m) => new Map(m).set(key, config));
      const chosen = chosenEnvs().get(key);
      if (chosen !== undefined && !names.has(chosen)) {
        setChosenEnvs((m) => {
          const next = new Map(m);
          next.delete(key);
          return next;
        });
      }
      const d = detail();
      const env = options().env;
      if (d && rootKey(d.test.projectRoot) === key && env !== undefined && !names.has(env)) setOptions((o) => ({ ...o, env: config.defaultEnv }));
      if (envEditor.root === root) setEnvEditor({ root: undefined, rows: [], defaultEnv: "", touched: false });
    });
    void loadRecent(root);
  } catch (err) {
    setEnvSaveError({ kind: "save", error: errorText(err) });
  } finally {
    setEnvSaving(false);
  }
}

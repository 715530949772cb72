// The test the panel shows: its detail, its run history on the chosen environment, and the options
// ▶ Play runs it with.
import { batch, createSignal } from "solid-js";
import { testsGet, testsHistory } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { createLatestLoad } from "./latest-load";
import { testList } from "./list-store";
import { chosenEnv, configOf, loadConfig, loadRecent, setChosenEnv } from "./projects-store";
import {
  DEFAULT_SLOW_MO,
  isProtected,
  protectedBy,
  readDetail,
  readHistory,
  recordMode,
  rootKey,
  selectedEnv,
  slowMo,
  type HistoryEntry,
  type RunOptions,
  type TestDetail,
} from "./rules";
import { setActionError, setConfirming } from "./run-state";

const DEFAULT_OPTIONS: RunOptions = { record: "off", slowMoMs: DEFAULT_SLOW_MO, stepMode: false };

const [selectedId, setSelectedId] = createSignal<string | undefined>();
const [options, setOptions] = createSignal<RunOptions>(DEFAULT_OPTIONS);

export { selectedId, options as runOptions, setOptions };

/** A selection's read of its test (`asked` what a request named), or a refresh of the one shown. */
interface DetailRequest {
  id: string;
  projectRoot?: string;
  asked?: { env?: string };
  refresh?: true;
}

/** The detail shown, or why the selected test could not be read. */
interface DetailState {
  detail?: TestDetail;
  error?: string;
}

const detailLoad = createLatestLoad<DetailRequest, DetailState>(async (request, previous) => {
  if (request.refresh) {
    try {
      const fresh = readDetail(await testsGet(request.id, request.projectRoot));
      return fresh ? { detail: fresh } : previous;
    } catch (err) {
      console.warn("[tests] tests_get failed:", err);
      return previous;
    }
  }
  try {
    const found = readDetail(await testsGet(request.id, request.projectRoot));
    if (!found) throw new Error(`tests_get answered no test ${request.id}`);
    const root = found.test.projectRoot;
    if (root && !configOf(root)) await loadConfig(root);
    if (detailLoad.isCurrent(request)) {
      // The options follow the test before it shows.
      const env = request.asked?.env ?? chosenEnv(root) ?? found.test.env ?? configOf(root)?.defaultEnv;
      setOptions((o) => ({ ...o, env, record: recordMode(found.test.record), stepMode: false }));
    }
    return { detail: found };
  } catch (err) {
    return { error: describeError(err) };
  }
}, {});

export const testDetail = () => detailLoad.value().detail;
export const detailError = () => detailLoad.value().error;

const historyLoad = createLatestLoad<{ id: string; env?: string; projectRoot?: string; limit: number }, readonly HistoryEntry[]>(
  async (request, previous) => {
    try {
      return readHistory(await testsHistory(request));
    } catch (err) {
      if (historyLoad.isCurrent(request)) console.warn("[tests] tests_history failed:", err);
      return previous;
    }
  },
  [],
);

export const testHistory = historyLoad.value;

/** Reads the shown test's history on the environment it runs on now. */
export function loadHistory(): void {
  const d = testDetail();
  if (!d) {
    historyLoad.stop();
    return;
  }
  void historyLoad.start({ id: d.test.id, env: currentEnv(), projectRoot: d.test.projectRoot, limit: 10 });
}

// ---- What the views read ------------------------------------------------------------------------

/** The environment the selected test runs on. */
export function currentEnv(): string | undefined {
  const d = testDetail();
  return selectedEnv(options(), d?.test, configOf(d?.test.projectRoot));
}

export function currentEnvInfo() {
  const d = testDetail();
  const envs = configOf(d?.test.projectRoot)?.envs ?? [];
  const name = currentEnv();
  const env = envs.find((e) => e.name === name);
  return env ? { ...env, protected: isProtected(envs, name), protectedBy: protectedBy(envs, name) } : undefined;
}

/** A test that may change data cannot run on a protected environment. */
export const playBlocked = () => {
  const d = testDetail();
  return !!d && !d.test.readOnly && !!currentEnvInfo()?.protected;
};

// ---- Selection ----------------------------------------------------------------------------------

/** Opens a test's detail; `asked` carries the environment and project a request named. */
export async function selectTest(id: string, asked: { env?: string; projectRoot?: string } = {}): Promise<TestDetail | undefined> {
  const fromList = testList().find((t) => t.id === id && (!asked.projectRoot || rootKey(t.projectRoot) === rootKey(asked.projectRoot)));
  const request: DetailRequest = { id, projectRoot: asked.projectRoot ?? fromList?.projectRoot, asked: { env: asked.env } };
  batch(() => {
    setSelectedId(id);
    detailLoad.set({});
    setActionError(undefined);
    setConfirming(undefined);
    historyLoad.set([]);
  });
  await detailLoad.start(request);
  const found = detailLoad.isCurrent(request) ? testDetail() : undefined;
  if (found) loadHistory();
  return found;
}

export function closeDetail(): void {
  batch(() => {
    detailLoad.stop();
    setSelectedId(undefined);
    detailLoad.set({});
    setActionError(undefined);
    setConfirming(undefined);
  });
}

/** Reads the shown test again (a run of it ended, or an agent changed it), with its history and recent runs. */
export async function refreshDetail(): Promise<void> {
  const d = testDetail();
  if (!d) return;
  await detailLoad.start({ id: d.test.id, projectRoot: d.test.projectRoot, refresh: true });
  loadHistory();
  if (d.test.projectRoot !== undefined) void loadRecent(d.test.projectRoot);
}

// ---- Options ------------------------------------------------------------------------------------

export function setEnv(env: string): void {
  const root = testDetail()?.test.projectRoot;
  batch(() => {
    setOptions((o) => ({ ...o, env }));
    setConfirming(undefined);
    if (root !== undefined) setChosenEnv(root, env);
  });
  if (root !== undefined) void loadRecent(root);
  loadHistory();
}

/** The environment row of the list: the project's choice. */
export function chooseProjectEnv(root: string, env: string): void {
  setChosenEnv(root, env);
  void loadRecent(root);
}

export const setRecord = (value: string) => setOptions((o) => ({ ...o, record: recordMode(value) }));
export const setSlowMo = (value: unknown) => setOptions((o) => ({ ...o, slowMoMs: slowMo(value) }));
export const setStepMode = (on: boolean) => setOptions((o) => ({ ...o, stepMode: on }));

export function resetDetail(): void {
  batch(() => {
    detailLoad.stop();
    historyLoad.stop();
    setSelectedId(undefined);
    detailLoad.set({});
    historyLoad.set([]);
    setOptions(DEFAULT_OPTIONS);
  });
}

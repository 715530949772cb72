// Collection runs: ▶ Play of a project's collection, the runs the `tests:collection` events tell of,
// and the view of one run.
import { batch, createSignal } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { testsCollectionRun, testsCollectionStop, testsGet, testsOpenCollectionReport } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { collectionGroup, envState, isNewer, protectedPlan, readCollectionRun, testNowRunning, type CollectionRun } from "./collections";
import { loadHistory, runOptions, testDetail } from "./detail-store";
import { testList } from "./list-store";
import { configOf, envForRoot, loadRecent } from "./projects-store";
import { readDetail, rootKey, newRun, stepsFromDetail } from "./rules";
import { openRunFile } from "./run-control";
import { bringTabForward, busy, now, putRun, runs, setBusy, setConfirming, type ErrorView } from "./run-state";

const [collectionRuns, setCollectionRuns] = createStore<Record<string, CollectionRun>>({});
const [openCollectionId, setOpenCollectionId] = createSignal<string | undefined>();
const [collectionError, setCollectionError] = createSignal<ErrorView | undefined>();

export { collectionRuns, openCollectionId, collectionError };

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
    const plan = protectedPlan(collectionGroup(root, collection, testList()));
    if (plan.willRun.length === 0) return;
    if (!confirmed) {
      setConfirming({ env: env.name, baseUrl: env.baseUrl, collection: { root, id: collectionId, ...plan } });
      return;
    }
  }
  const o = runOptions();
  batch(() => {
    setConfirming(undefined);
    setCollectionError(undefined);
    setBusy(true);
  });
  try {
    const { collectionRunId: id } = await testsCollectionRun({
      projectRoot: root,
      collectionId,
      env: env?.name,
      record: o.record,
      slowMoMs: o.slowMoMs,
    });
    startedHere.add(id);
    setOpenCollectionId(id);
  } catch (err) {
    setCollectionError({ key: "collection_run", error: describeError(err) });
  } finally {
    setBusy(false);
  }
}

export async function stopCollection(collectionRunId: string): Promise<void> {
  setCollectionError(undefined);
  try {
    await testsCollectionStop(collectionRunId);
  } catch (err) {
    setCollectionError({ key: "control", error: describeError(err) });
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
    if (testDetail()) loadHistory();
  }
}

export function resetCollections(): void {
  batch(() => {
    setCollectionRuns(reconcile({}));
    setOpenCollectionId(undefined);
    setCollectionError(undefined);
  });
  startedHere.clear();
  filledReplays.clear();
}

// The Tests panel's state for the window's life (nothing is saved), one module per concern: the
// saved tests' list, the shown test with its history and run options, each project's configuration
// and recent runs, the runs with their controls, collections, and the environment editor. This
// module joins them for the views and applies the `tests:` events. Loaded with the panel, on demand.
import { batch } from "solid-js";
import { applyCollection, resetCollections } from "./collection-store";
import { refreshDetail, resetDetail, selectTest, testDetail } from "./detail-store";
import { resetEnvEditor } from "./env-editor-store";
import { ensureLoaded, reloadList, resetList, testsLoaded } from "./list-store";
import { openTestsPanel } from "./panels";
import { resetProjects } from "./projects-store";
import { newRun, readOpenRequest, stepsFromDetail } from "./rules";
import { applyFinished } from "./run-control";
import { applyProgress, bringTabForward, now, putRun, resetRuns, runs } from "./run-state";
import { t } from "../i18n/translate";
import { tt } from "./texts";

export { testList, testsLoaded, testsListError, failingCount, ensureLoaded, reloadList } from "./list-store";
export {
  selectedId,
  testDetail,
  detailError,
  runOptions,
  testHistory,
  currentEnv,
  currentEnvInfo,
  playBlocked,
  selectTest,
  closeDetail,
  setEnv,
  chooseProjectEnv,
  setRecord,
  setSlowMo,
  setStepMode,
} from "./detail-store";
export { configOf, chosenEnv, recentRuns, envForRoot, loadRecent } from "./projects-store";
export {
  actionError,
  busy as playBusy,
  confirming,
  runs,
  latestRun,
  activeRunOf,
  TAB_WAIT_MS,
  TAB_POLL_MS,
  bringTabForward,
  keepRunTab,
  applyProgress,
  type ErrorView,
  type Confirmation,
} from "./run-state";
export {
  play,
  cancelConfirm,
  control,
  fileAddress,
  openReport,
  applyFinished,
  heldPlay,
  playIfUnlocked,
  unlockForPlay,
  dropKeyringHold,
  type Control,
} from "./run-control";
export {
  collectionRuns,
  openCollectionId,
  collectionError,
  latestCollectionRun,
  collectionEnv,
  playCollection,
  stopCollection,
  openCollectionView,
  closeCollectionView,
  openCollectionReport,
  applyCollection,
} from "./collection-store";
export {
  envEditor,
  envSaveError,
  envSaving,
  openEnvEditor,
  closeEnvEditor,
  envEditorErrors,
  editEnvRow,
  addEnvRow,
  removeEnvRow,
  setEditorDefault,
  saveEnvs,
  type EnvEditor,
  type EnvSaveError,
} from "./env-editor-store";

export function openPanel(): void {
  openTestsPanel(t("tests.title"));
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
  if (!testsLoaded()) return;
  await reloadList(true);
  if (testDetail()) await refreshDetail();
}

/** For tests: forgets everything. */
export function resetTestsStore(): void {
  batch(() => {
    resetList();
    resetDetail();
    resetProjects();
    resetRuns();
    resetCollections();
    resetEnvEditor();
  });
}

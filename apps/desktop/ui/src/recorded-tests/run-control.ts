// What the run controls do: ▶ Play of the shown test, pause, resume, step and stop, opening a run's
// report, and what a run's end changes.
import { batch } from "solid-js";
import { placeNextBrowserPanel, spawnBrowserPanel } from "../panels/browser";
import { keptSecretsState, readKeptSecrets, unlockKeptSecrets } from "../panels/kept-secrets";
import { closePanel, getPanel } from "../panels/panels";
import { testsOpenReport, testsPause, testsResume, testsRun, testsStep, testsStop } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { isKeyringUnreadable } from "../runtime/errors";
import { currentEnv, currentEnvInfo, playBlocked, refreshDetail, runOptions, testDetail } from "./detail-store";
import { reloadList } from "./list-store";
import { isActive, mergeFinished, newRun, resumed, stepsFromDetail, type RunState } from "./rules";
import {
  activeRunOf,
  bringTabForward,
  busy,
  giveBackRoom,
  keyringHold,
  placeBesideTestsPanel,
  now,
  putRun,
  runs,
  setActionError,
  setBusy,
  setConfirming,
  setKeyringHold,
  setRuns,
  type ErrorView,
} from "./run-state";

/** ▶ Play of the selected test; on a protected environment a read-only test asks first. */
export async function play(confirmed = false, retrying = false): Promise<void> {
  const d = testDetail();
  if (!d || busy() || activeRunOf(d.test.id) || playBlocked()) return;
  const env = currentEnvInfo();
  if (env?.protected && !confirmed) {
    setConfirming({ env: env.name, baseUrl: env.baseUrl });
    return;
  }
  const o = runOptions();
  const envName = currentEnv();
  batch(() => {
    setConfirming(undefined);
    setActionError(undefined);
    setKeyringHold(undefined);
    setBusy(true);
  });
  // The core opens the run's tab before it answers: the tab comes up beside the panel at once, not
  // first in the middle of the canvas over the run's controls.
  const withdraw = placeNextBrowserPanel((address) => sameOrigin(address, env?.baseUrl), placeBesideTestsPanel);
  try {
    const answer = await testsRun({
      id: d.test.id,
      env: envName,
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
    // Told by its code: the sentence is the agents' and in English.
    if (isKeyringUnreadable(err)) {
      // Unlocked while the refusal was on its way: played once more, then it waits for a change.
      const again = retrying;
      setKeyringHold({ testId: d.test.id, env: envName, confirmed, retried: again });
      if (!again) void readKeptSecrets().then(() => playIfUnlocked(true));
    } else {
      setActionError({ key: "run", error: describeError(err) });
    }
  } finally {
    withdraw();
    setBusy(false);
  }
}

/** The Play that waits for the keyring, when it is the shown test's with the chosen env. */
export function heldPlay(): ReturnType<typeof keyringHold> {
  const hold = keyringHold();
  const d = testDetail();
  return hold && d && hold.testId === d.test.id && hold.env === currentEnv() ? hold : undefined;
}

/** The kept secrets are known (unlocked here or in the keyring line): the held Play plays. */
export function playIfUnlocked(retrying = false): void {
  const hold = heldPlay();
  if (!hold || keptSecretsState() !== "known") return;
  setKeyringHold(undefined);
  void play(hold.confirmed, retrying);
}

/** The window's Unlock, from the Tests panel: the keyring asks, and the held Play plays once it answered. */
export async function unlockForPlay(): Promise<void> {
  await unlockKeptSecrets();
  playIfUnlocked();
}

/** The held Play is the shown view's: it does not follow the user elsewhere. */
export const dropKeyringHold = () => setKeyringHold(undefined);

/** Whether `address` is on the environment's origin; any web address when the run has no base. */
function sameOrigin(address: string, base: string | undefined): boolean {
  try {
    const url = new URL(address);
    if (!base) return url.protocol === "http:" || url.protocol === "https:";
    return url.origin === new URL(base).origin;
  } catch {
    return false;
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
    setActionError({ key: "control", error: describeError(err) });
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
export async function openRunFile(open: () => Promise<unknown>, folder: boolean, fail: (e: ErrorView) => void): Promise<void> {
  try {
    await open();
  } catch (err) {
    const path = unhandledPath(err);
    if (path && !folder) spawnBrowserPanel(fileAddress(path));
    else if (path) fail({ key: "no_handler", error: "", path });
    // The core's text starts with its own "could not open it: ", which the panel's sentence says already.
    else fail({ key: "open", error: describeError(err).replace(/^could not (open it|open the report|show the report): /i, "") });
  }
}

/**
 * Opens a run's report, its folder or its recording; `id` is a run folder id or a live run id. `at`
 * names the pressed control, beside which a failure is said.
 */
export function openReport(id: string, what: "report" | "folder" | "video", at?: string): Promise<void> {
  setActionError(undefined);
  return openRunFile(() => testsOpenReport(id, what), what === "folder", (e) => setActionError(at ? { ...e, at } : e));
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
  if (ending && merged.ownTab && merged.tabId && !getPanel(merged.tabId)) giveBackRoom();
  void reloadList();
  const d = testDetail();
  if (d && d.test.id === merged.testId) {
    void refreshDetail();
  }
}


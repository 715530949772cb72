// Every run of a test this window knows of (its own and those the `tests:` events tell of), and what
// the run controls show meanwhile: a start in progress, a protected environment's question, a failure.
import { batch, createSignal } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { workingArea, type Box } from "../panels/geometry";
import { canvasSize, getPanel, panels, panelSize, reopenPanel, setPanelBox } from "../panels/panels";
import { besideTestsPanel, isActive, mergeProgress, type RunState } from "./rules";

/** An action's failure, shown in the detail view under "tests.error." and its key; `path` for the user to copy. */
/** `at` names the control whose press failed: its line shows there, where the user looks, and nowhere else. */
export type ErrorView = { key: "run" | "control" | "open" | "no_handler" | "collection_run"; error: string; path?: string; at?: string };

/** A Play on a protected environment waiting for the user's word; `collection` for a collection's. */
export interface Confirmation {
  env: string;
  baseUrl?: string;
  collection?: { root: string; id: string; willRun: string[]; willSkip: string[] };
}

const [runs, setRuns] = createStore<Record<string, RunState>>({});
const [actionError, setActionError] = createSignal<ErrorView | undefined>();
const [busy, setBusy] = createSignal(false);
const [confirming, setConfirming] = createSignal<Confirmation | undefined>();

/**
 * A ▶ Play the core refused because the env's site waits for the secrets kept in the keyring for the
 * tabs restored from the last session: it plays once they are known.
 */
export interface KeyringHold {
  testId: string;
  env?: string;
  confirmed: boolean;
  // Played again once already because the keyring read as known: a second refusal waits for a change.
  retried?: boolean;
}
const [keyringHold, setKeyringHold] = createSignal<KeyringHold | undefined>();

export { runs, setRuns, actionError, setActionError, busy, setBusy, confirming, setConfirming, keyringHold, setKeyringHold };

export const now = () => Date.now();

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
      const tab = placeBesideTestsPanel();
      if (tab) setPanelBox(tabId, tab);
    });
  };
  look();
}

// The Tests panel's box before a run's tab made room beside it, and the box it got then: the panel
// gets its box back when the tab goes, unless the user has moved or resized it since.
let madeRoom: { panelId: string; before: Box; after: Box } | undefined;
const boxOf = (b: Box): Box => ({ x: b.x, y: b.y, width: b.width, height: b.height });
const sameBox = (a: Box, b: Box) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/** Makes room beside the shown Tests panel (moving it when it must); the run tab's box, or none. */
export function placeBesideTestsPanel(): Box | undefined {
  const tests = panels().find((p) => p.kind === "tests" && !p.hidden && !p.minimized);
  if (!tests) return undefined;
  const placed = besideTestsPanel(workingArea(canvasSize()), tests, panelSize("tests").minimum);
  const current = boxOf(tests);
  if (!sameBox(current, placed.panel)) {
    // Made room already (a second Play, or the tab placed twice): the box to give back stays the first.
    const before = madeRoom?.panelId === tests.id && sameBox(madeRoom.after, current) ? madeRoom.before : current;
    madeRoom = { panelId: tests.id, before, after: boxOf(placed.panel) };
  }
  setPanelBox(tests.id, placed.panel);
  return placed.tab;
}

/** The run's tab has gone: the Tests panel takes back the box it had before room was made for it. */
export function giveBackRoom(): void {
  const made = madeRoom;
  madeRoom = undefined;
  const panel = made && getPanel(made.panelId);
  if (made && panel && !panel.hidden && sameBox(boxOf(panel), made.after)) setPanelBox(made.panelId, made.before);
}

/** Whether the tab ▶ Play opened stays when the run ends. */
export function keepRunTab(runId: string, keep: boolean): void {
  if (runs[runId]) setRuns(runId, "keepTab", keep);
}

export function putRun(run: RunState): void {
  if (runs[run.runId]) setRuns(run.runId, reconcile(run));
  else setRuns(run.runId, run);
}

export function applyProgress(payload: unknown): void {
  const runId = (payload as { runId?: unknown } | null)?.runId;
  const merged = mergeProgress(typeof runId === "string" ? runs[runId] : undefined, payload, now());
  if (merged) putRun(merged);
}

export function resetRuns(): void {
  setRuns(reconcile({}));
  setActionError(undefined);
  setBusy(false);
  setConfirming(undefined);
  setKeyringHold(undefined);
  madeRoom = undefined;
}

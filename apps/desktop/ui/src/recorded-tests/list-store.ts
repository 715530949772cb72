// The list of saved tests, read with the panel and again when runs end or agents save tests.
import { batch } from "solid-js";
import { testsList } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { setKnownTests } from "./known";
import { createLatestLoad } from "./latest-load";
import { loadAllRecent, loadConfigs } from "./projects-store";
import { readEntries, type TestEntry } from "./rules";
import { activeRunOf } from "./run-state";

/** The entries last read; a failed read keeps them and says why. */
interface ListState {
  entries: readonly TestEntry[];
  error?: string;
}

const NO_ENTRIES: readonly TestEntry[] = [];

const listLoad = createLatestLoad<{ refreshConfigs: boolean }, ListState | undefined>(async (request, previous) => {
  try {
    const entries = readEntries(await testsList());
    // The configurations first: they place tests in their collections, and a list drawn before them
    // would be drawn again.
    await loadConfigs(entries, request.refreshConfigs);
    return { entries };
  } catch (err) {
    return { entries: previous?.entries ?? NO_ENTRIES, error: describeError(err) };
  }
}, undefined);

export const testList = () => listLoad.value()?.entries ?? NO_ENTRIES;
export const testsLoaded = () => listLoad.value() !== undefined;
export const testsListError = () => listLoad.value()?.error;

export const failingCount = () => testList().filter((t) => activeRunOf(t.id) === undefined && t.lastRun?.status === "failed").length;

/** Loads the list (and then configurations and recent runs) the first time the panel shows. */
export function ensureLoaded(): void {
  if (!testsLoaded() && listLoad.request() === undefined) void reloadList();
}

export async function reloadList(refreshConfigs = false): Promise<void> {
  const request = { refreshConfigs };
  await listLoad.start(request);
  const answer = listLoad.value();
  if (!listLoad.isCurrent(request) || !answer || answer.error !== undefined) return;
  setKnownTests(answer.entries.length);
  loadAllRecent(answer.entries);
}

export function resetList(): void {
  batch(() => {
    listLoad.stop();
    listLoad.set(undefined);
    setKnownTests(0);
  });
}

// Resource watches: views ask for resource reports at an interval; the core watches at the
// fastest interval any view wants, and not at all when none does.
import { isObj } from "../lib/read";
import { createSignal } from "solid-js";
import { resourcesSnapshot, resourcesUnwatch, resourcesWatch } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { subscribeEvent } from "../runtime/ipc";

export const DEFAULT_WATCH_MS = 5000;

const watchers = new Map<number, number>();
let nextWatcher = 0;
let watching = false;
let interval = 0;
let generation = 0;
let stopListening: (() => void) | null = null;

const [snapshot, setSnapshot] = createSignal<unknown>(null);
const [watchError, setWatchError] = createSignal<string | null>(null);
export { snapshot as resourceSnapshot, watchError as resourceWatchError };

const usable = (v: unknown) => isObj(v) && Array.isArray(v.tabs) && Array.isArray(v.processes);

async function start(ms: number): Promise<void> {
  const g = ++generation;
  watching = true;
  interval = ms;
  try {
    const stop = subscribeEvent("resources:update", ({ payload }) => usable(payload) && setSnapshot(payload));
    if (g !== generation) return stop();
    stopListening = stop;
    await resourcesWatch(ms);
    if (g !== generation) {
      await resourcesUnwatch().catch(() => undefined);
      return;
    }
    const first = await resourcesSnapshot();
    if (g === generation && usable(first)) setSnapshot(first);
  } catch (err) {
    setWatchError(describeError(err));
    console.warn("[resources] watch failed:", err);
  }
}

function reconcile(): void {
  if (watchers.size === 0) {
    if (!watching) return;
    watching = false;
    generation++;
    stopListening?.();
    stopListening = null;
    resourcesUnwatch().catch((err) => console.warn("[resources] resources_unwatch failed:", err));
    return;
  }
  const wanted = Math.min(...watchers.values());
  if (!watching) void start(wanted);
  else if (wanted !== interval) {
    interval = wanted;
    resourcesWatch(wanted).catch((err) => console.warn("[resources] watch failed:", err));
  }
}

/** Adds a watcher; the returned release runs once. */
export function addResourceWatcher(intervalMs = DEFAULT_WATCH_MS): () => void {
  const id = ++nextWatcher;
  watchers.set(id, intervalMs);
  reconcile();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    watchers.delete(id);
    reconcile();
  };
}

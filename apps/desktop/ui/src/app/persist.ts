// Saved state: one local-storage key per part, each {v: 1, ts, data}. A part that is missing, of
// another version or unreadable counts as absent (and the unreadable one is removed).
import { readStored, removeStored, writeStored, type StorageKey } from "../lib/storage";

export const SAVE_VERSION = 1;

export function readPart<T = unknown>(key: StorageKey, part: string): T | undefined {
  const raw = readStored(key);
  if (raw === null) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    console.warn(`[persist] Corrupt data for ${part}, discarding`);
    removeStored(key);
    return undefined;
  }
  const envelope = parsed as { v?: unknown; data?: unknown } | null;
  if (!envelope || typeof envelope !== "object" || !("data" in envelope)) {
    console.warn(`[persist] Corrupt data for ${part}, discarding`);
    removeStored(key);
    return undefined;
  }
  if (envelope.v !== SAVE_VERSION) {
    console.warn(`[persist] Schema version mismatch for ${part}: ${String(envelope.v)} vs ${SAVE_VERSION}, discarding`);
    removeStored(key);
    return undefined;
  }
  return envelope.data as T;
}

export function writePart(key: StorageKey, part: string, data: unknown, now = Date.now()): void {
  try {
    writeStored(key, JSON.stringify({ v: SAVE_VERSION, ts: now, data }));
  } catch (err) {
    console.warn(`[persist] Failed to save ${part}:`, err instanceof Error ? err.message : err);
  }
}

/** A save that waits for quiet: a new request replaces the pending one. */
export function debounced(ms: number, fn: () => void): { schedule(): void; flush(): void; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    schedule() {
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        fn();
      }, ms);
    },
    flush() {
      clearTimeout(timer);
      timer = undefined;
      fn();
    },
    cancel() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}

export const CHAT_SAVE_LIMIT = 100;

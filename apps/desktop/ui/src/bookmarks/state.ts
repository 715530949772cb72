// The bookmark caches of the main window: the tree (one load at a time; a refresh asked for during a
// load runs once more after it) and whether an address is bookmarked. Every `bookmarks:changed`
// event and every change made here marks the address cache stale and reloads the tree.
import { createSignal } from "solid-js";
import * as api from "../runtime/api";
import { subscribeEvent } from "../runtime/ipc";

export interface BookmarkNode {
  id: string;
  parentId: string | null;
  kind: "folder" | "bookmark";
  title: string;
  url: string | null;
  position: number;
  faviconUrl: string | null;
  children: BookmarkNode[];
}

export interface ImportSource {
  id: string;
  label: string;
  available: boolean;
  countEstimate: number | null;
  reason?: "needs_full_disk_access" | "unreadable" | "empty";
}

export interface ImportReport {
  added: number;
  skippedDuplicates: number;
  skippedUnsupported: number;
}

export interface BookmarkError {
  code: string;
  message: string;
}

const CODES = new Set([
  "forbidden",
  "not_found",
  "invalid_input",
  "root_immutable",
  "not_a_folder",
  "invalid_move",
  "unknown_source",
  "needs_full_disk_access",
  "source_unreadable",
  "parse_error",
  "io",
  "storage",
]);

/** A failed command as {code, message}: the core's {error, message} object (or its JSON text), else "unknown". */
export function toBookmarkError(err: unknown): BookmarkError {
  let value: unknown = err;
  if (typeof err === "string") {
    try {
      value = JSON.parse(err);
    } catch {
      return { code: "unknown", message: err };
    }
  }
  if (value && typeof value === "object") {
    const o = value as { error?: unknown; message?: unknown };
    if (typeof o.error === "string" && CODES.has(o.error)) return { code: o.error, message: String(o.message ?? "") };
  }
  const message = typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err);
  return { code: "unknown", message };
}

// ---- the tree ----

const [roots, setRoots] = createSignal<BookmarkNode[]>([]);
const [loaded, setLoaded] = createSignal(false);
const [treeError, setTreeError] = createSignal<BookmarkError | null>(null);
export { loaded as treeLoaded, roots as bookmarkRoots, treeError };

let loading = false;
let again = false;

/** Loads the tree; while a load runs, further requests fold into one more load after it. */
export async function refreshTree(): Promise<void> {
  if (loading) {
    again = true;
    return;
  }
  loading = true;
  try {
    do {
      again = false;
      try {
        setRoots((await api.bookmarksTree()) as BookmarkNode[]);
        setTreeError(null);
        setLoaded(true);
      } catch (err) {
        setTreeError(toBookmarkError(err));
      }
    } while (again);
  } finally {
    loading = false;
  }
}

export function countBookmarks(nodes: BookmarkNode[]): number {
  let n = 0;
  const pending = [...nodes];
  while (pending.length) {
    const node = pending.pop()!;
    if (node.kind === "bookmark") n++;
    else pending.push(...node.children);
  }
  return n;
}

// ---- the bookmarked-address cache ----

const known = new Map<string, { value: boolean; fresh: boolean }>();
const asking = new Map<string, Promise<boolean>>();
let generation = 0;
// Bumped whenever cached answers may have changed, so views that show them ask again.
const [cacheVersion, setCacheVersion] = createSignal(0);
export const bookmarkCacheVersion = cacheVersion;

/** Records what this window just did to an address (a removal is known but not fresh). */
export function cacheBookmarked(url: string, value: boolean): void {
  asking.delete(url);
  known.set(url, { value, fresh: value });
  setCacheVersion((v) => v + 1);
}

function markStale() {
  setCacheVersion((v) => v + 1);
  generation++;
  asking.clear();
  for (const entry of known.values()) entry.fresh = false;
}

/** Whether an address is bookmarked: a fresh answer at once, else one shared request per address. */
export function isBookmarked(url: string): Promise<boolean> {
  const entry = known.get(url);
  if (entry?.fresh) return Promise.resolve(entry.value);
  const pending = asking.get(url);
  if (pending) return pending;
  const started = generation;
  const request = (api.bookmarksIsBookmarked(url) as Promise<boolean>)
    .then((v) => v === true)
    .catch(() => false)
    .then((value) => {
      if (generation === started) {
        known.set(url, { value, fresh: true });
        asking.delete(url);
      }
      return value;
    });
  asking.set(url, request);
  return request;
}

/** After any change: the address cache is stale and the tree reloads. */
export function changed(): void {
  markStale();
  void refreshTree();
}

let stop: (() => void) | undefined;

/** Starts the tree load and follows `bookmarks:changed`; call once from the app root. */
export function startBookmarks(): () => void {
  stop?.();
  const unsubscribe = subscribeEvent(api.BOOKMARKS_CHANGED_EVENT, () => changed());
  void refreshTree();
  stop = unsubscribe;
  return () => {
    unsubscribe();
    if (stop === unsubscribe) stop = undefined;
  };
}

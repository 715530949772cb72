// The Error Inbox of the main window: per tab the error counts, the grouped errors and a short
// flash after each new one. In use only while developer mode is on and the core offers it.
import { batch, createEffect, createRoot, createSignal, on } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import { devStatus } from "../devmode-state/store";
import * as api from "../runtime/api";
import { isKeyringUnreadable, isUnknownCommand } from "../runtime/errors";
import { subscribeEvents } from "../runtime/ipc";
import { runCoalesced, type Runs } from "./coalesce";
import { holdForKeyring } from "./keyring-wait";
import type { Issue } from "./types";

export const FLASH_MS = 900;

export interface ErrorCounts {
  total: number;
  unseen: number;
}

const [counts, setCounts] = createStore<Record<string, ErrorCounts>>({});
const [groups, setGroups] = createStore<Record<string, { list: Issue[]; nextSeq: number } | undefined>>({});
const [flashing, setFlashing] = createStore<Record<string, boolean>>({});
const [popoverTab, setPopoverTab] = createSignal<string | null>(null);
const [unavailable, setUnavailable] = createSignal(false);
const loading: Runs = new Map();
// Bumped by a clear, so that a list asked for before it cannot bring the cleared groups back.
const generation = new Map<string, number>();
const flashTimers = new Map<string, ReturnType<typeof setTimeout>>();

export { counts as errorCounts, flashing as errorFlash, popoverTab, unavailable as inboxUnavailable };

export const inboxInUse = () => !!devStatus()?.settings.enabled && !unavailable();
export const groupsOf = (tabId: string): Issue[] => groups[tabId]?.list ?? [];
export const countsOf = (tabId: string): ErrorCounts => counts[tabId] ?? { total: 0, unseen: 0 };

const isStr = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function failed(command: string, err: unknown): void {
  if (isUnknownCommand(err)) {
    if (!unavailable()) console.warn(`[errors] ${command} is not available; the Error Inbox is off.`);
    setUnavailable(true);
  } else {
    console.warn(`[errors] ${command} failed:`, err);
  }
}

/** Groups by id, a newer version (equal or higher sequence) replacing the stored one; newest first. */
export function mergeGroups(list: Issue[], incoming: unknown[]): Issue[] {
  const byId = new Map(list.map((g) => [g.id, g]));
  for (const raw of incoming) {
    const g = raw as Issue;
    if (!g || !isStr(g.id) || !isNum(g.seq) || !isStr(g.kind)) continue;
    const old = byId.get(g.id);
    if (!old || g.seq >= old.seq) byId.set(g.id, g);
  }
  return [...byId.values()].sort((a, b) => b.seq - a.seq);
}

/** Every tab's counts from the core. */
export async function loadSummary(): Promise<void> {
  if (!inboxInUse()) return;
  try {
    const reply = await api.devtoolsErrorsSummary();
    setCounts(reconcile(Object.fromEntries((reply?.tabs ?? []).map((x) => [x.tabId, { total: x.total ?? 0, unseen: x.unseen ?? 0 }]))));
  } catch (err) {
    failed("devtools_errors_summary", err);
  }
}

/** The tab's groups that changed since the last load (all of them the first time). */
export async function loadGroups(tabId: string): Promise<void> {
  try {
    await runCoalesced(loading, tabId, inboxInUse, async () => {
      const asked = generation.get(tabId) ?? 0;
      const reply = await api.devtoolsErrorsList(tabId, groups[tabId]?.nextSeq);
      if (asked !== (generation.get(tabId) ?? 0)) return;
      setGroups(tabId, (old) => ({
        list: mergeGroups(old?.list ?? [], reply?.groups ?? []),
        nextSeq: reply?.nextSeq ?? old?.nextSeq ?? 0,
      }));
    });
  } catch (err) {
    if (isKeyringUnreadable(err)) holdForKeyring(tabId, true);
    else failed("devtools_errors_list", err);
  }
}

export async function markSeen(tabId: string): Promise<void> {
  if (!inboxInUse()) return;
  setCounts(tabId, (c) => ({ total: c?.total ?? 0, unseen: 0 }));
  try {
    await api.devtoolsErrorsMarkSeen(tabId);
  } catch (err) {
    failed("devtools_errors_mark_seen", err);
  }
}

export async function clearErrors(tabId: string): Promise<void> {
  generation.set(tabId, (generation.get(tabId) ?? 0) + 1);
  try {
    await api.devtoolsErrorsClear(tabId);
  } catch (err) {
    failed("devtools_errors_clear", err);
    return;
  }
  batch(() => {
    setCounts(tabId, { total: 0, unseen: 0 });
    setGroups(tabId, { list: [], nextSeq: groups[tabId]?.nextSeq ?? 0 });
  });
}

export function openPopover(tabId: string): void {
  setPopoverTab(tabId);
  void loadGroups(tabId);
  void markSeen(tabId);
}

export const closePopover = () => setPopoverTab(null);

function flash(tabId: string): void {
  clearTimeout(flashTimers.get(tabId));
  setFlashing(tabId, true);
  flashTimers.set(tabId, setTimeout(() => {
    flashTimers.delete(tabId);
    setFlashing(tabId, false);
  }, FLASH_MS));
}

/** A `devtools:errors` event: new counts, a flash, the latest group merged and the list refreshed. */
export function applyErrors(payload: unknown): void {
  const p = payload as { tabId?: unknown; total?: unknown; unseen?: unknown; latest?: unknown };
  if (!p || !isStr(p.tabId)) return;
  const tabId = p.tabId;
  const open = popoverTab() === tabId;
  batch(() => {
    setCounts(tabId, { total: isNum(p.total) ? p.total : 0, unseen: open ? 0 : isNum(p.unseen) ? p.unseen : 0 });
    if (groups[tabId] && p.latest) setGroups(tabId, "list", (list) => mergeGroups(list, [p.latest]));
  });
  flash(tabId);
  if (groups[tabId]) void loadGroups(tabId);
  if (open) void markSeen(tabId);
}

export function forgetTab(tabId: string): void {
  setGroups(produce((g) => {
    delete g[tabId];
  }));
  if (popoverTab() === tabId) closePopover();
}

/** Subscribes to the Error Inbox's events (inside the shell, once). */
export function startErrorsBridge(): () => void {
  // The counts are loaded whenever developer mode turns on.
  const stopEffect = createRoot((dispose) => {
    createEffect(on(() => !!devStatus()?.settings.enabled, (enabled) => {
      if (enabled) void loadSummary();
    }));
    return dispose;
  });
  const stopEvents = subscribeEvents(
    [[api.DEVTOOLS_ERRORS_EVENT, applyErrors]],
    (reason) => console.warn("[errors] Error Inbox bridge unavailable:", reason),
  );
  return () => {
    stopEffect();
    stopEvents();
  };
}

/** For tests: forgets everything. */
export function resetInbox(): void {
  batch(() => {
    setCounts(reconcile({}));
    setGroups(reconcile({}));
    setFlashing(reconcile({}));
    setPopoverTab(null);
    setUnavailable(false);
  });
  flashTimers.forEach(clearTimeout);
  flashTimers.clear();
  loading.clear();
}

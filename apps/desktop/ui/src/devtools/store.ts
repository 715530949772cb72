// The DevTools drawer's store: per tab what the core recorded (requests, console entries, navigation
// marks, performance records, Error Inbox groups), which drawers are open, and the loads of each
// page. Everything comes from the capture feed's commands and events; merging keeps the newest
// version of each item by its sequence number.
import { batch, createEffect, createRoot, createSignal, on } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import * as api from "../runtime/api";
import { isKeyringUnreadable, isUnknownCommand } from "../runtime/errors";
import { subscribeEvents } from "../runtime/ipc";
import * as canvas from "../panels/panels";
import { devStatus } from "../devmode-state/store";
import { keptSecretsState } from "../panels/kept-secrets";
import { runCoalesced, type Runs } from "./coalesce";
import * as inbox from "./inbox";
import { holdForKeyring, keyringHeldTabs, resetKeyringWait, waitsForKeyring } from "./keyring-wait";

import type { ConsoleEntry, DrawerView, FeedRequest, HistoryEntry, NavMark, PerfRecord, TabActivity } from "./types";

/** The keys that open and close a tab's drawer, as the platform writes them. */
export const SHORTCUT = typeof navigator !== "undefined" && navigator.platform.toLowerCase().includes("mac") ? "⌥⌘I" : "Ctrl+Alt+I";

export const MAX_REQUESTS = 3000;
export const MAX_ENTRIES = 3000;
export const MAX_PERF = 50;
export const MAX_HISTORY_PAGES = 50;

const emptyActivity = (): TabActivity => ({
  requests: [], entries: [], navs: [], perf: [],
  netSeq: 0, consoleSeq: 0, navSeq: 0, perfSeq: 0, loaded: false,
});

// ---- Merging (pure) ----------------------------------------------------------------------------

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isStr = (v: unknown): v is string => typeof v === "string";

/** Keeps a stored item unless the new one has an equal or higher sequence number. */
function mergeBy<T extends { seq: number }>(list: T[], incoming: T[], key: (item: T) => string | number): T[] {
  const byKey = new Map(list.map((item) => [key(item), item]));
  for (const item of incoming) {
    const old = byKey.get(key(item));
    if (!old || item.seq >= old.seq) byKey.set(key(item), item);
  }
  return [...byKey.values()];
}

export function mergeRequests(list: FeedRequest[], incoming: unknown[]): FeedRequest[] {
  const valid = incoming.filter((r): r is FeedRequest => {
    const o = r as FeedRequest;
    return !!o && isStr(o.id) && isNum(o.seq) && isStr(o.url) && isStr(o.method) && isNum(o.startTs);
  });
  let merged = mergeBy(list, valid, (r) => r.id);
  if (merged.length > MAX_REQUESTS) {
    merged.sort((a, b) => a.seq - b.seq);
    merged = merged.slice(merged.length - MAX_REQUESTS);
  }
  return merged.sort((a, b) => a.startTs - b.startTs || a.seq - b.seq);
}

export function mergeEntries(list: ConsoleEntry[], incoming: unknown[]): ConsoleEntry[] {
  const valid = incoming.filter((e): e is ConsoleEntry => {
    const o = e as ConsoleEntry;
    return !!o && isNum(o.seq) && isStr(o.text) && isStr(o.level);
  });
  const merged = mergeBy(list, valid, (e) => e.seq).sort((a, b) => a.seq - b.seq);
  return merged.slice(Math.max(0, merged.length - MAX_ENTRIES));
}

export function mergeNavs(list: NavMark[], incoming: unknown[]): NavMark[] {
  const valid = incoming.filter((n): n is NavMark => {
    const o = n as NavMark;
    return !!o && isNum(o.seq) && isNum(o.navId) && isNum(o.ts);
  });
  return mergeBy(list, valid, (n) => n.navId).sort((a, b) => a.seq - b.seq);
}

/**
 * Records by document, at most 50, sorted by time then sequence. When one is too many, the oldest
 * goes, but never a record that this merge brought: the load just recorded always stays.
 */
export function mergePerf(list: PerfRecord[], incoming: unknown[]): PerfRecord[] {
  const valid = incoming.filter((p): p is PerfRecord => {
    const o = p as PerfRecord;
    return !!o && isStr(o.id) && isNum(o.seq) && isNum(o.ts) && isStr(o.url) && !!o.vitals;
  });
  const fresh = new Set(valid.map((p) => p.id));
  const merged = mergeBy(list, valid, (p) => p.id).sort((a, b) => a.ts - b.ts || a.seq - b.seq);
  while (merged.length > MAX_PERF) {
    const oldest = merged.findIndex((p) => !fresh.has(p.id));
    merged.splice(oldest === -1 ? 0 : oldest, 1);
  }
  return merged;
}

/** Origin and path of an address: the key of a page's load history; undefined without one. */
export function pageKey(url: string): string | undefined {
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return undefined;
    return u.origin + u.pathname;
  } catch {
    return undefined;
  }
}

/**
 * The drawer's page histories, least recently refreshed first, at most 50 pages; the page just
 * refreshed is never the one that goes.
 */
export function rememberHistory(pages: [string, HistoryEntry[]][], key: string, loads: HistoryEntry[]): [string, HistoryEntry[]][] {
  const next = pages.filter(([k]) => k !== key);
  next.push([key, loads]);
  while (next.length > MAX_HISTORY_PAGES) next.shift();
  return next;
}

// ---- State -------------------------------------------------------------------------------------

const [activity, setActivity] = createStore<Record<string, TabActivity>>({});
const [openTabs, setOpenTabs] = createSignal<ReadonlySet<string>>(new Set());
const [views, setViews] = createStore<Record<string, DrawerView>>({});
const [watchErrors, setWatchErrors] = createStore<Record<string, string>>({});
const [unavailable, setUnavailable] = createSignal(false);
const [selected, setSelected] = createStore<Record<string, { requestId?: string; detailTab?: string; seq: number }>>({});
const [histories, setHistories] = createSignal<[string, HistoryEntry[]][]>([]);

export { activity, openTabs, views, watchErrors, unavailable, selected };

export const tabActivity = (tabId: string): TabActivity => activity[tabId] ?? emptyActivity();
export const isOpen = (tabId: string) => openTabs().has(tabId);
export const viewOf = (tabId: string): DrawerView | undefined => views[tabId];
export const historyOf = (url: string): HistoryEntry[] | undefined => {
  const key = pageKey(url);
  return key ? histories().find(([k]) => k === key)?.[1] : undefined;
};

function ensure(tabId: string) {
  if (!activity[tabId]) setActivity(tabId, emptyActivity());
}

/**
 * A devtools command that this build lacks turns the drawer into a notice and stops every call; one
 * the core holds back until it knows the kept secrets leaves the tab waiting for them.
 */
function failed(command: string, err: unknown, tabId?: string): void {
  if (tabId !== undefined && isKeyringUnreadable(err)) {
    holdForKeyring(tabId, true);
  } else if (isUnknownCommand(err)) {
    if (!unavailable()) console.warn(`[devtools] ${command} is not available; the drawer has no live data.`);
    setUnavailable(true);
  } else {
    console.warn(`[devtools] ${command} failed:`, err);
  }
}

export function applyActivity(payload: unknown): void {
  const p = payload as {
    tabId?: unknown; held?: unknown; requests?: unknown[]; entries?: unknown[]; navigations?: unknown[]; perf?: unknown[];
  };
  if (!p || !isStr(p.tabId)) return;
  const tabId = p.tabId;
  // The core held back what the tab's page sent (it moved onto a site whose kept secrets are not
  // known): the drawer says why it is empty instead of keeping the last page's lines.
  if (p.held === true) {
    holdForKeyring(tabId, true);
    return;
  }
  // Rows again while the tab was held: it left that site, and what was held back is listed anew.
  if (waitsForKeyring(tabId)) {
    listAgain(tabId);
    return;
  }
  ensure(tabId);
  setActivity(tabId, produce((a) => {
    if (Array.isArray(p.requests)) a.requests = mergeRequests(a.requests, p.requests);
    if (Array.isArray(p.entries)) a.entries = mergeEntries(a.entries, p.entries);
    if (Array.isArray(p.navigations)) a.navs = mergeNavs(a.navs, p.navigations);
    if (Array.isArray(p.perf)) a.perf = mergePerf(a.perf, p.perf);
  }));
  if (Array.isArray(p.perf) && p.perf.length > 0) void refreshHistory(tabId);
}

const loading: Runs = new Map();

/** Fetches what is new for the tab (all of it the first time) and merges it. */
export async function load(tabId: string): Promise<void> {
  ensure(tabId);
  await runCoalesced(loading, tabId, () => !unavailable(), async () => {
    const a = tabActivity(tabId);
    const first = !a.loaded;
    const since = (seq: number) => (first ? undefined : seq);
    const limit = first ? 2000 : undefined;
    let held = false;
    const fail = (command: string) => (err: unknown) => {
      held ||= isKeyringUnreadable(err);
      failed(command, err, tabId);
    };
    const [net, con, navs, perf] = await Promise.all([
      api.devtoolsNetworkList(tabId, since(a.netSeq), limit).catch(fail("devtools_network_list")),
      api.devtoolsConsoleList(tabId, since(a.consoleSeq), limit).catch(fail("devtools_console_list")),
      api.devtoolsNavigationsList(tabId, since(a.navSeq)).catch(fail("devtools_navigations_list")),
      api.devtoolsPerfList(tabId, since(a.perfSeq)).catch(fail("devtools_perf_list")),
    ]) as [
      { requests?: unknown[]; lastSeq?: number } | void,
      { entries?: unknown[]; lastSeq?: number } | void,
      unknown[] | void,
      { records?: unknown[]; lastSeq?: number } | void,
    ];
    setActivity(tabId, produce((x) => {
      if (net) {
        x.requests = mergeRequests(x.requests, net.requests ?? []);
        x.netSeq = Math.max(x.netSeq, net.lastSeq ?? 0);
      }
      if (con) {
        x.entries = mergeEntries(x.entries, con.entries ?? []);
        x.consoleSeq = Math.max(x.consoleSeq, con.lastSeq ?? 0);
      }
      if (Array.isArray(navs)) {
        x.navs = mergeNavs(x.navs, navs);
        x.navSeq = Math.max(x.navSeq, ...x.navs.map((n) => n.seq), 0);
      }
      if (perf) {
        x.perf = mergePerf(x.perf, perf.records ?? []);
        x.perfSeq = Math.max(x.perfSeq, perf.lastSeq ?? 0);
      }
      x.loaded = true;
    }));
    holdForKeyring(tabId, held);
    await loadGroups(tabId);
    await refreshHistory(tabId);
  });
}

/** The tab's Error Inbox groups, when the inbox is in use. */
export async function loadGroups(tabId: string): Promise<void> {
  if (!unavailable()) await inbox.loadGroups(tabId);
}

/** The latest load's page history from the core (at most 10 loads). */
export async function refreshHistory(tabId: string): Promise<void> {
  const latest = latestLoad(tabId);
  const key = latest ? pageKey(latest.url) : undefined;
  if (!latest || !key || unavailable()) return;
  try {
    const loads = (await api.devtoolsPerfHistory(latest.url, 10)) as HistoryEntry[];
    setHistories((pages) => rememberHistory(pages, key, Array.isArray(loads) ? loads : []));
  } catch (err) {
    failed("devtools_perf_history", err);
  }
}

export function latestLoad(tabId: string): PerfRecord | undefined {
  const perf = tabActivity(tabId).perf;
  return perf[perf.length - 1];
}

export function setView(tabId: string, view: DrawerView): void {
  setViews(tabId, view);
}

export async function openDrawer(tabId: string, view?: DrawerView): Promise<void> {
  batch(() => {
    setOpenTabs((s) => new Set([...s, tabId]));
    if (view) setViews(tabId, view);
    setWatchErrors(tabId, undefined!);
  });
  ensure(tabId);
  if (unavailable()) return;
  try {
    await api.devtoolsWatch(tabId, true);
  } catch (err) {
    failed("devtools_watch", err, tabId);
    if (!unavailable() && !isKeyringUnreadable(err)) setWatchErrors(tabId, String((err as { message?: string })?.message ?? err));
  }
  await load(tabId);
}

export function closeDrawer(tabId: string): void {
  if (!isOpen(tabId)) return;
  setOpenTabs((s) => new Set([...s].filter((id) => id !== tabId)));
  if (!unavailable()) api.devtoolsWatch(tabId, false).catch((e) => failed("devtools_watch", e));
}

export function toggleDrawer(tabId: string): void {
  if (isOpen(tabId)) closeDrawer(tabId);
  else void openDrawer(tabId);
}

export function selectRequest(tabId: string, requestId: string | undefined, detailTab?: string): void {
  setSelected(tabId, { requestId, detailTab, seq: (selected[tabId]?.seq ?? 0) + 1 });
}

/** An agent's devtools_show: closes, or shows the panel and opens the drawer on the view. */
export function applyShow(payload: unknown): void {
  const p = payload as { tabId?: unknown; view?: unknown; requestId?: unknown; detailTab?: unknown; close?: unknown };
  if (!p || !isStr(p.tabId)) return;
  if (p.close === true) {
    closeDrawer(p.tabId);
    return;
  }
  const names: Record<string, DrawerView> = { issues: "issues", network: "network", console: "console", performance: "perf" };
  const view = isStr(p.view) ? names[p.view] : undefined;
  if (!view) return;
  if (canvas.getPanel(p.tabId)) canvas.showPanel(p.tabId);
  if (view === "network" && isStr(p.requestId)) selectRequest(p.tabId, p.requestId, isStr(p.detailTab) ? p.detailTab : undefined);
  void openDrawer(p.tabId, view);
}

export function forgetTab(tabId: string): void {
  closeDrawer(tabId);
  inbox.forgetTab(tabId);
  setActivity(produce((a) => {
    delete a[tabId];
  }));
}

export async function clearActivity(tabId: string, what: "network" | "console" | "perf"): Promise<void> {
  try {
    await api.devtoolsActivityClear(tabId, what);
  } catch (err) {
    failed("devtools_activity_clear", err);
    return;
  }
  setActivity(tabId, produce((a) => {
    if (what === "network") a.requests = [];
    if (what === "console") a.entries = [];
    if (what === "perf") a.perf = [];
  }));
}

/**
 * The tabs held back for the kept secrets, listed again from the start now that they are known: what
 * an open drawer or Error Inbox shows comes at once, a closed drawer's with its next opening.
 */
function listHeldAgain(): void {
  for (const tabId of keyringHeldTabs()) listAgain(tabId);
}

function listAgain(tabId: string): void {
  holdForKeyring(tabId, false);
  if (activity[tabId]) setActivity(tabId, "loaded", false);
  if (isOpen(tabId)) void load(tabId);
  else if (inbox.popoverTab() === tabId) void inbox.loadGroups(tabId);
}

/** Subscribes to the drawer's events (inside the shell, once). */
export function startDevtoolsBridge(): () => void {
  const stopEvents = subscribeEvents(
    [
      [api.DEVTOOLS_ACTIVITY_EVENT, applyActivity],
      [api.DEVMCP_DEVTOOLS_SHOW_EVENT, applyShow],
    ],
    (reason) => console.warn("[devtools] activity bridge unavailable:", reason),
  );
  // Developer mode turning on starts the core's recording anew: every open drawer asks again.
  const stopEffect = createRoot((dispose) => {
    createEffect(on(() => !!devStatus()?.settings.enabled, (enabled) => {
      if (enabled) for (const tabId of openTabs()) void openDrawer(tabId);
    }, { defer: true }));
    createEffect(on(keptSecretsState, (state) => {
      if (state === "known") listHeldAgain();
    }, { defer: true }));
    return dispose;
  });
  return () => {
    stopEffect();
    stopEvents();
  };
}

/** For tests: forgets everything. */
export function resetDevtoolsStore(): void {
  batch(() => {
    setActivity(reconcile({}));
    setOpenTabs(new Set<string>());
    setViews(reconcile({}));
    setWatchErrors(reconcile({}));
    setUnavailable(false);
    setSelected(reconcile({}));
    setHistories([]);
  });
  resetKeyringWait();
}

// The browser tab controller: one tab per browser panel (the panel id is the tab id), its
// navigation history, and the commands that drive its native webview. The history follows the
// pages the tab really loads (browser:page-loaded); its panel keeps what the core says to keep of them
// (browser:page-saved).
import { createSignal } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { getPanel as getCanvasPanel, updatePanel } from "./panels";
import type { BrowserProfile } from "./types";
import * as api from "../runtime/api";
import { inShell, subscribeEvent } from "../runtime/ipc";
import { hostWithPort, normalizeAddress, sameAddress, siteHost } from "../lib/address";

export const PAGE_LOADED_EVENT = "browser:page-loaded";
export const PAGE_SAVED_EVENT = 'browser:page-saved';
export const NEW_TAB_TITLE = "browser.new_tab";
export const HIDDEN_POSITION = -100000;

export interface TabState {
  history: string[];
  current: number;
  title: string;
  isLoading: boolean;
  openError?: string;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const [tabs, setTabs] = createStore<Record<string, TabState | undefined>>({});
const [open, setOpen] = createSignal<ReadonlySet<string>>(new Set());

export const getPanel = (id: string): TabState | undefined => tabs[id];
export const isOpen = (id: string): boolean => open().has(id);
export function currentUrl(id: string): string | undefined {
  const tab = tabs[id];
  return tab ? tab.history[tab.current] : undefined;
}

function markOpen(id: string, value: boolean): void {
  setOpen((s) => {
    const next = new Set(s);
    if (value) next.add(id);
    else next.delete(id);
    return next;
  });
}

let bridge: (() => void) | undefined;
/** Listens to page loads and what is kept of them (inside the shell, once). */
export function startBrowserBridge(): void {
  if (bridge || !inShell()) return;
  const loads = subscribeEvent<PageLoaded>(PAGE_LOADED_EVENT, (e) => onPageLoaded(e.payload));
  const saves = subscribeEvent<PageSaved>(PAGE_SAVED_EVENT, (e) => onPageSaved(e.payload));
  bridge = () => {
      loads();
      saves();
  };
}

export async function mount(id: string, address: string | undefined, rect: Rect, profile?: BrowserProfile): Promise<void> {
  startBrowserBridge();
  const url = normalizeAddress(address ?? "");
  if (!tabs[id]) setTabs(id, { history: [url], current: 0, title: NEW_TAB_TITLE, isLoading: true });
  markOpen(id, true);
  try {
    const opening = api.browserTabOpen({ tabId: id, url, x: rect.x, y: rect.y, w: rect.w, h: rect.h, profile });
    placements(id).opening = opening;
    const kept = await opening;
    setTabs(id, "openError", undefined);
    // The tab was open already (this page came back after its process ended): its page stays as the
    // user left it, and no load will say where it is.
    if (kept) {
      setTabs(id, produce((t) => {
        if (!t) return;
        t.history = [kept.url];
        t.current = 0;
        t.isLoading = false;
        t.title = kept.title.trim() || siteHost(kept.url) || kept.url;
      }));
    }
  } catch (err) {
    markOpen(id, false);
    setTabs(id, produce((t) => {
      if (!t) return;
      t.isLoading = false;
      t.openError = String(err);
    }));
    console.warn("[browser] mount failed:", err);
  }
}

/** For a tab that must exist before its panel is laid out (an agent asked for it). */
export function mountHidden(id: string, address: string, size = { w: 900, h: 600 }): Promise<void> {
  if (isOpen(id)) return Promise.resolve();
  return mount(id, address, { x: HIDDEN_POSITION, y: HIDDEN_POSITION, ...size });
}

const ignore = () => {};

// Placement calls of one tab go one at a time and only the newest waiting one is sent: the shell runs
// calls side by side, so a hide sent just before a move could land after it and leave the page hidden.
type Placement = { rect: Rect } | { hidden: true };
interface PlacementQueue {
  busy: boolean;
  next?: Placement;
  opening?: Promise<unknown>;
}
const placing = new Map<string, PlacementQueue>();

function placements(id: string): PlacementQueue {
  let queue = placing.get(id);
  if (!queue) {
    queue = { busy: false };
    placing.set(id, queue);
  }
  return queue;
}

async function sendPlacements(id: string, queue: PlacementQueue): Promise<void> {
  queue.busy = true;
  try {
    await queue.opening?.catch(ignore);
    for (let next = queue.next; next; next = queue.next) {
      queue.next = undefined;
      await ("rect" in next ? api.browserTabSetBounds({ tabId: id, ...next.rect }) : api.browserTabHide(id)).catch(ignore);
    }
  } finally {
    queue.busy = false;
  }
}

function place(id: string, placement: Placement): void {
  const queue = placements(id);
  queue.next = placement;
  if (!queue.busy) void sendPlacements(id, queue);
}

export function setBounds(id: string, rect: Rect): void {
  place(id, { rect });
}

export function hide(id: string): void {
  place(id, { hidden: true });
}

function go(id: string, url: string): void {
  setTabs(id, "isLoading", true);
  api.browserTabNavigate(id, url).catch(ignore);
}

export function navigate(id: string, typed: string): void {
  const tab = tabs[id];
  if (!tab) return;
  const url = normalizeAddress(typed);
  setTabs(id, produce((t) => {
    if (!t) return;
    t.history = [...t.history.slice(0, t.current + 1), url];
    t.current = t.history.length - 1;
  }));
  go(id, url);
}

function step(id: string, by: number): void {
  const tab = tabs[id];
  if (!tab) return;
  const to = tab.current + by;
  if (to < 0 || to >= tab.history.length) return;
  setTabs(id, "current", to);
  go(id, tab.history[to]!);
}
export const back = (id: string) => step(id, -1);
export const forward = (id: string) => step(id, 1);
export function reload(id: string): void {
  const url = currentUrl(id);
  if (url) go(id, url);
}
export const hardReload = (id: string) => api.browserTabHardReload(id);
export const clearSiteData = (id: string, kinds?: string[]) => api.browserTabClearSiteData(id, kinds, true);
export const toggleDevtools = (id: string) => api.browserTabToggleDevtools(id).catch(ignore);

export function close(id: string): void {
  markOpen(id, false);
  const queue = placing.get(id);
  if (queue) queue.next = undefined;
  placing.delete(id);
  api.browserTabClose(id).catch(ignore);
  setTabs(id, undefined);
}

// ---- Page loads ---------------------------------------------------------------------------------

/** A finished load: the tab's history follows it, and the page's own title names the tab. */
export interface PageLoaded {
  tab_id: string;
  url: string;
  title?: string;
}

/**
 * What is kept of a finished load for the next start: its address and title with what a script typed
 * as a secret masked, so that a restored tab does not open on the secret again. It comes after the
 * load, once the core knows every secret to mask (those of the last run are read back at start).
 */
export interface PageSaved {
    tab_id: string;
    url: string;
    savedUrl: string;
    savedTitle: string;
}

export function onPageLoaded(event: PageLoaded): void {
    const tab = tabs[event.tab_id];
    if (!tab) return;
    const loaded = event.url;
    setTabs(
        event.tab_id,
        produce((t) => {
            if (!t) return;
            const current = t.history[t.current] ?? '';
            if (sameAddress(loaded, current)) {
                if (loaded !== current) t.history[t.current] = loaded;
            } else if (t.current > 0 && sameAddress(loaded, t.history[t.current - 1]!)) {
                t.current -= 1;
            } else if (t.current + 1 < t.history.length && sameAddress(loaded, t.history[t.current + 1]!)) {
                t.current += 1;
            } else if (t.isLoading && hostWithPort(loaded) !== '' && hostWithPort(loaded) === hostWithPort(current)) {
                t.history[t.current] = loaded;  // a redirect of the page being loaded
            } else {
                t.history = [...t.history.slice(0, t.current + 1), loaded];
                t.current = t.history.length - 1;
            }
            t.isLoading = false;
            t.title = siteHost(loaded) || loaded;
        }),
    );
    // The page's own title, when it has one, names the tab; the host stands in until then.
    const own = typeof event.title === 'string' ? event.title.trim() : '';
    if (own !== '') setTabs(event.tab_id, 'title', own);
}

export function onPageSaved(event: PageSaved): void {
    recordVisit(event.savedUrl);
    if (!tabs[event.tab_id] || !getCanvasPanel(event.tab_id)) return;
    // The panel keeps the address its page shows and the page's title (header, workspace list), so
    // that a restart opens it there again.
    const title = event.savedTitle.trim();
    updatePanel(event.tab_id, (p) => {
        p.title = title || siteHost(event.url) || event.savedUrl;
        if (event.savedUrl && p.kind === 'browser') p.browserUrl = event.savedUrl;
    });
}

// ---- Visited sites ------------------------------------------------------------------------------

export const VISITED_KEY = "orvane:session:visited-sites";
const VISITED_MAX = 40;

export interface VisitedSite {
  host: string;
  url: string;
  lastOpenedAt: number;
  visits: number;
}

export function readVisited(): VisitedSite[] {
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(VISITED_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: VisitedSite[] = [];
  for (const e of raw) {
    if (!e || typeof e.host !== "string" || !e.host || typeof e.url !== "string" || !e.url || seen.has(e.host)) continue;
    seen.add(e.host);
    const time = Number(e.lastOpenedAt);
    const visits = Number(e.visits);
    out.push({
      host: e.host,
      url: e.url,
      lastOpenedAt: Number.isFinite(time) ? time : 0,
      visits: Number.isFinite(visits) && visits > 0 ? Math.round(visits) : 1,
    });
  }
  return out;
}

function recordVisit(url: string): void {
  const host = siteHost(url);
  if (!host) return;
  const list = readVisited();
  const earlier = list.find((e) => e.host === host);
  const next = [{ host, url, lastOpenedAt: Date.now(), visits: (earlier?.visits ?? 0) + 1 }, ...list.filter((e) => e.host !== host)];
  try {
    localStorage.setItem(VISITED_KEY, JSON.stringify(next.slice(0, VISITED_MAX)));
  } catch {
    // Storage is full or off: the list is a convenience.
  }
}

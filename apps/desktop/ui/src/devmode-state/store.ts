// The developer-mode store of the main window: the core's last status, the connected coding agents,
// the shared tabs and the tools agents ran on each tab lately. Developer mode's bridge feeds it.
import { batch, createSignal } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { devmcpDisconnect, devmcpSetSettings, devmcpSetTabShared, devmcpStatus } from "../runtime/api";

export type Scope = "shared" | "browser" | "browser_and_streaming";
export const GROUP_KEYS = [
  "read",
  "navigate",
  "interact",
  "network",
  "console",
  "screenshot",
  "evaluate",
  "passwordFields",
  "script",
  "tests",
] as const;
export type GroupKey = (typeof GROUP_KEYS)[number];

export interface DevSettings {
  enabled: boolean;
  scope: Scope;
  groups: Partial<Record<GroupKey, boolean>>;
  compactTools: boolean;
  testRunsKeep: number;
  slowApiMs: number;
  [key: string]: unknown;
}

export interface ClientInfo {
  sessionId: number;
  name: string;
  version: string;
  connectedAt: number;
}

export interface DevStatus {
  settings: DevSettings;
  platformSupported: boolean;
  error?: string | null;
  listening: boolean;
  bridgeWarning?: string | null;
  connectCommand: string;
  auditLogPath: string;
  sharedTabs: string[];
  clients: ClientInfo[];
}

export interface Activity {
  sessionId: number;
  tool: string;
  ok: boolean;
  ts: number;
}

export const ACTIVITY_TTL_MS = 5000;
/**
 * The quickest a tab's badge follows its agent's calls. An agent makes several calls a second and each
 * new text repaints the window, which under software rendering costs the window's process most of a
 * core; a call within this time of the badge's last change shows when the time is up, with the newest.
 */
export const BADGE_REFRESH_MS = 1000;
/** Session ids from here up belong to the in-app chat's own agent. */
export const CHAT_SESSION_MIN = 2 ** 40;

const [status, setStatus] = createSignal<DevStatus | null>(null);
const [shared, setShared] = createSignal<ReadonlySet<string>>(new Set());
const [clientList, setClientList] = createSignal<ClientInfo[]>([]);
const [activity, setActivity] = createStore<Record<string, Activity | undefined>>({});
const expiry = new Map<string, ReturnType<typeof setTimeout>>();
// The newest call of a tab whose badge changed less than BADGE_REFRESH_MS ago, and when each badge changed.
const held = new Map<string, { entry: Activity; timer: ReturnType<typeof setTimeout> }>();
const shownAt = new Map<string, number>();

export { status as devStatus, clientList as devClients };

// Saves of the settings so far and those not answered yet: a status read before the latest save, or
// while one is under way, carries settings the user has changed since, and must not put them back.
let savesStarted = 0;
let savesPending = 0;

// ---- Rules --------------------------------------------------------------------------------------

export const isStreamingTab = (id: string) => id.startsWith("streaming-app-") || id.startsWith("orvane-app-");

export const isShared = (tabId: string) => shared().has(tabId);

export function isInReach(tabId: string): boolean {
  const settings = status()?.settings;
  if (!settings?.enabled) return false;
  if (settings.scope === "browser_and_streaming") return true;
  if (isStreamingTab(tabId)) return false;
  return settings.scope === "browser" || isShared(tabId);
}

export const isVisibleToAgents = (tabId: string) => clientList().length > 0 && isInReach(tabId);

const KNOWN_CLIENTS: Record<string, string> = {
  "claude-code": "Claude Code",
  "claude-ai": "Claude",
  cursor: "Cursor",
  "cursor-vscode": "Cursor",
  "visual-studio-code": "VS Code",
  windsurf: "Windsurf",
  codex: "Codex",
  "codex-mcp-client": "Codex",
  zed: "Zed",
};

/** The name shown for a client; undefined for an empty name. */
export function clientDisplayName(name: string): string | undefined {
  const key = name.trim().toLowerCase();
  if (key === "") return undefined;
  const known = KNOWN_CLIENTS[key];
  if (known) return known;
  const chars = [...name];
  return chars.length > 40 ? `${chars.slice(0, 39).join("")}…` : name;
}

export const isChatSession = (sessionId: number) => sessionId >= CHAT_SESSION_MIN;

export interface ActivityBadge {
  client: string | undefined;
  chat: boolean;
  /** The call came from the user's own test run (▶ Play), not from an agent. */
  ownRun: boolean;
  tool: string;
  ok: boolean;
}

/** The session of the calls that the user's own test runs make. */
export const UI_SESSION = 0;

export function activityBadge(tabId: string, chatName: string): ActivityBadge | undefined {
  const entry = activity[tabId];
  if (!entry) return undefined;
  const chat = isChatSession(entry.sessionId);
  const client = chat ? chatName : clientDisplayName(clientList().find((c) => c.sessionId === entry.sessionId)?.name ?? "");
  return { client, chat, ownRun: entry.sessionId === UI_SESSION, tool: entry.tool, ok: entry.ok };
}

// ---- Applying what the core says -----------------------------------------------------------------

function dropHeld(tabId: string): void {
  const waiting = held.get(tabId);
  if (!waiting) return;
  clearTimeout(waiting.timer);
  held.delete(tabId);
}

function show(tabId: string, entry: Activity): void {
  shownAt.set(tabId, performance.now());
  setActivity(tabId, entry);
}

function dropActivity(tabId: string): void {
  clearTimeout(expiry.get(tabId));
  expiry.delete(tabId);
  dropHeld(tabId);
  shownAt.delete(tabId);
  setActivity(tabId, undefined);
}

function dropActivityWhere(test: (entry: Activity) => boolean): void {
  for (const tabId of new Set([...Object.keys(activity), ...held.keys()])) {
    const waiting = held.get(tabId);
    if (waiting && test(waiting.entry)) dropHeld(tabId);
    const entry = activity[tabId];
    if (!entry || !test(entry)) continue;
    // Another client's newer call on the tab takes the badge at once.
    const next = held.get(tabId);
    if (next) {
      dropHeld(tabId);
      show(tabId, next.entry);
    } else {
      dropActivity(tabId);
    }
  }
}

/** `savesWhenAsked` is how many saves had started when the status was asked for; an event is as new as it comes. */
export function applyStatus(next: unknown, savesWhenAsked = savesStarted): void {
  if (!next || typeof next !== "object" || !("settings" in next)) return;
  const read = next as DevStatus;
  const shown = status();
  const s = shown && (savesWhenAsked !== savesStarted || savesPending > 0) ? { ...read, settings: shown.settings } : read;
  batch(() => {
    setStatus(s);
    setShared(new Set(Array.isArray(s.sharedTabs) ? s.sharedTabs : []));
    const list = Array.isArray(s.clients) ? s.clients : [];
    setClientList(list);
    const connected = new Set(list.map((c) => c.sessionId));
    const on = !!s.settings?.enabled;
    // The user's own test runs have no client to be connected.
    dropActivityWhere((e) => (e.sessionId !== UI_SESSION && !connected.has(e.sessionId)) || (!on && !isChatSession(e.sessionId)));
  });
}

export function applyClientEvent(payload: unknown): void {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.sessionId !== "number") return;
  const sessionId = p.sessionId;
  batch(() => {
    const others = clientList().filter((c) => c.sessionId !== sessionId);
    if (p.state === "connected") {
      setClientList([
        ...others,
        {
          sessionId,
          name: typeof p.clientName === "string" ? p.clientName : "",
          version: typeof p.clientVersion === "string" ? p.clientVersion : "",
          connectedAt: typeof p.ts === "number" ? p.ts : Date.now(),
        },
      ]);
    } else {
      setClientList(others);
      dropActivityWhere((e) => e.sessionId === sessionId);
    }
  });
}

export function applyActivity(payload: unknown): void {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.tabId !== "string" || p.tabId === "") return;
  const tabId = p.tabId;
  const sessionId = typeof p.sessionId === "number" ? p.sessionId : Number(p.sessionId);
  const entry: Activity = {
    sessionId: Number.isFinite(sessionId) ? sessionId : 0,
    tool: typeof p.tool === "string" ? p.tool : "",
    ok: p.ok === true,
    ts: typeof p.ts === "number" ? p.ts : Date.now(),
  };
  clearTimeout(expiry.get(tabId));
  expiry.set(tabId, setTimeout(() => dropActivity(tabId), ACTIVITY_TTL_MS));
  const waiting = held.get(tabId);
  if (waiting) {
    waiting.entry = entry;
    return;
  }
  const wait = (shownAt.get(tabId) ?? -Infinity) + BADGE_REFRESH_MS - performance.now();
  if (wait <= 0) {
    show(tabId, entry);
    return;
  }
  const timer = setTimeout(() => {
    const newest = held.get(tabId);
    held.delete(tabId);
    if (newest) show(tabId, newest.entry);
  }, wait);
  held.set(tabId, { entry, timer });
}

/** Marks a tab shared or not here only: for what the core did or said itself. */
export function markShared(tabId: string, on: boolean): void {
  if (shared().has(tabId) === on) return;
  setShared((s) => {
    const next = new Set(s);
    if (on) next.add(tabId);
    else next.delete(tabId);
    return next;
  });
}

export function applyTabShared(payload: unknown): void {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.tabId === "string" && typeof p.shared === "boolean") markShared(p.tabId, p.shared);
}

// ---- Operations ---------------------------------------------------------------------------------

export async function refresh(): Promise<void> {
  const savesWhenAsked = savesStarted;
  try {
    applyStatus(await devmcpStatus(), savesWhenAsked);
  } catch (err) {
    console.warn("[devmcp] devmcp_status failed:", err);
  }
}

/** Applies the settings at once and keeps them when the core accepts; else puts the old ones back. */
export async function saveSettings(settings: DevSettings): Promise<void> {
  const previous = status();
  if (previous) setStatus({ ...previous, settings });
  const mine = ++savesStarted;
  savesPending += 1;
  let answer: unknown;
  try {
    answer = await devmcpSetSettings(settings);
  } catch (err) {
    savesPending -= 1;
    // A later save has shown its own settings already.
    if (previous && mine === savesStarted) setStatus(previous);
    throw err;
  }
  savesPending -= 1;
  applyStatus(answer, mine);
}

export async function setTabShared(tabId: string, on: boolean): Promise<void> {
  const before = isShared(tabId);
  markShared(tabId, on);
  try {
    await devmcpSetTabShared(tabId, on);
  } catch (err) {
    markShared(tabId, before);
    console.warn("[devmcp] devmcp_set_tab_shared failed:", err);
  }
}

export async function disconnectAll(): Promise<void> {
  try {
    await devmcpDisconnect();
  } catch (err) {
    console.warn("[devmcp] devmcp_disconnect failed:", err);
    throw err;
  }
  batch(() => {
    setClientList([]);
    dropActivityWhere(() => true);
  });
}

/** For tests: forgets everything. */
export function resetDevmodeStore(): void {
  savesStarted = 0;
  savesPending = 0;
  batch(() => {
    setStatus(null);
    setShared(new Set<string>());
    setClientList([]);
    dropActivityWhere(() => true);
  });
  setActivity(produce((a) => {
    for (const key of Object.keys(a)) delete a[key];
  }));
}

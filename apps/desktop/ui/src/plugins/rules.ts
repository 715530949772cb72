// How the UI reads what the core says about local plugins: the plugin types, scopes, statuses, the
// plugin summaries of the list and the events, and plugin errors. Nothing here keeps state.
import { isObj, type Obj } from "../lib/read";
import { cut } from "../lib/text";

export const PLUGIN_TYPES = ["music", "video", "tasks", "notes", "messaging", "generic"] as const;
export type PluginType = (typeof PLUGIN_TYPES)[number];

export const PLUGIN_STATUSES = ["absent", "discovered", "pairing", "connected", "unauthorized", "unreachable"] as const;
export type PluginStatus = (typeof PLUGIN_STATUSES)[number];

export interface TypeInfo {
  defaultScopes: readonly string[];
  optionalScopes: readonly string[];
  nowPlaying: boolean;
}

export const TYPE_INFO: Record<PluginType, TypeInfo> = {
  music: { defaultScopes: ["player:read", "player:control", "queue:write", "library:read"], optionalScopes: ["library:write"], nowPlaying: true },
  video: { defaultScopes: ["player:read", "player:control", "library:read"], optionalScopes: [], nowPlaying: true },
  tasks: { defaultScopes: ["tasks:read"], optionalScopes: ["tasks:write"], nowPlaying: false },
  notes: { defaultScopes: ["notes:read"], optionalScopes: ["notes:write"], nowPlaying: false },
  messaging: { defaultScopes: ["inbox:read"], optionalScopes: ["dm:read", "message:send"], nowPlaying: false },
  generic: { defaultScopes: [], optionalScopes: [], nowPlaying: false },
};

export type StatusTone = "ok" | "info" | "error" | "muted";
export const STATUS_TONE: Record<PluginStatus, StatusTone> = {
  absent: "muted",
  discovered: "info",
  pairing: "info",
  connected: "ok",
  unauthorized: "error",
  unreachable: "error",
};

export const readType = (v: unknown): PluginType =>
  typeof v === "string" && (PLUGIN_TYPES as readonly string[]).includes(v) ? (v as PluginType) : "generic";

export const isStatus = (v: unknown): v is PluginStatus =>
  typeof v === "string" && (PLUGIN_STATUSES as readonly string[]).includes(v);

// ---- Texts ----------------------------------------------------------------------------------------

const readText = (v: unknown, limit: number): string | undefined => (typeof v === "string" ? cut(v, limit) : undefined);

/** Texts of at most `limit` characters from a list; anything else is dropped, not cut. */
function textList(v: unknown, limit: number): string[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((s) => {
    if (typeof s !== "string") return [];
    const trimmed = s.trim();
    return trimmed !== "" && [...trimmed].length <= limit ? [trimmed] : [];
  });
}

// ---- Scopes ---------------------------------------------------------------------------------------

const SCOPE_RULE = /^[a-z][a-z0-9_-]*:[a-z][a-z0-9_-]*$/;

export const isValidScope = (v: unknown): v is string => typeof v === "string" && v.length <= 64 && SCOPE_RULE.test(v);

export function isSensitiveScope(scope: string, type: PluginType): boolean {
  const verb = scope.slice(scope.indexOf(":") + 1);
  return verb === "write" || verb === "send" || verb === "delete" || TYPE_INFO[type].optionalScopes.includes(scope);
}

/** The text key of a known scope ("player:read" → "plugins.scope.player_read"). */
export const scopeTextKey = (scope: string) => `plugins.scope.${scope.replace(":", "_")}`;
/** The text key of a known action ("queue.play" → "plugins.action_name.queue_play"). */
export const actionTextKey = (action: string) => `plugins.action_name.${action.replace(".", "_")}`;

/** The scopes the pairing dialog offers: the plugin's valid offer, else its type's, without repeats. */
export function offeredScopes(plugin: Pick<PluginSummary, "offeredScopes" | "type">): string[] {
  const own = plugin.offeredScopes.filter(isValidScope);
  const info = TYPE_INFO[plugin.type];
  const list = own.length > 0 ? own : [...info.defaultScopes, ...info.optionalScopes];
  return [...new Set(list)];
}

/**
 * Whether a scope starts ticked: the plugin's own proposal when it makes one, else its type's
 * defaults; a type without defaults proposes what neither is optional nor changes data.
 */
export function startsChecked(scope: string, plugin: Pick<PluginSummary, "defaultScopes" | "type">): boolean {
  if (plugin.defaultScopes.length > 0) return plugin.defaultScopes.includes(scope);
  const info = TYPE_INFO[plugin.type];
  if (info.defaultScopes.length > 0) return info.defaultScopes.includes(scope);
  return !info.optionalScopes.includes(scope) && !isSensitiveScope(scope, plugin.type);
}

/** What a typed or pasted pairing code becomes: its digits, at most six. */
export const pairingCodeInput = (text: string) => text.replace(/\D+/g, "").slice(0, 6);

// ---- Summaries ------------------------------------------------------------------------------------

export interface EndpointSummary {
  action: string;
  path: string;
  method: "GET" | "POST";
  scope?: string;
  scopes: string[];
  granted: boolean;
  confirm: boolean;
  description?: string;
  bodyParams: Record<string, unknown>;
}

export interface GapSummary {
  kind: string;
  action?: string;
  required: boolean;
  message?: string;
}

export interface PluginSummary {
  id: string;
  name: string;
  type: PluginType;
  declaredType: string;
  version: string;
  status: PluginStatus;
  paired: boolean;
  scopes: string[];
  offeredScopes: string[];
  defaultScopes: string[];
  actions: string[];
  endpoints: EndpointSummary[];
  gaps: GapSummary[];
  pairedAt?: number;
  canLaunch: boolean;
  options: Obj;
  accent?: string;
  message?: string;
}

const PARAM_NAME = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

function readBodyParams(v: unknown): Record<string, unknown> {
  if (!isObj(v)) return {};
  // Built as own entries, so a parameter named "__proto__" stays a parameter.
  return Object.fromEntries(
    Object.entries(v).flatMap(([key, value]) => (PARAM_NAME.test(key) ? [[key, typeof value === "string" ? cut(value, 200) : value]] : [])),
  );
}

function readEndpoint(v: unknown, pluginScopes: readonly string[]): EndpointSummary[] {
  if (!isObj(v) || v.deprecated === true) return [];
  const path = readText(v.path, 300);
  const action = readText(v.action, 100);
  if (!path || !action) return [];
  const method = typeof v.method === "string" && v.method.toUpperCase() === "POST" ? "POST" : "GET";
  const scope = readText(v.scope, 64) || undefined;
  const scopes = Array.isArray(v.scopes) ? textList(v.scopes, 64) : scope ? [scope] : [];
  return [{
    action,
    path,
    method,
    scope,
    scopes,
    granted: typeof v.granted === "boolean" ? v.granted : scopes.every((s) => pluginScopes.includes(s)),
    confirm: typeof v.confirm === "boolean" ? v.confirm : method === "POST",
    description: readText(v.description, 400) || undefined,
    bodyParams: readBodyParams(v.bodyParams),
  }];
}

function readGap(v: unknown): GapSummary[] {
  if (!isObj(v)) return [];
  const kind = readText(v.kind, 60) || undefined;
  const action = readText(v.action, 100) || undefined;
  if (!kind && !action) return [];
  return [{ kind: kind ?? "missing_optional", action, required: v.required === true, message: readText(v.message, 400) || undefined }];
}

const ACCENT = /^#[0-9a-fA-F]{6}$/;

/** One plugin summary from the list or a pairing answer; undefined without a usable id. */
export function readPluginSummary(v: unknown): PluginSummary | undefined {
  if (!isObj(v) || typeof v.id !== "string") return undefined;
  const id = v.id.trim();
  // An id is an address: one that would have to be cut could not reach the plugin.
  if (id === "" || [...id].length > 100) return undefined;
  const type = readType(v.type);
  const status = isStatus(v.status) ? v.status : "discovered";
  const pairedAt = typeof v.pairedAt === "number" && Number.isFinite(v.pairedAt) ? v.pairedAt : undefined;
  const scopes = textList(v.scopes, 64);
  return {
    id,
    name: readText(v.name, 80) || id,
    type,
    declaredType: readText(v.declaredType, 100) || type,
    version: readText(v.version, 40) ?? "",
    status,
    paired: typeof v.paired === "boolean" ? v.paired : pairedAt !== undefined || status === "connected" || status === "unauthorized",
    scopes,
    offeredScopes: textList(v.offeredScopes, 64),
    defaultScopes: textList(v.defaultScopes, 64),
    actions: textList(v.actions, 100),
    endpoints: Array.isArray(v.endpoints) ? v.endpoints.flatMap((e) => readEndpoint(e, scopes)) : [],
    gaps: Array.isArray(v.gaps) ? v.gaps.flatMap(readGap) : [],
    pairedAt,
    canLaunch: v.canLaunch === true,
    options: isObj(v.options) ? { ...v.options } : {},
    accent: typeof v.accent === "string" && ACCENT.test(v.accent) ? v.accent : undefined,
    message: readText(v.message, 400) || undefined,
  };
}

export function readPluginList(v: unknown): PluginSummary[] {
  const list = Array.isArray(v) ? v : [];
  const seen = new Set<string>();
  return list.flatMap((entry) => {
    const p = readPluginSummary(entry);
    if (!p || seen.has(p.id)) return [];
    seen.add(p.id);
    return [p];
  });
}

/** The actions the plugin's contract asks for that it does not offer. */
export const unsupportedActions = (p: PluginSummary) => [...new Set(p.gaps.flatMap((g) => (g.action ? [g.action] : [])))];

// ---- Errors ---------------------------------------------------------------------------------------

export const PLUGIN_ERROR_CODES = [
  "code_invalid",
  "pairing_expired",
  "pairing_in_progress",
  "pairing_disabled",
  "token_invalid",
  "scope_missing",
  "invalid_state",
  "unknown_action",
  "invalid_params",
  "rate_limited",
  "busy",
  "not_found",
  "unknown_plugin",
  "not_running",
  "not_paired",
  "contract",
  "unsupported_protocol",
  "pairing",
  "unreachable",
  "storage",
  "no_keyring",
  "launch",
  "forbidden",
] as const;
export type PluginErrorCode = (typeof PLUGIN_ERROR_CODES)[number];

export interface PluginError {
  code?: PluginErrorCode;
  message: string;
  attemptsLeft?: number;
  retryAfterMs?: number;
  needed?: string;
}

const isCode = (v: unknown): v is PluginErrorCode => typeof v === "string" && (PLUGIN_ERROR_CODES as readonly string[]).includes(v);

export const MAX_RETRY_AFTER_MS = 600_000;

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** The object inside an error text ("plugin failed: {…}"), when there is one. */
function embeddedObject(text: string): Obj | undefined {
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) return undefined;
  try {
    const parsed: unknown = JSON.parse(text.slice(start, end + 1));
    return isObj(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

/** The first known code that stands as a word of its own in a text. */
function codeInText(text: string): PluginErrorCode | undefined {
  return PLUGIN_ERROR_CODES.find((code) => new RegExp(`(?<![A-Za-z0-9_])${code}(?![A-Za-z0-9_])`).test(text));
}

/** What any failure of a plugin command says: its code, sentence and hints, as far as it gives them. */
export function readPluginError(err: unknown): PluginError {
  const text = errorText(err);
  const fields = isObj(err) && !(err instanceof Error) ? err : embeddedObject(text);
  const out: PluginError = { message: text };
  if (fields) {
    if (isCode(fields.error)) out.code = fields.error;
    const attempts = fields.attempts_left ?? fields.attemptsLeft;
    if (typeof attempts === "number" && Number.isInteger(attempts) && attempts >= 0) out.attemptsLeft = attempts;
    const retry = fields.retry_after_ms ?? fields.retryAfterMs;
    if (typeof retry === "number" && Number.isFinite(retry) && retry > 0) out.retryAfterMs = Math.min(retry, MAX_RETRY_AFTER_MS);
    if (isValidScope(fields.needed)) out.needed = fields.needed;
    if (typeof fields.message === "string" && fields.message.trim() !== "") out.message = fields.message;
  }
  // A code the UI does not know (a plugin's own, "http_500") is still the code: no guessing then.
  const coded = fields !== undefined && typeof fields.error === "string" && fields.error.trim() !== "";
  if (out.code === undefined && !coded) out.code = codeInText(text);
  out.message = cut(out.message, 400);
  return out;
}

// ---- Capabilities -----------------------------------------------------------------------------------

/** The plugin actions the views call by name (words of the plugin protocol, not text keys). */
export const PLUGIN_ACTIONS = {
  playbackControl: "playback.control",
  libraryList: "library.list",
  playlistList: "playlist.list",
  searchCatalog: "search.catalog",
  queueList: "queue.list",
  queueAdd: "queue.add",
  queuePlay: "queue.play",
  queueRemove: "queue.remove",
} as const;

/** The plugin is connected, declares the action, and may call it: its endpoint is granted, else the scope is. */
export function canRun(plugin: PluginSummary, action: string, scope?: string): boolean {
  if (plugin.status !== "connected" || !plugin.actions.includes(action)) return false;
  const endpoint = plugin.endpoints.find((e) => e.action === action);
  if (endpoint) return endpoint.granted;
  return scope === undefined || plugin.scopes.includes(scope);
}

export function canControl(plugin: PluginSummary, control: string): boolean {
  if (plugin.type === "video" && (control === "shuffle" || control === "repeat")) return false;
  return canRun(plugin, PLUGIN_ACTIONS.playbackControl, "player:control");
}

export type PanelTab = "now_playing" | "library" | "playlists" | "search" | "actions";

export function panelTabs(plugin: PluginSummary): PanelTab[] {
  if (!TYPE_INFO[plugin.type].nowPlaying) return ["actions"];
  const tabs: PanelTab[] = ["now_playing"];
  if (canRun(plugin, PLUGIN_ACTIONS.libraryList, "library:read")) tabs.push("library");
  if (plugin.type === "music" && canRun(plugin, PLUGIN_ACTIONS.playlistList, "library:read")) tabs.push("playlists");
  if (canRun(plugin, PLUGIN_ACTIONS.searchCatalog, "library:read")) tabs.push("search");
  return tabs;
}

/** The queue's operations and the scope each needs. */
export const QUEUE_OPS = {
  list: { action: PLUGIN_ACTIONS.queueList, scope: "player:read" },
  add: { action: PLUGIN_ACTIONS.queueAdd, scope: "queue:write" },
  play: { action: PLUGIN_ACTIONS.queuePlay, scope: "player:control" },
  remove: { action: PLUGIN_ACTIONS.queueRemove, scope: "queue:write" },
} as const;

// ---- Answers of list actions --------------------------------------------------------------------------

export interface ListEntry {
  id: string;
  title: string;
  artist?: string;
  durationS?: number;
  raw: Obj;
}

export interface ListAnswer {
  items: ListEntry[];
  cursor?: string;
}

const ENTRY_ID = /^[A-Za-z0-9._:~\-/%+=]{1,300}$/;
const MAX_LIST_ENTRIES = 500;
const MAX_PLAYLISTS = 200;

const nonBlank = (v: unknown): string | undefined => (typeof v === "string" && v.trim() !== "" ? v : undefined);

/** A library, search or queue answer: a list, or {items, cursor}; entries without a usable id are left out. */
export function readListAnswer(v: unknown): ListAnswer {
  const list = Array.isArray(v) ? v : isObj(v) && Array.isArray(v.items) ? v.items : [];
  const items = list.slice(0, MAX_LIST_ENTRIES).flatMap((e): ListEntry[] => {
    if (!isObj(e) || typeof e.id !== "string" || !ENTRY_ID.test(e.id)) return [];
    const creator = isObj(e.creator) ? nonBlank(e.creator.name) : undefined;
    const duration = typeof e.duration_s === "number" && Number.isFinite(e.duration_s) && e.duration_s > 0 ? e.duration_s : undefined;
    return [{ id: e.id, title: nonBlank(e.title) ?? nonBlank(e.label) ?? e.id, artist: creator ?? nonBlank(e.artist), durationS: duration, raw: e }];
  });
  const cursor = isObj(v) && typeof v.cursor === "string" && v.cursor.length >= 1 && v.cursor.length <= 500 ? v.cursor : undefined;
  return { items, cursor };
}

/** A playlist answer: up to 200 objects, untyped or playlists, all typed as playlists. */
export function readPlaylists(v: unknown): Obj[] {
  const list = Array.isArray(v) ? v : isObj(v) && Array.isArray(v.items) ? v.items : [];
  return list
    .filter((e): e is Obj => isObj(e) && (e.kivo_type === undefined || e.kivo_type === "kivo:playlist"))
    .slice(0, MAX_PLAYLISTS)
    .map((e) => ({ ...e, kivo_type: "kivo:playlist" }));
}

// ---- Activity --------------------------------------------------------------------------------------

export interface AuditEntry {
  ts: number;
  tool: string;
  via: string;
  ok: boolean;
  error?: string;
}

/** The audit lines of a `plugin_audit` answer, in its order (newest first); others are left out. */
export function readAuditLines(v: unknown): AuditEntry[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((e): AuditEntry[] => {
    if (!isObj(e) || typeof e.ts !== "number" || typeof e.tool !== "string" || typeof e.ok !== "boolean") return [];
    return [{ ts: e.ts, tool: cut(e.tool, 200), via: typeof e.via === "string" ? cut(e.via, 40) : "", ok: e.ok, error: typeof e.error === "string" ? cut(e.error, 100) : undefined }];
  });
}

// The plugin store of the main window: the core's plugin list in its order, each plugin's last state,
// when it last started playing, its queue revision and its last error, kept current by the plugin
// events. Started once by the app root, inside the shell.
import { batch, createSignal } from "solid-js";
import type { MusicActionMessage, MusicControl } from "../shared/playback";
import { isObj, type Obj } from "../lib/read";
import {
  PLUGIN_PRESENCE_EVENT,
  PLUGIN_QUEUE_EVENT,
  PLUGIN_STATE_EVENT,
  pluginAction,
  pluginAudit,
  pluginLaunch,
  pluginRevoke,
  pluginSetOption,
  pluginsList,
  pluginState,
} from "../runtime/api";
import { subscribeEvents } from "../runtime/ipc";
import { nextStartValue, pauseEverything } from "../media/coordinator";
import {
  canControl,
  isStatus,
  PLUGIN_ACTIONS,
  readPluginError,
  readPluginList,
  readType,
  TYPE_INFO,
  type PluginError,
  type PluginStatus,
  type PluginSummary,
  type PluginType,
} from "./rules";

const [plugins, setPlugins] = createSignal<readonly PluginSummary[]>([]);
// Maps, not objects: a plugin may well be called "constructor".
const [states, setStates] = createSignal<ReadonlyMap<string, unknown>>(new Map());
const [startValues, setStartValues] = createSignal<ReadonlyMap<string, number>>(new Map());
const [queueRevisions, setQueueRevisions] = createSignal<ReadonlyMap<string, number>>(new Map());
const [errors, setErrors] = createSignal<ReadonlyMap<string, PluginError>>(new Map());
const [loaded, setLoaded] = createSignal(false);
const [listError, setListError] = createSignal<string | undefined>(undefined);

export {
  plugins as pluginList,
  loaded as pluginsLoaded,
  listError as pluginsListError,
};

export const getPlugin = (id: string) => plugins().find((p) => p.id === id);
export const pluginStateOf = (id: string): unknown => states().get(id);
export const pluginStartValue = (id: string) => startValues().get(id) ?? 0;
export const queueRevision = (id: string) => queueRevisions().get(id) ?? 0;
export const pluginErrorOf = (id: string) => errors().get(id);

// Each state change of a plugin bumps its version, so a state read that was overtaken is dropped.
const stateVersions = new Map<string, number>();
const bumpStateVersion = (id: string) => stateVersions.set(id, (stateVersions.get(id) ?? 0) + 1);
const stateReads = new Set<string>();

// The latest presence per plugin, numbered, so a list answer older than an event does not undo it.
let eventSeq = 0;
const lastPresence = new Map<string, { seq: number; status: PluginStatus; type?: PluginType }>();
let listRun = 0;

const isPlaying = (state: unknown) => isObj(state) && state.playing === true;

function withEntry<T>(map: ReadonlyMap<string, T>, id: string, value: T | undefined): Map<string, T> {
  const next = new Map(map);
  if (value === undefined) next.delete(id);
  else next.set(id, value);
  return next;
}

function forgetState(id: string): void {
  if (!states().has(id)) return;
  bumpStateVersion(id);
  setStates((s) => withEntry(s, id, undefined));
}

/** Reads a connected plugin's state once; an event that arrives meanwhile wins. */
async function readState(id: string): Promise<void> {
  if (stateReads.has(id)) return;
  stateReads.add(id);
  const version = stateVersions.get(id) ?? 0;
  try {
    const state = await pluginState(id);
    if ((stateVersions.get(id) ?? 0) !== version || getPlugin(id)?.status !== "connected") return;
    if (state !== null && state !== undefined) setStates((s) => withEntry(s, id, state));
  } catch (err) {
    console.warn(`[plugins] plugin_state(${id}) failed:`, err);
  } finally {
    stateReads.delete(id);
  }
}

function followConnected(): void {
  for (const p of plugins()) if (p.status === "connected" && !states().has(p.id)) void readState(p.id);
}

/** Where the presence events stand now; an answer asked for after this may be older than later events. */
export const presenceMark = () => eventSeq;

/** A summary with the status of a presence event that arrived after `since`, if one did. */
function withLaterPresence(p: PluginSummary, since: number): PluginSummary {
  const later = lastPresence.get(p.id);
  return later && later.seq > since ? { ...p, status: later.status, type: later.type ?? p.type } : p;
}

/** Loads the list; the list error says why when it cannot. Either way the list counts as loaded. */
export async function reloadPlugins(): Promise<void> {
  const mine = ++listRun;
  const since = eventSeq;
  let answer: unknown;
  try {
    answer = await pluginsList();
  } catch (err) {
    if (mine !== listRun) return;
    batch(() => {
      setListError(readPluginError(err).message);
      setLoaded(true);
    });
    return;
  }
  if (mine !== listRun) return;
  const fresh = readPluginList(answer).map((p) => withLaterPresence(p, since));
  batch(() => {
    setPlugins(fresh);
    setListError(undefined);
    setLoaded(true);
    for (const id of [...states().keys()]) {
      if (fresh.find((p) => p.id === id)?.status !== "connected") forgetState(id);
    }
  });
  followConnected();
}

/**
 * Puts a plugin's summary in place (a pairing answer), or adds it at the end. A presence event that
 * came after `since` (a `presenceMark` taken before asking) is newer than the summary and stays.
 */
export function applyPluginSummary(answer: PluginSummary, since = eventSeq): void {
  const summary = withLaterPresence(answer, since);
  setPlugins((list) => (list.some((p) => p.id === summary.id) ? list.map((p) => (p.id === summary.id ? summary : p)) : [...list, summary]));
  if (summary.status !== "connected") forgetState(summary.id);
  else if (!states().has(summary.id)) void readState(summary.id);
}

export function applyPresence(payload: unknown): void {
  if (!isObj(payload) || typeof payload.pluginId !== "string" || !isStatus(payload.status)) return;
  const id = payload.pluginId;
  const status = payload.status;
  const type = payload.type === undefined || payload.type === null ? undefined : readType(payload.type);
  lastPresence.set(id, { seq: ++eventSeq, status, type });
  if (!getPlugin(id)) {
    void reloadPlugins();
    return;
  }
  batch(() => {
    setPlugins((list) => list.map((p) => (p.id === id ? { ...p, status, type: type ?? p.type } : p)));
    if (status !== "connected") forgetState(id);
  });
  if (status === "connected" && !states().has(id)) void readState(id);
}

export function applyState(payload: unknown): void {
  if (!isObj(payload) || typeof payload.pluginId !== "string") return;
  const id = payload.pluginId;
  const state = payload.state;
  if (state === null || state === undefined) {
    forgetState(id);
    return;
  }
  const before = states().get(id);
  const plugin = getPlugin(id);
  const type = payload.type === undefined || payload.type === null ? plugin?.type ?? "generic" : readType(payload.type);
  const started = TYPE_INFO[type].nowPlaying && isPlaying(state) && !isPlaying(before);
  batch(() => {
    bumpStateVersion(id);
    setStates((s) => withEntry(s, id, state));
    if (started) setStartValues((v) => withEntry(v, id, nextStartValue()));
  });
  if (started && (plugin?.options as Obj | undefined)?.pauseOrvaneVideo === true) pauseEverything();
}

export function applyQueue(payload: unknown): void {
  if (!isObj(payload) || typeof payload.pluginId !== "string") return;
  const id = payload.pluginId;
  setQueueRevisions((r) => withEntry(r, id, (r.get(id) ?? 0) + 1));
}

/** Keeps (or clears) the error of the last thing done with a plugin. */
export function setPluginError(id: string, error: PluginError | undefined): void {
  setErrors((e) => withEntry(e, id, error));
}

// ---- Operations ---------------------------------------------------------------------------------

/** Calls a plugin's action: its answer, or undefined with the plugin's error kept. */
export async function runPluginAction(id: string, action: string, params: unknown = {}): Promise<unknown> {
  try {
    const result = await pluginAction(id, action, params);
    setPluginError(id, undefined);
    return result;
  } catch (err) {
    setPluginError(id, readPluginError(err));
    console.warn(`[plugins] ${id} ${action} failed:`, err);
    return undefined;
  }
}

/** Sends one playback control; a player state in the answer is taken as the plugin's new state. */
export async function sendPlaybackControl(id: string, control: string, params: Record<string, unknown> = {}): Promise<unknown> {
  const result = await runPluginAction(id, PLUGIN_ACTIONS.playbackControl, { ...params, action: control });
  if (isObj(result) && result.kivo_type === "kivo:playback_state") applyState({ pluginId: id, state: result });
  return result;
}

function replaceOptions(id: string, options: Obj): void {
  setPlugins((list) => list.map((p) => (p.id === id ? { ...p, options } : p)));
}

/** Sets an option at once and keeps it when the core stores it; else puts the old options back. */
export async function setPluginOption(id: string, key: string, value: unknown): Promise<PluginError | undefined> {
  const before = getPlugin(id)?.options;
  if (before) replaceOptions(id, { ...before, [key]: value });
  try {
    await pluginSetOption(id, key, value);
    setPluginError(id, undefined);
    return undefined;
  } catch (err) {
    const error = readPluginError(err);
    if (before) replaceOptions(id, before);
    setPluginError(id, error);
    return error;
  }
}

/** Forgets the pairing: the plugin is unpaired at once, then the list is read again. */
export async function revokePlugin(id: string): Promise<PluginError | undefined> {
  try {
    await pluginRevoke(id);
  } catch (err) {
    return readPluginError(err);
  }
  batch(() => {
    setPlugins((list) => list.map((p) => (p.id !== id ? p : {
      ...p,
      status: p.status === "absent" ? "absent" : "discovered",
      paired: false,
      scopes: [],
      pairedAt: undefined,
      endpoints: p.endpoints.map((e) => ({ ...e, granted: e.scopes.length === 0 })),
    })));
    forgetState(id);
  });
  void reloadPlugins();
  return undefined;
}

/** Starts an absent plugin's app; the error says why it could not. */
export async function launchPlugin(id: string): Promise<PluginError | undefined> {
  try {
    await pluginLaunch(id);
    return undefined;
  } catch (err) {
    return readPluginError(err);
  }
}

/** The plugin's newest audit lines, or why they cannot be read. */
export async function loadPluginAudit(id: string, limit: number): Promise<{ lines: unknown } | { error: string }> {
  try {
    return { lines: await pluginAudit(id, limit) };
  } catch (err) {
    return { error: readPluginError(err).message };
  }
}

/** The connected player plugin with an item that started playing last; on a tie the one playing. */
export function nowPlayingPlugin(): PluginSummary | undefined {
  let best: { plugin: PluginSummary; start: number; playing: boolean } | undefined;
  for (const plugin of plugins()) {
    if (plugin.status !== "connected" || !TYPE_INFO[plugin.type].nowPlaying) continue;
    const state = states().get(plugin.id);
    if (!isObj(state) || !isObj(state.item)) continue;
    const start = pluginStartValue(plugin.id);
    const playing = isPlaying(state);
    if (!best || start > best.start || (start === best.start && playing && !best.playing)) best = { plugin, start, playing };
  }
  return best?.plugin;
}

/** Whether the plugin of this id may be sent this playback control now. */
export function pluginCanControl(id: string, control: string): boolean {
  const plugin = getPlugin(id);
  return plugin !== undefined && canControl(plugin, control);
}

/** Subscribes to the plugin events (once, inside the shell), then loads the list. */
export function startPluginsBridge(): () => void {
  return subscribeEvents(
    [
      [PLUGIN_PRESENCE_EVENT, applyPresence],
      [PLUGIN_STATE_EVENT, applyState],
      [PLUGIN_QUEUE_EVENT, applyQueue],
    ],
    (reason) => console.warn("[plugins] bridge unavailable:", reason),
    () => void reloadPlugins(),
  );
}

/** For tests: forgets everything. */
export function resetPluginsStore(): void {
  listRun++;
  eventSeq = 0;
  lastPresence.clear();
  stateVersions.clear();
  stateReads.clear();
  batch(() => {
    setPlugins([]);
    setStates(new Map());
    setStartValues(new Map());
    setQueueRevisions(new Map());
    setErrors(new Map());
    setLoaded(false);
    setListError(undefined);
  });
}

/** Sends a music card's message as the plugin's playback action. */
export function playbackSender(pluginId: string): (message: MusicActionMessage) => void {
  return (message) => {
    const { action, ...rest } = message.params;
    void sendPlaybackControl(pluginId, action, rest);
  };
}

export const playbackSupport = (pluginId: string) => (control: MusicControl) => pluginCanControl(pluginId, control);

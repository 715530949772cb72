// The media coordinator of the main window: which player is "now playing", local players that
// views register, and what the core is told about local playback.
import { batch, createSignal } from "solid-js";
import { mediaLocalState, streamingMediaControl, streamingMediaCurrent } from "../runtime/api";
import { inShell, subscribeEvent } from "../runtime/ipc";

export interface NowPlaying {
  serviceId: string;
  serviceName?: string;
  tabId?: string;
  surface?: "mounted" | "window";
  title?: string;
  artist?: string;
  artwork?: string;
  playing?: boolean;
  muted?: boolean;
  position?: number;
  duration?: number;
  live?: boolean;
  hasVideo?: boolean;
}

export interface LocalState {
  playing: boolean;
  present: boolean;
  title?: string;
  artist?: string;
  artwork?: string;
  duration?: number;
  position?: number;
}

export interface PlayerHandle {
  toggle(): void;
  play?(): void;
  pause?(): void;
  next?(): void;
  prev?(): void;
  seek?(seconds: number): void;
}

interface LocalPlayer {
  handle: PlayerHandle;
  state: LocalState | null;
  startedAt: number;
  touchedAt: number;
}

let counter = 0;
const next = () => ++counter;
/** A new start value from the sequence every media source shares (plugins' included). */
export const nextStartValue = () => next();

const [streaming, setStreaming] = createSignal<NowPlaying | null>(null);
const [streamingStartedAt, setStreamingStartedAt] = createSignal(0);
const [players, setPlayers] = createSignal<ReadonlyMap<string, LocalPlayer>>(new Map());
export { streaming as streamingNowPlaying, streamingStartedAt };

const audible = (np: NowPlaying | null) => !!np && np.playing === true && np.muted !== true;

/** Replaces the streaming now-playing; a source that starts being heard gets a new start value. */
export function setStreamingNowPlaying(np: NowPlaying | null): void {
  const before = streaming();
  if (audible(np) && (!audible(before) || before?.serviceId !== np!.serviceId || before?.surface !== np!.surface)) {
    setStreamingStartedAt(next());
  }
  setStreaming(np);
}

// ---- Local players ------------------------------------------------------------------------------

const isPlaying = (p: LocalPlayer) => !!p.state && p.state.present && p.state.playing;

/** The present player that plays, else the one started last, else the one touched last. */
export function currentLocalPlayer(): [string, LocalPlayer] | undefined {
  const present = [...players().entries()].filter(([, p]) => p.state?.present);
  const playing = present.filter(([, p]) => isPlaying(p));
  const pool = playing.length > 0 ? playing : present;
  return pool.sort(([, a], [, b]) => b.startedAt - a.startedAt || b.touchedAt - a.touchedAt)[0];
}

/** The latest start of any "music:" player (the local music source's start value). */
export const musicStartedAt = () =>
  [...players().entries()].filter(([id]) => id.startsWith("music:")).reduce((max, [, p]) => Math.max(max, p.startedAt), 0);

let lastReport: { state: LocalState; at: number } | null = null;
let clock = () => Date.now();
export function setMediaClock(fn?: () => number): void {
  clock = fn ?? (() => Date.now());
}

const SAME_POSITION_S = 3;

function sameAsReported(state: LocalState): boolean {
  if (!lastReport) return false;
  const r = lastReport.state;
  if (r.playing !== state.playing || r.present !== state.present || r.title !== state.title || r.artist !== state.artist ||
      r.artwork !== state.artwork || r.duration !== state.duration) return false;
  const elapsed = r.playing ? (clock() - lastReport.at) / 1000 : 0;
  const expected = (r.position ?? 0) + elapsed;
  return Math.abs((state.position ?? 0) - expected) <= SAME_POSITION_S;
}

export function reportLocalState(): void {
  const current = currentLocalPlayer();
  let state: LocalState | null = null;
  if (current?.[1].state) state = { ...current[1].state, present: true };
  else if (lastReport?.state.present) state = { playing: false, present: false };
  if (!state || sameAsReported(state)) return;
  lastReport = { state, at: clock() };
  if (inShell()) mediaLocalState(state).catch((err) => console.warn("[media] media_local_state failed:", err));
}

/** Adds a player; the returned function removes it while it is still the registered one. */
export function registerLocalPlayer(id: string, handle: PlayerHandle): () => void {
  setPlayers((m) => new Map(m).set(id, { handle, state: null, startedAt: 0, touchedAt: 0 }));
  return () => {
    if (players().get(id)?.handle !== handle) return;
    setPlayers((m) => {
      const copy = new Map(m);
      copy.delete(id);
      return copy;
    });
    reportLocalState();
  };
}

export function updateLocalPlayer(id: string, state: LocalState): void {
  const player = players().get(id);
  if (!player) return;
  const wasPlaying = isPlaying(player);
  const touchedAt = next();
  const updated: LocalPlayer = { ...player, state, touchedAt };
  if (!wasPlaying && state.playing && state.present) updated.startedAt = touchedAt;
  setPlayers((m) => new Map(m).set(id, updated));
  reportLocalState();
}

/** Pauses every local player and the streaming source. */
export function pauseEverything(): void {
  for (const p of players().values()) if (isPlaying(p)) (p.handle.pause ?? p.handle.toggle)();
  const np = streaming();
  if (np?.playing) {
    streamingMediaControl(np.serviceId, "pause").catch((err) => console.warn(`[media] pause on ${np.serviceId} failed:`, err));
  }
}

/** A media key aimed at local playback drives the current local player. */
export function handleMediaKey(payload: unknown): void {
  const p = payload as { target?: unknown; action?: unknown; position?: unknown } | null;
  if (!p || p.target !== "local") return;
  const current = currentLocalPlayer();
  if (!current) return;
  const [, player] = current;
  const h = player.handle;
  switch (p.action) {
    case "toggle":
      h.toggle();
      break;
    case "play":
      if (h.play) h.play();
      else if (!isPlaying(player)) h.toggle();
      break;
    case "pause":
      if (isPlaying(player)) (h.pause ?? h.toggle)();
      break;
    case "next":
      h.next?.();
      break;
    case "prev":
      h.prev?.();
      break;
    case "seek":
      if (typeof p.position === "number" && Number.isFinite(p.position)) h.seek?.(p.position);
      break;
  }
}

/** Subscribes to the core's media events; started once by the app root, inside the shell. */
export function startMediaBridge(): () => void {
  let heard = false;
  const stops = [
    subscribeEvent("streaming:nowplaying", ({ payload }) => {
      heard = true;
      setStreamingNowPlaying(readNowPlaying(payload));
    }),
    subscribeEvent("media:source-started", () =>
      batch(() => {
        setStreamingStartedAt(next());
        for (const pl of players().values()) if (isPlaying(pl)) (pl.handle.pause ?? pl.handle.toggle)();
      }),
    ),
    subscribeEvent("media:key", ({ payload }) => handleMediaKey(payload)),
  ];
  streamingMediaCurrent().then(
    (current) => {
      if (!heard) setStreamingNowPlaying(readNowPlaying(current));
    },
    (err) => console.warn("[media] streaming now-playing bridge unavailable:", err),
  );
  return () => stops.forEach((s) => s());
}

export function readNowPlaying(payload: unknown): NowPlaying | null {
  const p = payload as Record<string, unknown> | null;
  return p && typeof p === "object" && typeof p.serviceId === "string" ? (p as unknown as NowPlaying) : null;
}

// ---- Which source the pill shows ----------------------------------------------------------------

export interface Candidate {
  kind: "music" | "streaming" | "plugin";
  present: boolean;
  playing: boolean;
  startedAt: number;
}

/** Among present sources the latest start wins; on a tie a playing one; else the earlier kind. */
export function pickSource(candidates: readonly Candidate[]): Candidate | undefined {
  let best: Candidate | undefined;
  for (const c of candidates) {
    if (!c.present) continue;
    if (!best || c.startedAt > best.startedAt || (c.startedAt === best.startedAt && c.playing && !best.playing)) best = c;
  }
  return best;
}

/** For tests: forget every player and report. */
export function resetMedia(): void {
  setPlayers(new Map());
  setStreaming(null);
  lastReport = null;
}

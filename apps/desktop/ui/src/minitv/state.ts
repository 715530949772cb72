// What a Mini TV player plays and where it stands: sources, the user's player preferences, playback
// snapshots, the state a player starts from, and the handoff record between the two windows.

export const AUTO_LEVEL = -1;
export const SUBTITLES_OFF = -1;
export const PLAYBACK_RATES = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const RESUME_END_GUARD_SECONDS = 2;
export const PIP_CONFIRM_TIMEOUT_MS = 1200;
const PREFERENCES_KEY = "orvane:minitv-player";
const HANDOFF_MAX_AGE_MS = 60_000;

export interface Subtitle {
  url: string;
  label: string;
  lang: string;
  default?: boolean;
}

export type Source =
  | { kind: "embed"; provider: string; videoId: string; title?: string }
  | { kind: "hls"; url: string; title?: string; live?: true; poster?: string; subtitles?: Subtitle[] }
  | { kind: "file"; url: string; title?: string; mimeType?: string; poster?: string; subtitles?: Subtitle[] };

export const sourceKey = (s: Source) => (s.kind === "embed" ? `embed:${s.provider}:${s.videoId}` : `${s.kind}:${s.url}`);
export const sourceTitle = (s: Source | null | undefined) => (typeof s?.title === "string" ? s.title.trim() : "");
export const isMediaElementSource = (s: Source) => s.kind !== "embed";
export const sourceSubtitles = (s: Source) => (s.kind === "embed" ? [] : (s.subtitles ?? []));

export function sameSource(a: Source | null | undefined, b: Source | null | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === "embed" && b.kind === "embed") return a.provider === b.provider && a.videoId === b.videoId;
  return (a as { url: string }).url === (b as { url: string }).url;
}

export interface Preferences {
  volume: number;
  muted: boolean;
  playbackRate: number;
}

const DEFAULT_PREFERENCES: Preferences = { volume: 1, muted: false, playbackRate: 1 };
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function snapRate(rate: unknown): number {
  if (!finite(rate) || rate <= 0 || rate < 0.5 || rate > 2) return 1;
  return PLAYBACK_RATES.reduce((best, r) => (Math.abs(r - rate) < Math.abs(best - rate) ? r : best), 1);
}

export function readPreferences(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): Preferences {
  try {
    const raw: unknown = JSON.parse(storage?.getItem(PREFERENCES_KEY) ?? "null");
    if (raw === null || typeof raw !== "object") return { ...DEFAULT_PREFERENCES };
    const o = raw as Record<string, unknown>;
    return {
      volume: finite(o.volume) ? Math.round(clamp01(o.volume) * 1000) / 1000 : 1,
      muted: o.muted === true,
      playbackRate: snapRate(o.playbackRate),
    };
  } catch {
    return { ...DEFAULT_PREFERENCES };
  }
}

export function writePreferences(p: Preferences, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(PREFERENCES_KEY, JSON.stringify({ volume: Math.round(clamp01(p.volume) * 1000) / 1000, muted: p.muted, playbackRate: snapRate(p.playbackRate) }));
  } catch {
    // storage full or switched off: the preferences last for this page only
  }
}

export interface Snapshot {
  currentTime: number;
  paused: boolean;
  volume: number;
  muted: boolean;
  playbackRate: number;
  preferredLevel: number | null;
  preferredSubtitle: number | null;
  duration: number | null;
  live: boolean;
  takenAt: number;
  /** Played to its end: the other window shows it ended, at its end. Written only when true. */
  ended?: true;
}

interface MediaLike {
  currentTime?: number;
  paused?: boolean;
  volume?: number;
  muted?: boolean;
  playbackRate?: number;
  duration?: number;
}

export function snapshotPlayback(
  element: MediaLike | null | undefined,
  options: { live?: boolean; preferredLevel?: number; preferredSubtitle?: number; ended?: boolean; now?: () => number } = {},
): Snapshot {
  const e = element ?? {};
  const duration = e.duration;
  return {
    currentTime: finite(e.currentTime) && e.currentTime >= 0 ? e.currentTime : 0,
    paused: typeof e.paused === "boolean" ? e.paused : true,
    volume: finite(e.volume) ? clamp01(e.volume) : 1,
    muted: e.muted === true,
    playbackRate: finite(e.playbackRate) && e.playbackRate >= 0.0625 ? e.playbackRate : 1,
    preferredLevel: options.preferredLevel ?? null,
    preferredSubtitle: options.preferredSubtitle ?? null,
    duration: finite(duration) && duration > 0 ? duration : null,
    live: options.live ?? duration === Infinity,
    takenAt: (options.now ?? Date.now)(),
    ...(options.ended === true ? { ended: true as const } : {}),
  };
}

export interface InitialState {
  startAt: number;
  paused: boolean;
  volume: number;
  muted: boolean;
  playbackRate: number;
  preferredLevel: number;
  preferredSubtitle: number;
  /** The video had played to its end where it was handed over from. */
  ended: boolean;
}

export function initialState(given: Partial<InitialState> = {}, prefs: Preferences = readPreferences()): InitialState {
  return {
    startAt: finite(given.startAt) && given.startAt >= 0 ? given.startAt : 0,
    paused: given.paused ?? false,
    volume: given.volume ?? prefs.volume,
    muted: given.muted ?? prefs.muted,
    playbackRate: given.playbackRate ?? prefs.playbackRate,
    preferredLevel: given.preferredLevel ?? AUTO_LEVEL,
    preferredSubtitle: given.preferredSubtitle ?? SUBTITLES_OFF,
    ended: given.ended === true,
  };
}

export function initialStateFromSnapshot(s: Snapshot): Partial<InitialState> {
  const out: Partial<InitialState> = { paused: s.paused, volume: s.volume, muted: s.muted, playbackRate: s.playbackRate };
  if (!s.live) out.startAt = s.currentTime;
  if (s.preferredLevel !== null) out.preferredLevel = s.preferredLevel;
  if (s.preferredSubtitle !== null) out.preferredSubtitle = s.preferredSubtitle;
  if (s.ended === true && !s.live) out.ended = true;
  return out;
}

/** Where to resume: nothing for live or for no position; held back from the very end. */
export function resumePosition(startAt: number, duration: number | null | undefined, live: boolean): number | null {
  if (live || !finite(startAt) || startAt <= 0) return null;
  if (finite(duration) && duration > 0) {
    const guard = Math.max(0, duration - RESUME_END_GUARD_SECONDS);
    if (startAt >= guard) return guard === 0 ? null : guard;
  }
  return startAt;
}

export interface Handoff {
  v: 1;
  source: Source;
  snapshot: Snapshot;
  timeIsKnown: boolean;
}

function readSource(v: unknown): Source | null {
  if (v === null || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const title = typeof o.title === "string" ? { title: o.title } : {};
  const nonEmpty = (x: unknown): x is string => typeof x === "string" && x !== "";
  if (o.kind === "embed") return nonEmpty(o.provider) && nonEmpty(o.videoId) ? { kind: "embed", provider: o.provider, videoId: o.videoId, ...title } : null;
  if (o.kind === "hls" && nonEmpty(o.url)) return { kind: "hls", url: o.url, ...title, ...(o.live === true ? { live: true as const } : {}) };
  if (o.kind === "file" && nonEmpty(o.url)) return { kind: "file", url: o.url, ...title, ...(typeof o.mimeType === "string" ? { mimeType: o.mimeType } : {}) };
  return null;
}

function readSnapshot(v: unknown): Snapshot | null {
  if (v === null || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!finite(o.takenAt)) return null;
  return {
    currentTime: finite(o.currentTime) ? o.currentTime : 0,
    paused: o.paused !== false,
    volume: finite(o.volume) ? o.volume : 1,
    muted: o.muted === true,
    playbackRate: finite(o.playbackRate) ? o.playbackRate : 1,
    duration: typeof o.duration === "number" ? o.duration : null,
    preferredLevel: finite(o.preferredLevel) ? o.preferredLevel : null,
    preferredSubtitle: finite(o.preferredSubtitle) ? o.preferredSubtitle : null,
    live: o.live === true,
    takenAt: o.takenAt,
    ...(o.ended === true ? { ended: true as const } : {}),
  };
}

/** The handoff record, or null for anything that is not a valid one. */
export function readHandoff(v: unknown): Handoff | null {
  if (v === null || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (o.v !== 1) return null;
  const source = readSource(o.source);
  const snapshot = readSnapshot(o.snapshot);
  if (!source || !snapshot) return null;
  return { v: 1, source, snapshot, timeIsKnown: o.timeIsKnown === true };
}

export function handoffIsCurrent(h: Handoff, now = Date.now()): boolean {
  const age = now - h.snapshot.takenAt;
  return age >= 0 && age <= HANDOFF_MAX_AGE_MS;
}

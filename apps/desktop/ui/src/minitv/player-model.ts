// What the player decides without touching the page: coded errors, HLS and media-element error
// mapping, buffered ranges, the time text, quality and subtitle menus, and which key does what.
// Kept apart from the component so the rules can be tested on their own.
import { clockText } from "../lib/clock";
import { resumePosition } from "./state";

export type ErrorCode =
  | "no-mse"
  | "network"
  | "manifest"
  | "media"
  | "decode"
  | "drm"
  | "embed-origin"
  | "provider-table"
  | "bad-video-id"
  | "autoplay-blocked"
  | "refused"
  | "not-found"
  | "http-error"
  | "policy"
  | "cross-origin"
  | "unknown";

export interface PlayerError {
  code: ErrorCode;
  messageKey: string;
  detail?: string;
  retryable: boolean;
  fatal: boolean;
}

const RETRYABLE: Record<ErrorCode, boolean> = {
  "no-mse": false,
  network: true,
  manifest: true,
  media: true,
  decode: false,
  drm: false,
  "embed-origin": true,
  "provider-table": true,
  "bad-video-id": false,
  "autoplay-blocked": true,
  refused: true,
  "not-found": true,
  "http-error": true,
  policy: false,
  // The server's owner can allow it, and the player may be able to play it its other way.
  "cross-origin": true,
  unknown: true,
};

export function playerError(code: ErrorCode, detail?: string | null, fatal = true): PlayerError {
  const trimmed = typeof detail === "string" ? detail.trim() : "";
  return {
    code,
    messageKey: `video.error.${code.replace(/-/g, "_")}`,
    ...(trimmed !== "" ? { detail: trimmed } : {}),
    retryable: RETRYABLE[code],
    fatal,
  };
}

// ---- HLS errors ----------------------------------------------------------------------------------

export interface HlsErrorData {
  type?: string;
  details?: string;
  fatal?: boolean;
  response?: { code?: number } | null;
  error?: { message?: string } | null;
  reason?: string;
  url?: string;
  frag?: { url?: string } | null;
  context?: { url?: string } | null;
}

/** The address a failed HLS load asked for, when the library names one. */
export function hlsFailedUrl(data: HlsErrorData): string | undefined {
  const url = data.url ?? data.frag?.url ?? data.context?.url;
  return typeof url === "string" && url !== "" ? url : undefined;
}

const HLS_DETAIL_CODES: Record<string, ErrorCode> = {
  manifestParsingError: "manifest",
  manifestIncompatibleCodecsError: "manifest",
  levelEmptyError: "manifest",
  manifestLoadError: "network",
  manifestLoadTimeOut: "network",
  levelLoadError: "network",
  levelLoadTimeOut: "network",
  audioTrackLoadError: "network",
  audioTrackLoadTimeOut: "network",
  subtitleTrackLoadError: "network",
  subtitleTrackLoadTimeOut: "network",
  fragLoadError: "network",
  fragLoadTimeOut: "network",
  keyLoadError: "network",
  keyLoadTimeOut: "network",
  bufferAppendError: "media",
  bufferAddCodecError: "media",
  bufferIncompatibleCodecsError: "media",
  fragParsingError: "media",
  fragDecryptError: "media",
};
// A stall the library works its way out of: shown as buffering, never as a failure.
const NEVER_FATAL = new Set(["bufferStalledError", "bufferSeekOverHole", "bufferNudgeOnStall"]);

export function hlsError(data: HlsErrorData): PlayerError {
  const name = data.details ?? "";
  let code: ErrorCode;
  if (name.startsWith("keySystem")) code = "drm";
  else if (NEVER_FATAL.has(name)) code = "network";
  else if (HLS_DETAIL_CODES[name]) code = HLS_DETAIL_CODES[name]!;
  else if (data.type === "networkError") code = "network";
  else if (data.type === "mediaError" || data.type === "muxError") code = "media";
  else if (data.type === "keySystemError") code = "drm";
  else code = "unknown";
  const status = data.response?.code;
  // A load the server answered says which answer it was.
  if (code === "network" && typeof status === "number" && status >= 400) code = status === 404 || status === 410 ? "not-found" : "http-error";
  const parts = [name || data.type || "", typeof status === "number" && status > 0 ? `HTTP ${status}` : "", data.error?.message ?? data.reason ?? ""];
  const fatal = !NEVER_FATAL.has(name) && data.fatal === true;
  return playerError(code, parts.filter((p) => p !== "").join(" · "), fatal);
}

const MEDIA_ERROR_NAMES: Record<number, string> = {
  1: "MEDIA_ERR_ABORTED",
  2: "MEDIA_ERR_NETWORK",
  3: "MEDIA_ERR_DECODE",
  4: "MEDIA_ERR_SRC_NOT_SUPPORTED",
};
const MEDIA_ERROR_CODES: Record<number, ErrorCode> = { 1: "unknown", 2: "network", 3: "decode", 4: "media" };

/** The video element's error; an aborted load (code 1) is not fatal. */
export function mediaElementError(code: number, message?: string | null): PlayerError {
  const name = MEDIA_ERROR_NAMES[code] ?? `MediaError ${code}`;
  const detail = message ? `${name} · ${message}` : name;
  return playerError(MEDIA_ERROR_CODES[code] ?? "unknown", detail, code !== 1);
}

// ---- Why a load failed ---------------------------------------------------------------------------

/** A refusal by the page's content security policy, as its violation event reports it. */
export interface PolicyBlock {
  blockedURI: string;
  directive: string;
}

/** What the core's probe of the address found (`video_source_probe`). */
export type SourceProbe =
  | { reached: true; status: number; contentType?: string; allowOrigin?: string }
  | { reached: false; failure: "refused" | "timeout" | "unreachable" | "invalid"; message?: string };

/** Whether a policy report is about this address: the engine reports the full address, or only its origin. */
export function blocksAddress(block: PolicyBlock, url: string): boolean {
  if (!/^(media|connect|default)-src/.test(block.directive)) return false;
  if (block.blockedURI === url) return true;
  try {
    return new URL(block.blockedURI).origin === new URL(url).origin;
  } catch {
    return false;
  }
}

/**
 * The error to show for a load the engine gave up on: the engine says only that the source is not
 * supported, whether or not a request was ever made, so the policy's report and then the network's
 * answer decide. Without either, the engine's own verdict stands.
 */
export function explainLoadFailure(engine: PlayerError, block: PolicyBlock | undefined, probe: SourceProbe | null): PlayerError {
  const keep = (detail: string) => playerError(engine.code, [engine.detail, detail].filter(Boolean).join(" · "), engine.fatal);
  if (block) return playerError("policy", `${block.directive} refused ${block.blockedURI}`, engine.fatal);
  if (!probe) return engine;
  if (!probe.reached) {
    const detail = [engine.detail, probe.message].filter(Boolean).join(" · ");
    if (probe.failure === "refused") return playerError("refused", detail, engine.fatal);
    if (probe.failure === "invalid") return engine;
    return playerError("network", detail, engine.fatal);
  }
  const answered = `the server answered HTTP ${probe.status}${probe.contentType ? ` (${probe.contentType})` : ""}`;
  if (probe.status === 404 || probe.status === 410) return playerError("not-found", [engine.detail, answered].filter(Boolean).join(" · "), engine.fatal);
  if (probe.status >= 400) return playerError("http-error", [engine.detail, answered].filter(Boolean).join(" · "), engine.fatal);
  return keep(answered);
}

/**
 * Whether a script's read that got no answer at all was refused because the server, which did answer
 * the core, does not allow a page of `origin` to read it. Only the page's script needs that leave (the
 * HLS library reading a playlist); the video element loading the address itself does not.
 */
export function readRefused(probe: SourceProbe | null, origin: string): probe is SourceProbe & { reached: true } {
  if (!probe?.reached || probe.status >= 400) return false;
  const allow = probe.allowOrigin?.trim();
  return allow !== "*" && allow !== origin;
}

/** The error for a stream whose server lets no other site read it. */
export function crossOriginError(engine: PlayerError, probe: SourceProbe & { reached: true }, tried?: string): PlayerError {
  const allow = probe.allowOrigin ? `allows only ${probe.allowOrigin}` : "sends no Access-Control-Allow-Origin";
  const answered = `the server answered HTTP ${probe.status} and ${allow}`;
  return playerError("cross-origin", [engine.detail, answered, tried].filter(Boolean).join(" · "), engine.fatal);
}

/** What a rejected play() means: only an unsupported source is fatal. */
export function playRejection(err: unknown): PlayerError {
  const name = err instanceof DOMException || err instanceof Error ? err.name : "";
  const message = err instanceof Error || err instanceof DOMException ? err.message : "";
  if (name === "NotAllowedError") return playerError("autoplay-blocked", message, false);
  if (name === "NotSupportedError") return playerError("media", message);
  return playerError("unknown", message || "play() rejected without a reason", false);
}

// ---- Buffered ranges, time ------------------------------------------------------------------------

export type Range = [number, number];

/** Clipped to the duration, empty ones dropped, sorted, near neighbours merged. */
export function mergeBuffered(ranges: Range[], duration: number): Range[] {
  const end = Number.isFinite(duration) && duration > 0 ? duration : Infinity;
  const clipped = ranges
    .map(([s, e]): Range => [Math.max(0, s), Math.min(end, e)])
    .filter(([s, e]) => e > s)
    .sort((a, b) => a[0] - b[0]);
  const out: Range[] = [];
  for (const r of clipped) {
    const last = out[out.length - 1];
    if (last && r[0] - last[1] <= 0.0625) last[1] = Math.max(last[1], r[1]);
    else out.push([r[0], r[1]]);
  }
  return out;
}

// Two readings of one point of a video differ by this much at most: the engine's length against
// the position of a video at its end, a seek's landing against its target.
export const TIME_SLACK_SECONDS = 0.25;

/**
 * The video's length as far as it is known. From a server without byte ranges the engine's guess can
 * stay behind the position; a length shorter than where the video is would clamp seeks back to it.
 * A video is as long as the point it was handed over at, too: `position` can be that point.
 */
export function knownLength(duration: number, position: number): number | null {
  return Number.isFinite(duration) && duration > 0 && duration + TIME_SLACK_SECONDS >= position ? duration : null;
}

/** Whether the core can be asked about the address: a web address, not a blob, data or file one. */
export const isWebAddress = (url: string | null | undefined): url is string => typeof url === "string" && /^https?:/i.test(url);

export function bufferedAhead(ranges: Range[], position: number): number {
  const r = ranges.find(([s, e]) => position >= s - 0.0625 && position <= e);
  return r ? r[1] - position : 0;
}

/**
 * Whether a playing video is waiting for data. One whose time moved forward since the last report
 * plays, whatever the ranges say: from a server without byte ranges the engine reports none at all.
 */
export function starving(ranges: Range[], from: number, to: number, readyState: number, seeking: boolean): boolean {
  const moved = !seeking && to > from && to - from < 1.5;
  return !moved && bufferedAhead(ranges, to) < 0.25 && readyState < 3;
}

/** Whether a probe's answer to a one-byte range request says the server answers no ranges. */
export const answersNoRanges = (probe: SourceProbe | null): boolean => probe?.reached === true && probe.status === 200;

/**
 * Where a resume can start when the server answers no byte ranges: the engine can only go where
 * what has arrived from the start reaches. The wanted point when it is there (`kept`), else a second
 * short of the furthest point before it (null: from the start).
 */
export function reachableResume(wanted: number, seekable: Range[], buffered: Range[]): { at: number | null; kept: boolean } {
  const fromStart = mergeBuffered(buffered, Infinity).find(([s]) => s <= 0.5);
  const reach = fromStart ? seekable.reduce((best, [s, e]) => (s <= wanted && s <= fromStart[1] ? Math.max(best, Math.min(e, fromStart[1])) : best), 0) : 0;
  if (reach >= wanted) return { at: wanted, kept: true };
  return { at: reach - 1 >= 1 ? reach - 1 : null, kept: false };
}

// A seek to the very end of a video shows no frame in this engine (the picture stays on the first
// one): a video brought back ended stands this far before its end, on its last frames.
export const ENDED_STANDS_BEFORE_END = 0.1;

/**
 * Where a video handed over from the other window starts, and whether it shows as ended. One that
 * ended there comes back at its end, ended, as the player shows any video that played to its end;
 * any other resumes where it was, held back from the very end (`resumePosition`). A video whose end
 * is not known (live, or no length and no position) starts as a video that has not ended.
 */
export function startPoint(
  from: { startAt: number; ended: boolean },
  duration: number | null,
  live: boolean,
): { at: number | null; ended: boolean } {
  if (from.ended && !live) {
    const end = duration ?? (Number.isFinite(from.startAt) && from.startAt > 0 ? from.startAt : null);
    if (end !== null) return { at: Math.max(0, end - ENDED_STANDS_BEFORE_END), ended: true };
  }
  return { at: resumePosition(from.startAt, duration, live), ended: false };
}

/**
 * Whether a video started as ended (`startPoint`) is there: an engine that could not seek to its
 * end stands where it was, at its start, and a video there has not ended.
 */
export function endedStands(point: { at: number | null; ended: boolean }, reached: number): boolean {
  return point.ended && point.at !== null && Number.isFinite(reached) && reached >= point.at - TIME_SLACK_SECONDS;
}

/**
 * Where a stream of the HLS library starts. One that ended in the other window is shown ended where
 * the library starts it, at its beginning, and Play plays it from there: the library can take a stream
 * near its end only by a seek, and in this engine a stream left standing there ends the page's process
 * when it is drawn or sought back. Any other resumes where it was; its length is not known yet.
 */
export function streamStart(from: { startAt: number; ended: boolean }, live: boolean): { at: number | null; ended: boolean } {
  const { at, ended } = startPoint(from, null, live);
  return ended ? { at: null, ended: true } : { at, ended: false };
}

/**
 * Where a provider's player is started, in the whole seconds the wrapper page takes (null: from its
 * start). Its length is not known before it reports, so one that ended is started on its last second:
 * it plays that out and shows its own end, as the provider shows any video that played to its end.
 */
export function embedStart(from: { startAt: number; ended: boolean }): { second: number | null; ended: boolean } {
  const { at, ended } = startPoint(from, null, false);
  return { second: at !== null && at >= 1 ? Math.min(999_999, Math.floor(at)) : null, ended };
}

// ---- Loading again from a server without byte ranges --------------------------------------------

/** How many loads in a row the player tries before it says the video cannot play. */
export const RANGELESS_RELOADS = 3;

/**
 * From a server that answers no byte ranges this engine at times asks for a range as it starts, gets
 * the whole file instead and calls the video unsupported or undecodable; loading it again plays it,
 * a second later where it failed again at once. Three times in a row at most, so a file that really
 * is broken still says so. The count starts again when the video plays or another source is loaded.
 */
export class RangelessReloads {
  private inARow = 0;

  /** The video plays, or another source is loaded. */
  reset(): void {
    this.inARow = 0;
  }

  /** Whether the loads in a row are used up: asking the server whether it answers ranges is no use then. */
  get spent(): boolean {
    return this.inARow >= RANGELESS_RELOADS;
  }

  /**
   * The engine refused the video and the server answered the range probe with `probe`: how long to
   * wait before loading it again, or null when the refusal stands.
   */
  refused(probe: SourceProbe | null): number | null {
    if (this.spent || !answersNoRanges(probe)) return null;
    const wait = this.inARow * 1000;
    this.inARow += 1;
    return wait;
  }
}

/** m:ss, or h:mm:ss from one hour; "—:—" when the time is not known. */
export function formatTime(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "—:—";
  return clockText(seconds);
}

// ---- Quality and subtitle menus ------------------------------------------------------------------

export interface Level {
  height?: number;
  bitrate?: number;
  name?: string;
}

export function formatBitrate(bps: number): string {
  if (bps >= 10_000_000) return `${Math.round(bps / 1_000_000)} Mbps`;
  if (bps >= 1_000_000) return `${(bps / 1_000_000).toFixed(1)} Mbps`;
  return `${Math.round(bps / 1000)} kbps`;
}

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

/** The levels as the quality menu lists them: highest first, each with its index in the stream. */
export function qualityEntries(levels: Level[]): { index: number; label: string }[] {
  const heights = new Map<number, number>();
  for (const l of levels) if (positive(l.height)) heights.set(l.height, (heights.get(l.height) ?? 0) + 1);
  return levels
    .map((l, index) => ({ l, index }))
    .sort((a, b) => (b.l.height ?? 0) - (a.l.height ?? 0) || (b.l.bitrate ?? 0) - (a.l.bitrate ?? 0) || a.index - b.index)
    .map(({ l, index }) => ({ index, label: levelLabel(l, index, (heights.get(l.height ?? 0) ?? 0) > 1) }));
}

export function levelLabel(l: Level, index: number, sharedHeight = false): string {
  if (positive(l.height)) return sharedHeight && positive(l.bitrate) ? `${l.height}p · ${formatBitrate(l.bitrate)}` : `${l.height}p`;
  if (typeof l.name === "string" && l.name.trim() !== "") return l.name.trim();
  if (positive(l.bitrate)) return formatBitrate(l.bitrate);
  return `Level ${index + 1}`;
}

export interface SubtitleOption {
  label: string;
  lang: string;
  forced: boolean;
}

export function subtitleLabel(o: { name?: string; label?: string; lang?: string }, index: number): string {
  const name = (o.name ?? o.label ?? "").trim();
  if (name !== "") return name;
  if (o.lang && o.lang.trim() !== "") return o.lang.trim().toUpperCase();
  return `Track ${index + 1}`;
}

/** The track "c" turns on: the system language's among the non-forced ones, else the first. */
export function pickSubtitle(options: SubtitleOption[], systemLanguage: string): number {
  const indexed = options.map((o, i) => ({ o, i }));
  const pool = indexed.some(({ o }) => !o.forced) ? indexed.filter(({ o }) => !o.forced) : indexed;
  const prefix = systemLanguage.slice(0, 2).toLowerCase();
  const match = pool.find(({ o }) => prefix !== "" && o.lang.toLowerCase().startsWith(prefix));
  return (match ?? pool[0])?.i ?? -1;
}

// ---- Keys ----------------------------------------------------------------------------------------

export type KeyAction =
  | { kind: "escape" }
  | { kind: "toggle-play" }
  | { kind: "seek"; by: number }
  | { kind: "volume"; by: number }
  | { kind: "fullscreen" }
  | { kind: "mute" }
  | { kind: "subtitles" };

// Inputs whose keys are presses, not typing.
const BUTTON_LIKE = new Set(["button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit"]);

export function isTypingTarget(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") return !BUTTON_LIKE.has((el.getAttribute("type") ?? "text").toLowerCase());
  const role = el.getAttribute("role");
  if (role === "textbox" || role === "searchbox" || role === "combobox") return true;
  const editable = el.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

const PRESSABLE = new Set(["BUTTON", "A", "SUMMARY", "INPUT"]);

/** What a key press does to the player, or null when it is not the player's. */
export function keyAction(
  e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean },
  target: Element | null,
  embed: boolean,
): KeyAction | null {
  const modified = e.ctrlKey || e.metaKey || e.altKey;
  if (e.key === "Escape") return modified ? null : { kind: "escape" };
  if (modified || isTypingTarget(target)) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  switch (key) {
    case " ":
    case "Spacebar":
    case "k":
      if (embed || (target !== null && PRESSABLE.has(target.tagName))) return null;
      return { kind: "toggle-play" };
    case "ArrowLeft":
      return { kind: "seek", by: e.shiftKey ? -30 : -5 };
    case "ArrowRight":
      return { kind: "seek", by: e.shiftKey ? 30 : 5 };
    case "ArrowUp":
      return { kind: "volume", by: 0.05 };
    case "ArrowDown":
      return { kind: "volume", by: -0.05 };
    case "f":
      return { kind: "fullscreen" };
    case "m":
      return { kind: "mute" };
    case "c":
      return { kind: "subtitles" };
    default:
      return null;
  }
}

// ---- Native picture-in-picture texts -------------------------------------------------------------

export type PipReason = "unsupported" | "rejected" | "unconfirmed";
export type PipMode = "standard" | "webkit" | "none";
export type PipResult = { ok: true; mode: PipMode; detail: string } | { ok: false; reason: PipReason; mode: PipMode; detail: string };

export const pipFailureKey = (reason: PipReason) => `video.pip.${reason}`;

export function describePipResult(r: PipResult): string {
  return r.ok ? `pip entered via ${r.mode} (${r.detail})` : `pip ${r.reason} via ${r.mode} (${r.detail})`;
}

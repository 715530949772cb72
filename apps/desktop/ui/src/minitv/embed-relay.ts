// The page's side of the wrapper page's relay: where a provider's player stands and how to seek it.
// Two protocols, named by the provider's time API (else its slug); replies count only from the
// wrapper's origin and its frame.
import { TIME_SLACK_SECONDS } from "./player-model";

export type TimeProtocol = "youtube" | "vimeo";

export interface EmbedPosition {
  currentTime: number;
  duration: number | null;
  paused: boolean;
  /** The player played to its end and stands there. */
  ended: boolean;
  muted?: boolean;
  volume?: number;
  playbackRate?: number;
  at: number;
}

export function timeProtocol(timeApi: string | undefined, slug: string): TimeProtocol | null {
  const name = timeApi ?? slug;
  if (name === "youtube" || name === "youtube-iframe-api") return "youtube";
  if (name === "vimeo" || name === "vimeo-player-js") return "vimeo";
  return null;
}

export interface Relay {
  position: () => EmbedPosition | null;
  seek: (seconds: number) => void;
  play: () => void;
  pause: () => void;
  stop: () => void;
}

// The player's state "ended" in the YouTube kind.
const YOUTUBE_ENDED = 0;
// The Vimeo kind sends only the events asked for: time updates, and whether it plays, paused or ended.
const VIMEO_EVENTS = ["timeupdate", "play", "pause", "ended"] as const;

const finiteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/**
 * Starts talking to the wrapper page in `frame` (whose address is `src`); `onReport` hears each
 * position the player reports.
 */
export function startRelay(
  protocol: TimeProtocol,
  frame: () => HTMLIFrameElement | undefined,
  src: string,
  win: Window = window,
  onReport?: (position: EmbedPosition) => void,
): Relay {
  const origin = new URL(src).origin;
  let position: EmbedPosition | null = null;
  let settled = false;
  // A seek's target, held against reports the player sent before it took the seek: those can
  // arrive after it and would put the old time back.
  let held: { target: number; at: number } | null = null;
  const holdMs = 1500;
  const beforeTheSeek = (seconds: number) => {
    if (!held) return false;
    const since = Date.now() - held.at;
    // The hold ends at a report within reach of the target (allowing for play at up to twice the speed
    // since the seek), or after a moment for a player that never reports it (it refused or clamped it).
    if (since <= holdMs && Math.abs(seconds - held.target) > 1 + (2 * since) / 1000) return true;
    held = null;
    return false;
  };
  const post = (message: unknown) => frame()?.contentWindow?.postMessage(message, origin);
  const hello = () => {
    if (protocol === "youtube") post({ orvane: "subscribe" });
    else for (const value of VIMEO_EVENTS) post({ method: "addEventListener", value });
  };
  const poll = setInterval(() => {
    if (!settled) hello();
  }, protocol === "youtube" ? 250 : 300);
  const report = (next: EmbedPosition) => {
    position = next;
    onReport?.(next);
  };

  const onMessage = (e: MessageEvent) => {
    if (e.origin !== origin || e.source !== frame()?.contentWindow) return;
    let data: unknown = e.data;
    if (typeof data === "string") {
      try {
        data = JSON.parse(data);
      } catch {
        return;
      }
    }
    if (data === null || typeof data !== "object") return;
    const m = data as Record<string, unknown>;
    if (protocol === "youtube") {
      if (m.orvane === "subscribed" || m.orvane === "ready") {
        settled = true;
        clearInterval(poll);
      }
      // A report may carry only what changed: the state alone, say, as the player ends.
      const state = finiteNumber(m.playerState) ? m.playerState : undefined;
      if (m.orvane === "info" && (finiteNumber(m.currentTime) || (position && state !== undefined))) {
        const time = finiteNumber(m.currentTime) ? m.currentTime : position!.currentTime;
        const kept = beforeTheSeek(time) ? position : null;
        report({
          currentTime: kept ? kept.currentTime : time,
          duration: finiteNumber(m.duration) && m.duration > 0 ? m.duration : (position?.duration ?? null),
          paused: state !== undefined ? !(state === 1 || state === 3) : (position?.paused ?? true),
          ended: state !== undefined ? state === YOUTUBE_ENDED : (position?.ended ?? false),
          ...(typeof m.muted === "boolean" ? { muted: m.muted } : {}),
          ...(finiteNumber(m.volume) ? { volume: Math.min(1, Math.max(0, m.volume / 100)) } : {}),
          ...(finiteNumber(m.playbackRate) ? { playbackRate: m.playbackRate } : {}),
          at: kept ? kept.at : Date.now(),
        });
      }
      return;
    }
    if (m.event === "ready") {
      // The player only now listens: ask once more so time updates start.
      if (!settled) {
        settled = true;
        clearInterval(poll);
        hello();
      }
      return;
    }
    const d = m.data !== null && typeof m.data === "object" ? (m.data as Record<string, unknown>) : null;
    if (m.event === "timeupdate" && d && finiteNumber(d.seconds)) {
      // Time updates mean the listener is registered, whether or not "ready" got through.
      settled = true;
      clearInterval(poll);
      if (beforeTheSeek(d.seconds)) return;
      // An update at the end after the end (the player's last one) leaves it ended.
      const ended = position?.ended === true && d.seconds >= position.currentTime - TIME_SLACK_SECONDS;
      report({
        currentTime: d.seconds,
        duration: finiteNumber(d.duration) && d.duration > 0 ? d.duration : (position?.duration ?? null),
        paused: ended,
        ended,
        at: Date.now(),
      });
    } else if ((m.event === "pause" || m.event === "ended") && position) {
      report({ ...position, paused: true, ended: m.event === "ended" || position.ended, at: Date.now() });
    } else if (m.event === "play" && position) {
      report({ ...position, paused: false, ended: false, at: Date.now() });
    }
  };
  win.addEventListener("message", onMessage);

  return {
    position: () => position,
    seek: (seconds) => {
      if (protocol === "youtube") post({ orvane: "cmd", func: "seekTo", args: [seconds, true] });
      else post({ method: "setCurrentTime", value: seconds });
      // Until the player reports again, it stands where it was sent: a hand-off right after a seek
      // must not resume from the old time.
      // Sent back from its end, it has not ended any more.
      if (position) position = { ...position, currentTime: seconds, ended: false, at: Date.now() };
      held = { target: seconds, at: Date.now() };
    },
    play: () => post(protocol === "youtube" ? { orvane: "cmd", func: "playVideo", args: [] } : { method: "play" }),
    pause: () => post(protocol === "youtube" ? { orvane: "cmd", func: "pauseVideo", args: [] } : { method: "pause" }),
    stop: () => {
      clearInterval(poll);
      win.removeEventListener("message", onMessage);
    },
  };
}

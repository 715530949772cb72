// The page's side of the wrapper page's relay: where a provider's player stands and how to seek it.
// Two protocols, named by the provider's time API (else its slug); replies count only from the
// wrapper's origin and its frame.

export type TimeProtocol = "youtube" | "vimeo";

export interface EmbedPosition {
  currentTime: number;
  duration: number | null;
  paused: boolean;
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
  stop: () => void;
}

const finiteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Starts talking to the wrapper page in `frame` (whose address is `src`). */
export function startRelay(protocol: TimeProtocol, frame: () => HTMLIFrameElement | undefined, src: string, win: Window = window): Relay {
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
  const hello = protocol === "youtube" ? { orvane: "subscribe" } : { method: "addEventListener", value: "timeupdate" };
  const poll = setInterval(() => {
    if (!settled) post(hello);
  }, protocol === "youtube" ? 250 : 300);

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
      if (m.orvane === "info" && finiteNumber(m.currentTime)) {
        const kept = beforeTheSeek(m.currentTime) ? position : null;
        position = {
          currentTime: kept ? kept.currentTime : m.currentTime,
          duration: finiteNumber(m.duration) && m.duration > 0 ? m.duration : (position?.duration ?? null),
          paused: m.playerState !== undefined ? !(m.playerState === 1 || m.playerState === 3) : (position?.paused ?? true),
          ...(typeof m.muted === "boolean" ? { muted: m.muted } : {}),
          ...(finiteNumber(m.volume) ? { volume: Math.min(1, Math.max(0, m.volume / 100)) } : {}),
          ...(finiteNumber(m.playbackRate) ? { playbackRate: m.playbackRate } : {}),
          at: kept ? kept.at : Date.now(),
        };
      }
      return;
    }
    if (m.event === "ready") {
      // The player only now listens: ask once more so time updates start.
      if (!settled) {
        settled = true;
        clearInterval(poll);
        post(hello);
      }
      return;
    }
    const d = m.data !== null && typeof m.data === "object" ? (m.data as Record<string, unknown>) : null;
    if (m.event === "timeupdate" && d && finiteNumber(d.seconds)) {
      // Time updates mean the listener is registered, whether or not "ready" got through.
      settled = true;
      clearInterval(poll);
      if (beforeTheSeek(d.seconds)) return;
      position = {
        currentTime: d.seconds,
        duration: finiteNumber(d.duration) && d.duration > 0 ? d.duration : (position?.duration ?? null),
        paused: false,
        at: Date.now(),
      };
    } else if ((m.event === "pause" || m.event === "ended") && position) {
      position = { ...position, paused: true, at: Date.now() };
    } else if (m.event === "play" && position) {
      position = { ...position, paused: false, at: Date.now() };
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
      if (position) position = { ...position, currentTime: seconds, at: Date.now() };
      held = { target: seconds, at: Date.now() };
    },
    stop: () => {
      clearInterval(poll);
      win.removeEventListener("message", onMessage);
    },
  };
}

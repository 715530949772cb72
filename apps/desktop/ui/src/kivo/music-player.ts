// The music view's player rules: which track comes next or before, and how repeat cycles.
export type Repeat = "off" | "all" | "one";

export function cycleRepeat(r: Repeat): Repeat {
  return r === "off" ? "all" : r === "all" ? "one" : "off";
}

/** Next: a random track with shuffle; else the following one, the first after the last with repeat "all", else stay. */
export function nextIndex(current: number, count: number, shuffle: boolean, repeat: Repeat, random = Math.random): number {
  if (count === 0) return -1;
  if (shuffle) return Math.floor(random() * count);
  if (current + 1 < count) return current + 1;
  return repeat === "all" ? 0 : current;
}

export function prevIndex(current: number): number {
  return current > 0 ? current - 1 : current;
}

/** Elapsed over the duration, at most 100 %. */
export function progressOf(elapsed: number, duration: number | undefined): number {
  return duration && duration > 0 ? Math.min(1, elapsed / duration) : 0;
}

const WIDGET = "https://w.soundcloud.com/player/";

/**
 * The embedded player for a track's `soundcloud_url`: it starts at once and shows neither related
 * tracks, comments, the uploader nor reposts, in its compact form and the panel's accent. Only web
 * addresses are handed over.
 */
export function soundcloudWidgetUrl(trackUrl: unknown, accent?: string): string | undefined {
  if (typeof trackUrl !== "string") return undefined;
  let parsed: URL;
  try {
    parsed = new URL(trackUrl.trim());
  } catch {
    return undefined;
  }
  if (parsed.protocol !== "https:" && parsed.protocol !== "http:") return undefined;
  const params = new URLSearchParams({
    url: parsed.href,
    auto_play: "true",
    hide_related: "true",
    show_comments: "false",
    show_user: "false",
    show_reposts: "false",
    visual: "false",
  });
  if (accent && /^#[0-9a-f]{6}$/i.test(accent)) params.set("color", accent);
  return `${WIDGET}?${params}`;
}

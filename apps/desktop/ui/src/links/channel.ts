// Which addresses the Mini TV can play, and the hand-over to it. Until the Mini TV registers its
// opener, a channel opens in a browser panel like any other address.
export type ChannelSource =
  | { kind: "embed"; provider: "youtube" | "vimeo" | "twitch" | "twitch_vod" | "dailymotion"; videoId: string; title?: string }
  | { kind: "hls" | "file"; url: string; title?: string; poster?: string };

export interface Channel {
  source: ChannelSource;
  pageUrl: string;
}

const YOUTUBE_ID = /^[A-Za-z0-9_-]{11}$/;
// Host names as patterns (main, mobile and privacy-enhanced hosts; short-link hosts apart).
const YOUTUBE = /^(m\.)?youtube(-nocookie)?\.com$/;
const YOUTUBE_SHORT = /^youtu\.be$/;
const VIMEO = /^(player\.)?vimeo\.com$/;
const TWITCH = /^(m\.)?twitch\.tv$/;
const DAILYMOTION = /^dailymotion\.com$/;
const DAILYMOTION_SHORT = /^dai\.ly$/;
const TWITCH_RESERVED = new Set(["directory", "downloads", "jobs", "p", "products", "settings", "subscriptions", "turbo", "videos", "wallet"]);

function embed(url: URL, parts: string[]): Omit<Extract<ChannelSource, { kind: "embed" }>, "title"> | null {
  const host = url.hostname.toLowerCase().replace(/^www\./, "");
  if (YOUTUBE.test(host)) {
    const marker = parts.findIndex((p) => p === "shorts" || p === "embed" || p === "live");
    const id = url.searchParams.get("v") ?? (marker >= 0 ? parts[marker + 1] : undefined);
    return id && YOUTUBE_ID.test(id) ? { kind: "embed", provider: "youtube", videoId: id } : null;
  }
  if (YOUTUBE_SHORT.test(host)) return parts[0] && YOUTUBE_ID.test(parts[0]) ? { kind: "embed", provider: "youtube", videoId: parts[0] } : null;
  if (VIMEO.test(host)) {
    const id = parts[0] === "video" ? parts[1] : parts[0];
    return id && /^\d{6,}$/.test(id) ? { kind: "embed", provider: "vimeo", videoId: id } : null;
  }
  if (TWITCH.test(host)) {
    if (parts[0] === "videos" && parts[1] && /^\d+$/.test(parts[1])) return { kind: "embed", provider: "twitch_vod", videoId: parts[1] };
    if (parts.length === 1 && !TWITCH_RESERVED.has(parts[0]!.toLowerCase())) return { kind: "embed", provider: "twitch", videoId: parts[0]!.toLowerCase() };
    return null;
  }
  const short = DAILYMOTION_SHORT.test(host);
  if (short || DAILYMOTION.test(host)) {
    const id = short ? parts[0] : parts.includes("video") ? parts[parts.indexOf("video") + 1] : undefined;
    return id && /^[A-Za-z0-9]{5,}$/.test(id) ? { kind: "embed", provider: "dailymotion", videoId: id } : null;
  }
  return null;
}

/** The channel an address plays, or null when the Mini TV cannot play it. */
export function channelFromAddress(address: string, title?: string, poster?: string): Channel | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const parts = url.pathname.split("/").filter((p) => p !== "");
  const name = title?.trim() || undefined;
  const found = embed(url, parts);
  if (found) return { source: { ...found, ...(name ? { title: name } : {}) }, pageUrl: address };
  const path = url.pathname.toLowerCase();
  const kind = /\.m3u8?$/.test(path) ? "hls" : /\.(mp4|m4v|webm|ogv|ogg|mov)$/.test(path) ? "file" : null;
  if (!kind) return null;
  const image = poster?.trim() || undefined;
  return { source: { kind, url: address, ...(name ? { title: name } : {}), ...(image ? { poster: image } : {}) }, pageUrl: address };
}

let miniTvOpener: ((channel: Channel) => void) | null = null;

/** The Mini TV registers here while it is mounted; the returned function unregisters it. */
export function setMiniTvOpener(open: (channel: Channel) => void): () => void {
  miniTvOpener = open;
  return () => {
    if (miniTvOpener === open) miniTvOpener = null;
  };
}

/** Plays the channel in the Mini TV; false when no Mini TV is there to take it. */
export function openInMiniTv(channel: Channel): boolean {
  if (!miniTvOpener) return false;
  miniTvOpener(channel);
  return true;
}

// Which video a list entry is, and how its length and views read.
import { isObj, text, type Obj } from "../lib/read";

const ID = /^[A-Za-z0-9_-]{11}$/;

/** The provider's video id: from `youtube_url` (watch?v=, embed/ or the short link), else the last ":" part of `id`. */
export function videoId(d: Obj): string | undefined {
  const url = text(d, "youtube_url");
  const m = url ? /(?:watch\?v=|embed\/|youtu\.be\/)([A-Za-z0-9_-]{11})(?![A-Za-z0-9_-])/.exec(url) : null;
  if (m) return m[1];
  const last = typeof d.id === "string" ? d.id.split(":").pop() : undefined;
  return last && ID.test(last) ? last : undefined;
}

/** "4:05", or "1:02:03" from an hour on. */
export function clockDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}` : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

export function privacyEmbed(id: string): string {
  return `https://www.youtube-nocookie.com/embed/${id}?autoplay=1&rel=0&modestbranding=1&playsinline=1`;
}

export const watchUrl = (id: string) => `https://www.youtube.com/watch?v=${id}`;

export const channelName = (d: Obj) => (isObj(d.channel) ? text(d.channel, "name") : undefined);

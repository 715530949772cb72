// A "kivo:playback_state" object as the music card reads it, which controls the state allows, and
// the action messages the card sends. Plugins and services send these objects; nothing in them is
// trusted: texts are cleaned and cut, artwork must be an inline image.
import { isObj, type Obj } from "../lib/read";

export type RepeatMode = "off" | "all" | "one";
export type MusicControl = "play" | "pause" | "toggle" | "next" | "previous" | "seek" | "volume" | "shuffle" | "repeat";

export interface PlaybackItem {
  id?: string;
  title: string;
  artist?: string;
  album?: string;
  duration?: number;
  artwork?: string;
}

export interface PlaybackView {
  id?: string;
  label: string;
  playing: boolean;
  item?: PlaybackItem;
  position: number;
  capabilities: { seek: boolean; volume: boolean; shuffle: boolean; repeat: boolean; previous: boolean };
  volume?: number;
  shuffle: boolean;
  repeat: RepeatMode;
  device?: string;
}

export interface MusicActionMessage {
  action: "playback.control";
  params: { action: MusicControl; position_s?: number; value?: number; on?: boolean; mode?: RepeatMode };
}

const TEXT_LIMIT = 300;
const ARTWORK_LIMIT = 2_000_000;
// Control characters and the bidirectional overrides and isolates, which could turn text around.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;

export function cleanText(v: unknown): string | undefined {
  if (typeof v !== "string") return undefined;
  const s = v.replace(UNSAFE, "").trim();
  if (s === "") return undefined;
  const chars = [...s];
  return chars.length > TEXT_LIMIT ? `${chars.slice(0, TEXT_LIMIT - 1).join("")}…` : s;
}

const ARTWORK = /^data:image\/(png|jpeg|jpg|webp|gif|svg\+xml)[;,]/i;
export const isInlineArtwork = (v: unknown): v is string => typeof v === "string" && v.length <= ARTWORK_LIMIT && ARTWORK.test(v);

const positive = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

function albumOf(item: Obj): string | undefined {
  const own = isObj(item.album) ? cleanText(item.album.title ?? item.album.name) : cleanText(item.album);
  if (own) return own;
  if (isObj(item.ext)) {
    for (const ns of Object.values(item.ext)) {
      if (!isObj(ns)) continue;
      const found = isObj(ns.album) ? cleanText(ns.album.title ?? ns.album.name) : cleanText(ns.album);
      if (found) return found;
    }
  }
  return undefined;
}

function readItem(v: unknown): PlaybackItem | undefined {
  if (!isObj(v)) return undefined;
  const id = cleanText(v.id);
  const title = cleanText(v.title) ?? cleanText(v.label);
  if (!id && !title) return undefined;
  const artist = (isObj(v.creator) ? cleanText(v.creator.name) : undefined) ?? cleanText(v.artist);
  const art = isInlineArtwork(v.thumbnail_url) ? v.thumbnail_url : isInlineArtwork(v.artwork) ? v.artwork : undefined;
  return { id, title: title ?? id!, artist, album: albumOf(v), duration: positive(v.duration_s), artwork: art };
}

/** The state of a "kivo:playback_state" object; anything else is none. */
export function readPlayback(v: unknown): PlaybackView | undefined {
  if (!isObj(v) || v.kivo_type !== "kivo:playback_state") return undefined;
  const item = readItem(v.item);
  const caps = isObj(v.capabilities) ? v.capabilities : {};
  const rawPosition = typeof v.position_s === "number" && Number.isFinite(v.position_s) ? v.position_s : 0;
  const position = Math.max(0, item?.duration !== undefined ? Math.min(rawPosition, item.duration) : rawPosition);
  const volume = typeof v.volume === "number" && Number.isFinite(v.volume) && v.volume >= 0 && v.volume <= 1 ? v.volume : undefined;
  const id = cleanText(v.id);
  const label = cleanText(v.label) ?? (item ? (item.artist ? `${item.title} — ${item.artist}` : item.title) : "");
  return {
    id: id && [...id].length <= 200 ? id : undefined,
    label,
    playing: v.playing === true && item !== undefined,
    item,
    position,
    capabilities: {
      seek: caps.seek === true,
      volume: caps.volume === true,
      shuffle: caps.shuffle === true,
      repeat: caps.repeat === true,
      previous: caps.previous === true,
    },
    volume,
    shuffle: v.shuffle === true,
    repeat: v.repeat === "all" || v.repeat === "one" ? v.repeat : "off",
    device: cleanText(isObj(v.device) ? v.device.name : v.device),
  };
}

/** Whether the state allows the control (and `supports`, when given, agrees). */
export function controlEnabled(state: PlaybackView, control: MusicControl, supports?: (control: MusicControl) => boolean): boolean {
  if (supports && !supports(control)) return false;
  switch (control) {
    case "play":
    case "pause":
    case "toggle":
      return state.item !== undefined;
    case "next":
      return true;
    case "previous":
      return state.capabilities.previous;
    case "volume":
      return state.capabilities.volume;
    case "shuffle":
      return state.capabilities.shuffle;
    case "repeat":
      return state.capabilities.repeat;
    case "seek":
      return state.capabilities.seek && state.item?.duration !== undefined;
  }
}

export const nextRepeat = (r: RepeatMode): RepeatMode => (r === "off" ? "all" : r === "all" ? "one" : "off");

/** The message of one control; seek and volume values held to their ranges. */
export function controlMessage(control: MusicControl, value?: number | boolean | RepeatMode): MusicActionMessage {
  const params: MusicActionMessage["params"] = { action: control };
  if (control === "seek") params.position_s = Math.max(0, Math.round(Number(value ?? 0) * 10) / 10);
  if (control === "volume") params.value = Math.round(Math.min(1, Math.max(0, Number(value ?? 0))) * 100) / 100;
  if (control === "shuffle") params.on = value === true;
  if (control === "repeat") params.mode = value === "all" || value === "one" ? value : "off";
  return { action: "playback.control", params };
}

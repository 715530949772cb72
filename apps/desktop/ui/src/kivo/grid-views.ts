// Numbers of the media and ride views.

import { isObj } from "../lib/read";

/** Likes above 1000 in thousands with one decimal, views without decimals. */
export function pulseCount(n: number, kind: "likes" | "views"): string {
  if (n <= 1000) return String(n);
  return kind === "likes" ? `${(n / 1000).toFixed(1)}K` : `${Math.round(n / 1000)}K`;
}

/** Green from 8, yellow from 6, else red. */
export function ratingColour(rating: number): string {
  return rating >= 8 ? "#22c55e" : rating >= 6 ? "#eab308" : "#ef4444";
}

/** Minutes as "45m", or "1h 45m" from an hour on. */
export function minutesText(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`;
}

export const RIDE_STATUS_COLOURS: Record<string, string> = {
  completed: "#22c55e",
  cancelled: "#ef4444",
  in_progress: "#f59e0b",
  arriving: "#f59e0b",
};

export function genres(value: unknown): string[] {
  return typeof value === "string" ? value.split(/[,/]/).map((g) => g.trim()).filter(Boolean) : [];
}

export interface MediaSlide {
  src?: string;
  video: boolean;
}

const firstText = (o: Record<string, unknown>, keys: string[]) => {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "string" && v.trim() !== "") return v;
  }
  return undefined;
};

/** A post's slides: its `media_items` (addresses or objects), else its own image or video poster. */
export function mediaSlides(post: Record<string, unknown>): MediaSlide[] {
  const items = Array.isArray(post.media_items) ? post.media_items : [];
  const slides = items.flatMap((m): MediaSlide[] => {
    if (typeof m === "string") return m.trim() ? [{ src: m, video: /\.(mp4|webm|mov|m3u8)(\?|#|$)/i.test(m) }] : [];
    if (!isObj(m)) return [];
    const video = m.type === "video" || m.media_type === "video" || typeof m.video_url === "string";
    const src = firstText(m, ["thumbnail_url", "image_url", "poster_url", ...(video ? [] : ["url", "media_url"])]);
    return src || video ? [{ src, video }] : [];
  });
  if (slides.length > 0) return slides;
  const video = post.media_type === "video" || typeof post.video_url === "string";
  return [{ src: firstText(post, ["image_url", "thumbnail_url"]), video }];
}

export interface PulseComment {
  author: string;
  text: string;
}

/** Up to six comments of a post whose `comments` is a list; a bare count has none to show. */
export function pulseComments(post: Record<string, unknown>): PulseComment[] {
  if (!Array.isArray(post.comments)) return [];
  return post.comments
    .flatMap((c): PulseComment[] => {
      if (typeof c === "string") return c.trim() ? [{ author: "", text: c }] : [];
      if (!isObj(c)) return [];
      const text = firstText(c, ["text", "body", "content"]);
      if (!text) return [];
      const author = isObj(c.author) ? firstText(c.author, ["name", "handle", "display_name"]) : firstText(c, ["author", "user", "username"]);
      return [{ author: author ?? "", text }];
    })
    .slice(0, 6);
}

/** `comments_count`, else the length of a `comments` list, else a numeric `comments`. */
export function pulseCommentCount(post: Record<string, unknown>): number | undefined {
  if (typeof post.comments_count === "number") return post.comments_count;
  if (Array.isArray(post.comments)) return post.comments.length;
  return typeof post.comments === "number" ? post.comments : undefined;
}

export interface GeoPoint {
  lat: number;
  lng: number;
}

const coordinate = (v: unknown, min: number, max: number) => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n >= min && n <= max ? n : undefined;
};

/** A ride end's position, when it has a usable latitude and longitude. */
export function geoPointOf(place: unknown): GeoPoint | undefined {
  if (!isObj(place)) return undefined;
  const lat = coordinate(place.lat, -90, 90);
  const lng = coordinate(place.lng, -180, 180);
  return lat !== undefined && lng !== undefined ? { lat, lng } : undefined;
}

export interface RideMap {
  box: { west: number; south: number; east: number; north: number };
  pickup: { x: number; y: number };
  dropoff: { x: number; y: number };
}

/**
 * The ride's map: the box around pick-up and drop-off with 0.01° of longitude and 0.005° of
 * latitude to spare, and both ends placed in a drawing of the given size (north up).
 */
export function rideMap(pickup: GeoPoint, dropoff: GeoPoint, width: number, height: number): RideMap {
  const box = {
    west: Math.min(pickup.lng, dropoff.lng) - 0.01,
    east: Math.max(pickup.lng, dropoff.lng) + 0.01,
    south: Math.min(pickup.lat, dropoff.lat) - 0.005,
    north: Math.max(pickup.lat, dropoff.lat) + 0.005,
  };
  const round = (v: number) => Math.round(v * 10) / 10;
  const place = (p: GeoPoint) => ({
    x: round(((p.lng - box.west) / (box.east - box.west)) * width),
    y: round(((box.north - p.lat) / (box.north - box.south)) * height),
  });
  return { box, pickup: place(pickup), dropoff: place(dropoff) };
}

/** A product's pictures: `images`, then its single image fields, each once. */
export function productImages(product: Record<string, unknown>): string[] {
  const all = [...(Array.isArray(product.images) ? product.images : []), product.image_url, product.thumbnail_url, product.cover_url];
  return [...new Set(all.filter((v): v is string => typeof v === "string" && v.trim() !== ""))];
}

/** Specifications as label and value pairs, from an object or a list of {name|label|key, value}. */
export function productSpecs(product: Record<string, unknown>): [string, string][] {
  const raw = product.specifications ?? product.specs ?? product.attributes;
  const shown = (v: unknown) => (typeof v === "string" || typeof v === "number" || typeof v === "boolean" ? String(v) : undefined);
  if (Array.isArray(raw)) {
    return raw.flatMap((entry): [string, string][] => {
      if (!isObj(entry)) return [];
      const label = firstText(entry, ["name", "label", "key"]);
      const value = shown(entry.value);
      return label && value !== undefined ? [[label, value]] : [];
    });
  }
  if (!isObj(raw)) return [];
  return Object.entries(raw).flatMap(([k, v]): [string, string][] => {
    const value = shown(v);
    return value !== undefined ? [[k, value]] : [];
  });
}

/** Sold out when `in_stock` is false or `availability` says "out_of_stock". */
export function soldOut(product: Record<string, unknown>): boolean {
  return product.in_stock === false || product.availability === "out_of_stock";
}

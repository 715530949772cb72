// What the canvas reads out of service replies: the objects, their types, their family and the
// text the panel filter searches.

import { isObj } from "../lib/read";

export type Json = Record<string, unknown>;


// Replies wrap their objects under one of these keys, tried in this order.
const LIST_KEYS = [
  "items",
  "posts",
  "videos",
  "tracks",
  "products",
  "transactions",
  "accounts",
  "emails",
  "messages",
  "articles",
  "orders",
  "events",
  "rides",
  "titles",
  "results",
  "data",
  "content",
  "feed",
  "conversations",
  "notifications",
  "playlists",
  "artists",
] as const;

/** The objects of one reply: a list as is, the first non-empty known list, or the object itself. */
export function extractObjects(payload: unknown): unknown[] {
  if (Array.isArray(payload)) return payload;
  if (!isObj(payload)) return [];
  let sawList = false;
  for (const key of LIST_KEYS) {
    const value = payload[key];
    if (Array.isArray(value)) {
      if (value.length > 0) return value;
      sawList = true;
    }
  }
  // An empty list under a known key means "no results", not "the reply is the object".
  return sawList ? [] : [payload];
}

const has = (o: Json, key: string) => o[key] !== undefined && o[key] !== null;

export function guessKivoType(data: unknown): string {
  if (!isObj(data)) return "generic";
  if (typeof data.kivo_type === "string" && data.kivo_type !== "") return data.kivo_type;
  if (has(data, "video_url") || has(data, "stream_url")) return "video";
  if (has(data, "amount") || has(data, "balance")) return "transaction";
  if (has(data, "body") && has(data, "author")) return "post";
  if (has(data, "title") && has(data, "artist")) return "track";
  if (has(data, "price")) return "product";
  if (has(data, "subject") && has(data, "sender")) return "email";
  return "generic";
}

export type ViewMode = "list" | "cards" | "carousel" | "table";

export function viewModeFor(defaultView: unknown): ViewMode {
  switch (defaultView) {
    case "grid":
    case "cards":
      return "cards";
    case "carousel":
      return "carousel";
    case "table":
      return "table";
    default:
      return "list";
  }
}

export type Family =
  | "synthesis"
  | "detail"
  | "article"
  | "video"
  | "music"
  | "social"
  | "finance"
  | "email"
  | "product"
  | "calendar"
  | "food"
  | "other";

/** The workspace sidebar's grouping of a panel, from its kind or its first item. */
export function familyOf(kind: string | undefined, first: { kivoType: string; data: unknown } | undefined): Family {
  if (kind === "synthesis") return "synthesis";
  if (kind === "detail") return "detail";
  if (!first) return "other";
  const type = first.kivoType.toLowerCase();
  const d = isObj(first.data) ? first.data : {};
  if (type.includes("article") || type.includes("news") || has(d, "body_md") || has(d, "body_markdown") || has(d, "headline"))
    return "article";
  if (type.includes("video") || has(d, "youtube_url")) return "video";
  if (type.includes("track") || has(d, "artist")) return "music";
  if (type.includes("post") || (has(d, "body") && has(d, "author"))) return "social";
  if (type.includes("transaction") || has(d, "balance")) return "finance";
  if (type.includes("email") || (has(d, "subject") && has(d, "sender"))) return "email";
  if (type.includes("product") || has(d, "price")) return "product";
  if (type.includes("calendar")) return "calendar";
  if (type.includes("food") || type.includes("restaurant")) return "food";
  return "other";
}

const nameOf = (v: unknown): unknown => (isObj(v) ? v.name : v);

/** Every text of an object that the panel filter looks at, lower-cased and joined. */
export function filterText(data: unknown): string {
  if (!isObj(data)) return "";
  const parts: unknown[] = [
    data.title,
    data.name,
    data.label,
    data.body,
    data.body_text,
    data.content,
    data.caption,
    data.description,
    data.subject,
    data.summary,
    data.headline,
    nameOf(data.artist),
    isObj(data.author) ? [data.author.name, data.author.handle] : data.author,
    nameOf(data.channel),
    nameOf(data.album),
    isObj(data.from) ? [data.from.name, data.from.address] : data.from,
    nameOf(data.sender),
    Array.isArray(data.tags) ? data.tags : undefined,
    data.category,
    data.merchant_name,
    data.merchant,
    data.folder,
  ];
  return parts
    .flat()
    .filter((p): p is string | number => typeof p === "string" || typeof p === "number")
    .map((p) => String(p).toLowerCase())
    .join("\n");
}

export function matchesFilter(data: unknown, query: string): boolean {
  const q = query.toLowerCase();
  return q === "" || filterText(data).includes(q);
}

/** The sentence a panel submits when its filter finds nothing. */
export function askSearchSentence(panelTitle: string, query: string): string {
  return `search ${panelTitle.toLowerCase()} for ${query}`;
}

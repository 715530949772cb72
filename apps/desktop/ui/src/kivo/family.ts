// Which view family draws a data panel: by the first item's type, then the panel's category hint,
// then its hint flags, then the first object's fields. First match wins.
import { matchesFilter } from "../panels/items";
import type { DataPanel } from "../panels/types";
import { isObj, text, type Obj } from "../lib/read";

export type ViewFamily =
  | "empty"
  | "video"
  | "vod"
  | "product"
  | "article"
  | "generic"
  | "pulse"
  | "chat"
  | "email"
  | "calendar"
  | "food"
  | "rides"
  | "finance"
  | "music"
  | "social";

const BY_TYPE: Record<string, ViewFamily> = {
  "kivo:video": "video",
  "kivo:title": "vod",
  "kivo:product": "product",
  "kivo:article": "article",
  "kivo:news": "article",
  "kivo:blog_post": "article",
  "kivo:content_section": "generic",
  "kivo:feature": "generic",
  "kivo:flow_step": "generic",
  "kivo:knowledge_panel": "generic",
  "kivo:download": "generic",
  "kivo:media_post": "pulse",
  "kivo:reel": "pulse",
  "kivo:story": "pulse",
  "kivo:conversation": "chat",
  "kivo:message": "chat",
  "kivo:inbox_summary": "chat",
  "kivo:email": "email",
  "kivo:email_thread": "email",
  "kivo:calendar_event": "calendar",
  "kivo:food_order": "food",
  "kivo:restaurant": "food",
  "kivo:ride": "rides",
  "kivo:transport": "rides",
  "kivo:route": "rides",
};

const BY_CATEGORY: readonly [readonly string[], ViewFamily][] = [
  [["messaging", "chat"], "chat"],
  [["calendar", "schedule", "agenda"], "calendar"],
  [["food", "delivery", "restaurant"], "food"],
  [["transport", "ride", "taxi"], "rides"],
  [["banking", "finance"], "finance"],
  [["music", "audio"], "music"],
  [["vod", "movie", "series"], "vod"],
  [["visual_social", "instagram", "tiktok"], "pulse"],
  [["video", "stream"], "video"],
  [["social", "reading_social", "twitter"], "social"],
  [["commerce", "shop", "market"], "product"],
  [["email"], "email"],
  [["news", "blog", "article"], "article"],
];

const present = (o: Obj, k: string) => o[k] !== undefined && o[k] !== null;

export function chooseFamily(first: { kivoType?: string; data: unknown } | undefined, hints: Obj = {}): ViewFamily {
  if (!first) return "empty";
  const byType = first.kivoType ? BY_TYPE[first.kivoType] : undefined;
  if (byType) return byType;
  if (typeof hints.category === "string") {
    const category = hints.category.toLowerCase();
    for (const [words, family] of BY_CATEGORY) if (words.some((w) => category.includes(w))) return family;
  }
  if (hints.track_card || hints.playlist_card) return "music";
  if (hints.video_card || hints.thumbnail_display === "prominent") return "video";
  if (hints.transaction_list || hints.currency_format) return "finance";
  if (hints.product_grid || hints.price_highlight) return "product";
  const d = isObj(first.data) ? first.data : {};
  if (present(d, "balance")) return "finance";
  if (present(d, "artist") || present(d, "album")) return "music";
  if (present(d, "saves") || present(d, "media_type")) return "pulse";
  if (present(d, "youtube_url") || (present(d, "channel") && present(d, "views"))) return "video";
  if (present(d, "body") && present(d, "author")) return "social";
  if (present(d, "price")) return "product";
  if (present(d, "subject") && present(d, "sender")) return "email";
  if (present(d, "body_md") || present(d, "body_markdown") || present(d, "headline")) return "article";
  return "generic";
}

// Families drawn by their own rich view; the others hand types with a base renderer to it.
const RICH: ReadonlySet<ViewFamily> = new Set(["article", "product", "finance", "social", "pulse", "vod", "email", "chat"]);

export function usesBaseRenderers(family: ViewFamily, firstType: unknown, hasRenderer: (t: unknown) => boolean): boolean {
  return !RICH.has(family) && hasRenderer(firstType);
}

// These views get every item and the panel's filter text, and filter (and say so) themselves.
export const FILTERS_ITSELF: ReadonlySet<ViewFamily> = new Set(["video", "chat", "calendar", "food", "rides"]);

// Fields only these views show, which their filter also searches (the panel's count agrees).
export const VIEW_FILTER_PATHS: Partial<Record<ViewFamily, readonly string[]>> = {
  chat: ["conversation_name", "last_message", "last_message/body", "text"],
  food: ["cuisine", "restaurant/name", "restaurant/cuisine", "status"],
  calendar: ["location", "organizer", "organizer/name", "type"],
  rides: ["origin/name", "destination/name", "driver/name", "driver/vehicle", "status", "ride_type"],
};

/**
 * The items a self-filtering view shows: those the panel filter keeps, or whose texts at `paths`
 * (fields only that view shows) contain the query, case-insensitively.
 */
/** A data or detail panel's filter: the fields its view family shows count too, and the families
 *  that filter themselves show their own empty state. */
export function filterDataPanel(panel: DataPanel, query: string): { items: DataPanel["items"]; ownEmptyState: boolean } {
  const family = chooseFamily(panel.items[0], (panel.hints ?? {}) as Obj);
  return { items: filterForView(panel.items, query, VIEW_FILTER_PATHS[family]), ownEmptyState: FILTERS_ITSELF.has(family) };
}

export function filterForView<T extends { data: unknown }>(items: readonly T[], query: string, paths: readonly string[] = []): T[] {
  const q = query.toLowerCase();
  if (q === "") return [...items];
  return items.filter((i) => matchesFilter(i.data, q) || paths.some((p) => text(i.data, p)?.toLowerCase().includes(q)));
}

// The built-in component configuration of each KIVO type: what a renderer is given when the
// service declares none, and what the inspector shows as "used by Orvane today".

export interface ConfigField {
  path: string;
  position: "header" | "body" | "footer" | "meta";
  style?: "bold" | "muted" | "accent";
  format?: string;
  show_if?: string;
}

export interface ComponentConfig {
  config_version: "2.0";
  layout: string;
  columns?: number;
  density: "compact" | "comfortable" | "spacious";
  theme: { accent: string; surface: string; radius: string; font_size: string };
  on_tap: "expand" | "open_detail" | "nothing";
  show_actions: boolean;
  dark_mode: "auto";
  media_autoplay: false;
  fields: ConfigField[];
}

const STYLES = new Set(["bold", "muted", "accent"]);

/** "author.display_name header bold", "amount header accent money": a path, a position, then a style and/or a format. */
function field(spec: string, show_if?: string): ConfigField {
  const [path, position, ...rest] = spec.split(" ");
  const out: ConfigField = { path: path!, position: position as ConfigField["position"] };
  for (const word of rest) {
    if (STYLES.has(word)) out.style = word as ConfigField["style"];
    else out.format = word;
  }
  if (show_if) out.show_if = show_if;
  return out;
}

type Row = [
  types: string[],
  layout: string,
  columns: number | undefined,
  density: ComponentConfig["density"],
  theme: [accent: string, surface: string, radius: string, fontSize: string],
  onTap: ComponentConfig["on_tap"],
  actions: boolean,
  fields: ConfigField[],
];

const ROWS: Row[] = [
  [["post", "thread", "link_post"], "card", 1, "comfortable", ["#6366f1", "elevated", "medium", "normal"], "expand", true,
    [field("author.display_name header bold"), field("author.handle header muted"), field("body body"), field("ts footer relative_time"),
      field("likes footer muted"), field("reposts footer muted"), field("replies_count footer muted")]],
  [["transaction"], "row", undefined, "compact", ["#10b981", "default", "small", "normal"], "open_detail", false,
    [field("merchant.name header bold"), field("amount header accent money"), field("category body muted"), field("ts footer relative_time"),
      field("status meta muted"), field("balance_after footer money", "$.direction == 'out' && $.amount.value > 500")]],
  [["article", "wiki_article", "breaking_news", "news_feed"], "card", 1, "comfortable", ["#8b5cf6", "elevated", "medium", "normal"], "open_detail", true,
    [field("title header bold"), field("author.display_name header muted"), field("summary body truncate_200"), field("ts footer relative_time"),
      field("read_time_s footer muted"), field("tags meta accent")]],
  [["product"], "card", 2, "comfortable", ["#f59e0b", "elevated", "medium", "normal"], "open_detail", true,
    [field("title header bold"), field("price header accent money"), field("rating body stars"), field("review_count body muted number"),
      field("seller.name footer muted")]],
  [["media_post", "reel", "story"], "card", 3, "compact", ["#ec4899", "default", "medium", "normal"], "expand", true,
    [field("author.display_name header bold"), field("caption body truncate_100"), field("likes footer muted number"), field("comments_count footer muted number")]],
  [["search_result", "featured_snippet"], "row", 1, "comfortable", ["#3b82f6", "default", "none", "normal"], "open_detail", false,
    [field("title header accent"), field("snippet body"), field("site_name footer muted"), field("url footer muted")]],
  [["knowledge_panel"], "expanded", 1, "spacious", ["#FF7A3D", "elevated", "large", "large"], "nothing", false,
    [field("entity header bold"), field("label header muted"), field("description body"), field("facts body"), field("image_url header"), field("source_url footer accent")]],
  [["flow_step"], "compact", 1, "compact", ["#FF7A3D", "default", "none", "small"], "nothing", false,
    [field("step header accent"), field("stage header accent"), field("title header bold"), field("body body")]],
  [["feature"], "compact", 3, "comfortable", ["#00C9DB", "default", "none", "normal"], "nothing", false,
    [field("title header bold"), field("body body"), field("url footer accent")]],
  [["content_section"], "expanded", 1, "comfortable", ["#C084FC", "default", "none", "normal"], "nothing", false,
    [field("heading header bold"), field("body_md body")]],
  [["download"], "row", 1, "compact", ["#FFB84D", "default", "medium", "small"], "nothing", true,
    [field("name header bold"), field("arch meta muted"), field("format meta muted")]],
  [["web_result"], "row", 1, "comfortable", ["#3b82f6", "default", "small", "normal"], "open_detail", false,
    [field("title header accent"), field("snippet body"), field("source_domain footer muted")]],
  [["account"], "card", undefined, "comfortable", ["#10b981", "elevated", "large", "normal"], "open_detail", false,
    [field("name header bold"), field("balance body accent money"), field("iban_masked footer muted"), field("type meta muted"), field("status meta muted")]],
  [["card"], "card", undefined, "comfortable", ["#6366f1", "elevated", "large", "normal"], "open_detail", false,
    [field("last4 header bold"), field("type meta muted"), field("status meta accent")]],
  [["order", "booking"], "card", undefined, "compact", ["#f59e0b", "elevated", "medium", "normal"], "open_detail", false,
    [field("status header accent"), field("total header bold money"), field("placed_ts footer relative_time")]],
  [["email"], "row", undefined, "compact", ["#ef4444", "default", "small", "normal"], "open_detail", false,
    [field("from.name header bold"), field("subject body"), field("ts footer relative_time")]],
  [["calendar_event"], "row", undefined, "comfortable", ["#3b82f6", "default", "small", "normal"], "open_detail", false,
    [field("title header bold"), field("location body muted"), field("start_ts footer date_abs")]],
  [["playlist"], "card", undefined, "comfortable", ["#ec4899", "elevated", "medium", "normal"], "expand", false,
    [field("name header bold"), field("owner.name header muted")]],
  [["playback_state"], "expanded", 1, "comfortable", ["#0891B2", "elevated", "medium", "normal"], "nothing", true, []],
  [["conversation", "message", "inbox_summary"], "row", undefined, "compact", ["#10b981", "default", "small", "normal"], "open_detail", false,
    [field("name header bold"), field("last_message.body body muted")]],
  [["place", "route", "transport"], "card", undefined, "comfortable", ["#14b8a6", "elevated", "medium", "normal"], "open_detail", false,
    [field("name header bold"), field("category body accent"), field("rating footer stars")]],
  [["unknown"], "card", undefined, "comfortable", ["#6b7280", "default", "small", "normal"], "expand", false,
    [field("label header bold"), field("ts footer relative_time")]],
];

function build(row: Row): ComponentConfig {
  const [, layout, columns, density, [accent, surface, radius, font_size], on_tap, show_actions, fields] = row;
  return {
    config_version: "2.0",
    layout,
    ...(columns !== undefined ? { columns } : {}),
    density,
    theme: { accent, surface, radius, font_size },
    on_tap,
    show_actions,
    dark_mode: "auto",
    media_autoplay: false,
    fields,
  };
}

export type ReadonlyDeep<T> = T extends object ? { readonly [K in keyof T]: ReadonlyDeep<T[K]> } : T;

function freeze<T>(value: T): ReadonlyDeep<T> {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) freeze(inner);
    Object.freeze(value);
  }
  return value as ReadonlyDeep<T>;
}

const DEFAULTS = new Map<string, ReadonlyDeep<ComponentConfig>>();
for (const row of ROWS) for (const type of row[0]) DEFAULTS.set(`kivo:${type}`, freeze(build(row)));

/**
 * The built-in configuration of a type; `fallback` is true when the type has none of its own and
 * gets the one of "kivo:unknown". Shared and frozen: every card of a panel asks for it, so it is
 * handed out as it is instead of copied, and a caller that wants other values builds its own object.
 */
export function defaultConfigFor(kivoType: unknown): { config: ReadonlyDeep<ComponentConfig>; fallback: boolean } {
  const own = typeof kivoType === "string" && kivoType !== "kivo:unknown" ? DEFAULTS.get(kivoType) : undefined;
  return { config: own ?? DEFAULTS.get("kivo:unknown")!, fallback: own === undefined };
}

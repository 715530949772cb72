// Which object renderer draws a KIVO type; every other type, or none, gets the raw-object card.
export type RendererName =
  | "post"
  | "media_post"
  | "article"
  | "search_result"
  | "account"
  | "transaction"
  | "card"
  | "product"
  | "order"
  | "email"
  | "conversation"
  | "calendar_event"
  | "playlist"
  | "place"
  | "route"
  | "transport"
  | "web_result"
  | "knowledge_panel"
  | "flow_step"
  | "feature"
  | "content_section"
  | "download"
  | "music";

const BY_TYPE = new Map<string, RendererName>();
const add = (types: string[], name: RendererName) => types.forEach((t) => BY_TYPE.set(t, name));
add(["kivo:post", "kivo:thread", "kivo:link_post"], "post");
add(["kivo:media_post", "kivo:reel", "kivo:story"], "media_post");
add(["kivo:article", "kivo:wiki_article", "kivo:breaking_news", "kivo:news_feed"], "article");
add(["kivo:search_result", "kivo:featured_snippet"], "search_result");
add(["kivo:account"], "account");
add(["kivo:transaction"], "transaction");
add(["kivo:card"], "card");
add(["kivo:product"], "product");
add(["kivo:order", "kivo:booking"], "order");
add(["kivo:email"], "email");
add(["kivo:conversation", "kivo:message", "kivo:inbox_summary"], "conversation");
add(["kivo:calendar_event"], "calendar_event");
add(["kivo:playlist"], "playlist");
add(["kivo:place"], "place");
add(["kivo:route"], "route");
add(["kivo:transport"], "transport");
add(["kivo:web_result", "kivo:web_page"], "web_result");
add(["kivo:knowledge_panel"], "knowledge_panel");
add(["kivo:flow_step"], "flow_step");
add(["kivo:feature"], "feature");
add(["kivo:content_section"], "content_section");
add(["kivo:download"], "download");
add(["kivo:playback_state"], "music");

export function rendererName(kivoType: unknown): RendererName | undefined {
  return typeof kivoType === "string" ? BY_TYPE.get(kivoType) : undefined;
}

export function hasRenderer(kivoType: unknown): boolean {
  return rendererName(kivoType) !== undefined;
}

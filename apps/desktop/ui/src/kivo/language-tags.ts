// Language tags of KIVO services: which tags a request asks for, and which served tag matches.

export const LANGUAGE_TAG = /^[a-z]{2,3}(-[A-Z][a-z]{3})?(-([A-Z]{2}|[0-9]{3}))?$/;

export const isLanguageTag = (tag: unknown): tag is string => typeof tag === "string" && LANGUAGE_TAG.test(tag);

export const primaryOf = (tag: string) => tag.split("-")[0]!.toLowerCase();

/** Whether one tag is the other or a more specific form of it ("es" and "es-419"). */
const related = (a: string, b: string) => {
  const [x, y] = [a.toLowerCase(), b.toLowerCase()];
  return x === y || x.startsWith(`${y}-`) || y.startsWith(`${x}-`);
};

/**
 * The Accept-Language value: each valid preferred tag in order, each followed by the declared tags it
 * extends or that extend it; the first entry has no weight, the next ones ";q=0.9", ";q=0.8"…; at
 * most 4 entries.
 */
export function acceptLanguage(preferred: readonly string[], declared: readonly string[] = []): string {
  const out: string[] = [];
  const add = (tag: string) => {
    if (out.length < 4 && !out.some((t) => t.toLowerCase() === tag.toLowerCase())) out.push(tag);
  };
  for (const tag of preferred) {
    if (tag === "*" || !isLanguageTag(tag)) continue;
    add(tag);
    for (const d of declared) if (isLanguageTag(d) && related(d, tag)) add(d);
  }
  return out.map((tag, i) => (i === 0 ? tag : `${tag};q=0.${10 - i}`)).join(", ");
}

/** The first preferred tag available as is, else one available as its more specific form, else the fallback. */
export function matchLanguage(preferred: readonly string[], available: readonly string[], fallback?: string): string | undefined {
  for (const tag of preferred) {
    if (tag === "*") continue;
    const same = available.find((a) => a.toLowerCase() === tag.toLowerCase());
    if (same) return same;
    const longer = available.find((a) => a.toLowerCase().startsWith(`${tag.toLowerCase()}-`));
    if (longer) return longer;
  }
  return fallback;
}

/** The tags an Accept-Language value asks for, in order, without their weights. */
export function acceptLanguageTags(value: string): string[] {
  return value.split(",").map((part) => part.split(";")[0]!.trim()).filter(isLanguageTag);
}

/** What a KIVO service declares it serves: the content tags of a usable languages block, else none. */
export function declaredLanguages(block: unknown): string[] {
  if (typeof block !== "object" || block === null) return [];
  const { content, negotiation } = block as { content?: unknown; negotiation?: unknown; default?: unknown };
  const fallback = (block as { default?: unknown }).default;
  if (negotiation !== "accept_language" || !Array.isArray(content) || content.length < 1 || content.length > 32) return [];
  if (!content.every(isLanguageTag) || typeof fallback !== "string" || !content.includes(fallback)) return [];
  return [...content];
}

const covers = (a: string, b: string) => {
  const [x, y] = [a.toLowerCase(), b.toLowerCase()];
  return y === x || y.startsWith(`${x}-`);
};

export interface LanguageJudgement {
  state: "as_requested" | "fallback" | "unsupported" | "unknown";
  requested: string[];
  served?: string;
  declared: string[];
}

/**
 * How a reply's language compares with what was asked for and what its service declares: served in a
 * requested language (a tag asked for covers it), in another one although the service has one asked
 * for (or declares nothing), not at all because the service declares none of them, or not said.
 */
export function judgeServedLanguage(requested: readonly string[], servedText: string | undefined, declared: readonly string[]): LanguageJudgement {
  const first = servedText?.split(",")[0]?.split(";")[0]?.trim();
  const served = first && isLanguageTag(first) ? first : undefined;
  const base = { requested: [...requested], declared: [...declared], ...(served ? { served } : {}) };
  if (served && requested.some((tag) => covers(tag, served))) return { state: "as_requested", ...base };
  if (declared.length > 0 && !declared.some((d) => requested.some((tag) => covers(tag, d)))) return { state: "unsupported", ...base };
  return { state: served ? "fallback" : "unknown", ...base };
}

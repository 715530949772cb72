// Content language: what the user asks services for, what each service actually served, what a
// panel or item says about it, and translation through the gateway with the original kept.
import { language } from "../i18n/language";
import { rendererLocale, rendererTranslate as rt } from "../i18n/renderer";
import { gatewaySigHeaders } from "../runtime/api";
import { GATEWAY_URL as CONFIGURED_GATEWAY } from "../runtime/config";
import { invoke } from "../runtime/ipc";
import { primaryOf } from "./language-tags";
import { isObj, type Obj } from "../lib/read";

export const GATEWAY_URL = CONFIGURED_GATEWAY;
export const TRANSLATE_BATCH_MAX = 20;

export type TranslateMode = "never" | "ask" | "always";
export type ReportState = "as_requested" | "fallback" | "unsupported" | "unknown" | "not_negotiated";

export interface ContentLanguageReport {
  state: ReportState;
  served?: string;
  requested: string[];
  translation?: { skipped?: string; failed?: string };
}

export interface TranslationStamp {
  from: string;
  by: "service" | "client";
  ts: number;
  fields: string[];
  original?: Record<string, string>;
  engine?: string;
}

export interface LanguageNotice {
  kind: "none" | "translated" | "foreign" | "unstated";
  label: string;
  tip: string;
  offerTranslation: boolean;
  canShowOriginal: boolean;
}

const STATES: readonly ReportState[] = ["as_requested", "fallback", "unsupported", "unknown", "not_negotiated"];
const str = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : undefined);
const interfaceTag = () => language();

export function contentLanguageRequest(mode: TranslateMode, override?: string): { tags: string[]; translate: TranslateMode } {
  return { tags: [override && override.trim() !== "" ? override : interfaceTag()], translate: mode };
}

export function asContentLanguageReport(value: unknown): ContentLanguageReport | undefined {
  if (!isObj(value) || !STATES.includes(value.state as ReportState)) return undefined;
  const t = isObj(value.translation) ? value.translation : undefined;
  return {
    state: value.state as ReportState,
    served: str(value.served) ?? str(value.content_language) ?? str(value.body_lang),
    requested: Array.isArray(value.requested) ? value.requested.filter((x): x is string => typeof x === "string") : [],
    translation: t ? { skipped: str(t.skipped), failed: str(t.failed) } : undefined,
  };
}

export function translationStamp(object: unknown): TranslationStamp | undefined {
  const t = isObj(object) ? object.translation : undefined;
  if (!isObj(t) || typeof t.from !== "string" || (t.by !== "service" && t.by !== "client") || typeof t.ts !== "number") return undefined;
  if (!Array.isArray(t.fields) || !t.fields.every((f) => typeof f === "string")) return undefined;
  const original = isObj(t.original) ? (Object.fromEntries(Object.entries(t.original).filter(([, v]) => typeof v === "string")) as Record<string, string>) : undefined;
  return { from: t.from, by: t.by, ts: t.ts, fields: t.fields as string[], original, engine: str(t.engine) };
}

export function objectLang(object: unknown, report?: ContentLanguageReport): string | undefined {
  return (isObj(object) ? str(object.lang) : undefined) ?? report?.served;
}

/** The tag's name in the interface language; an unknown tag as itself, none as "Unknown". */
export function languageName(tag: string | undefined): string {
  if (!tag || tag.trim() === "") return rt("common.unknown");
  try {
    return new Intl.DisplayNames([rendererLocale() ?? interfaceTag()], { type: "language", fallback: "code" }).of(tag) ?? tag;
  } catch {
    return tag;
  }
}

const sameLanguage = (a: string, b: string) => primaryOf(a) === primaryOf(b);

function offered(report: ContentLanguageReport, refusedSkips: string[]): boolean {
  const t = report.translation;
  if (t?.skipped && refusedSkips.includes(t.skipped)) return false;
  return t?.failed !== "quota";
}

export function reportNotice(report: ContentLanguageReport | undefined, lang: string | null = null): LanguageNotice {
  const none: LanguageNotice = { kind: "none", label: "", tip: "", offerTranslation: false, canShowOriginal: false };
  if (!report) return none;
  const served = lang ?? report.served;
  const wanted = report.requested[0] ?? interfaceTag();
  const foreign = (tip: string): LanguageNotice => ({
    kind: "foreign",
    label: rt("language.content_in", { language: languageName(served) }),
    tip,
    offerTranslation: offered(report, ["not_needed"]),
    canShowOriginal: false,
  });
  switch (report.state) {
    case "as_requested":
    case "not_negotiated":
      if (served && !report.requested.some((r) => sameLanguage(r, served)))
        return foreign(rt("language.object_foreign_tip", { language: languageName(served) }));
      return none;
    case "unknown":
      return { kind: "unstated", label: rt("language.unstated"), tip: rt("language.unstated_tip"), offerTranslation: offered(report, ["unknown_source", "not_needed"]), canShowOriginal: false };
    case "unsupported":
      return foreign(rt("language.service_lacks_tip", { language: languageName(served), wanted: languageName(wanted) }));
    case "fallback":
      return foreign(rt("language.fallback_tip", { language: languageName(served), wanted: languageName(wanted) }));
  }
}

export function objectNotice(object: unknown, report?: ContentLanguageReport): LanguageNotice {
  const stamp = translationStamp(object);
  if (stamp) {
    const from = languageName(stamp.from);
    return {
      kind: "translated",
      label: rt("language.translated_from", { language: from }),
      tip: stamp.by === "client"
        ? rt("language.translated_by_orvane_tip", { language: from, engine: stamp.engine ?? rt("language.unnamed_engine") })
        : rt("language.translated_by_service_tip", { language: from }),
      offerTranslation: false,
      canShowOriginal: stamp.by === "client" && !!stamp.original && Object.keys(stamp.original).length > 0,
    };
  }
  return reportNotice(report, objectLang(object, report) ?? null);
}

const FAILURES: Record<string, string> = { quota: "language.failed.quota", timeout: "language.failed.timeout", no_provider: "language.failed.no_provider" };
const SKIPS: Record<string, string> = {
  mode_never: "language.skipped.never",
  needs_consent: "language.skipped.needs_consent",
  elevated_service: "language.skipped.elevated_service",
  unknown_source: "language.skipped.unknown_source",
};

export function translationStatusText(report: ContentLanguageReport | undefined): string {
  const t = report?.translation;
  if (t?.failed) return rt(FAILURES[t.failed] ?? "language.failed.other");
  if (t?.skipped && SKIPS[t.skipped]) return rt(SKIPS[t.skipped]!);
  return "";
}

export interface TranslationTarget {
  tag: string;
  via: "service" | "machine";
}

export function translationTargets(args: { served?: string; contentLanguages?: readonly string[] }): TranslationTarget[] {
  const out: TranslationTarget[] = [];
  const taken = (tag: string) => (args.served && sameLanguage(tag, args.served)) || out.some((t) => sameLanguage(t.tag, tag));
  for (const tag of args.contentLanguages ?? []) if (!taken(tag)) out.push({ tag, via: "service" });
  for (const tag of ["en", "es"]) if (!taken(tag)) out.push({ tag, via: "machine" });
  return out;
}

type Step = string | number;

/** "$.a.b[2].c" → ["a", "b", 2, "c"]; none when the path does not read. */
function parsePath(path: string): Step[] | undefined {
  if (!path.startsWith("$.")) return undefined;
  const steps: Step[] = [];
  for (const part of path.slice(2).split(".")) {
    const m = /^([A-Za-z_][A-Za-z0-9_-]*)(?:\[(\d+)\])?$/.exec(part);
    if (!m) return undefined;
    steps.push(m[1]!);
    if (m[2] !== undefined) steps.push(Number(m[2]));
  }
  return steps;
}

export function originalText(object: unknown, path: string): string | undefined {
  return translationStamp(object)?.original?.[path];
}

/** A deep copy with the stamped fields' original texts back and `lang` set to the stamp's source. */
export function withOriginalText<T>(object: T): T {
  const stamp = translationStamp(object);
  // JSON data only; a JSON copy also reads through store proxies, which structuredClone refuses.
  const copy = JSON.parse(JSON.stringify(object)) as T;
  if (!stamp?.original || !isObj(copy)) return copy;
  for (const [path, text] of Object.entries(stamp.original)) {
    const steps = parsePath(path);
    if (!steps) continue;
    let parent: unknown = copy;
    for (const step of steps.slice(0, -1)) parent = (parent as Record<Step, unknown> | undefined)?.[step];
    const last = steps[steps.length - 1]!;
    if ((isObj(parent) || Array.isArray(parent)) && typeof (parent as Record<Step, unknown>)[last] === "string") {
      (parent as Record<Step, unknown>)[last] = text;
    }
  }
  (copy as Obj).lang = stamp.from;
  return copy;
}

export interface TranslationRequest {
  serviceId: string;
  from: string;
  to?: string;
  objects: unknown[];
  authorizeElevated?: boolean;
  provider?: string;
}

export interface TranslationResult {
  objects: unknown[];
  translation: { translated: number; candidates: number; cached: number };
  error?: "elevated_service" | "quota_exhausted" | "refused" | "network";
}

export async function requestTranslation(req: TranslationRequest, fetcher: typeof fetch = fetch): Promise<TranslationResult> {
  const zero = { translated: 0, candidates: 0, cached: 0 };
  const body = {
    service_id: req.serviceId,
    from: req.from,
    to: req.to ?? interfaceTag(),
    objects: req.objects.slice(0, TRANSLATE_BATCH_MAX),
    ...(req.authorizeElevated ? { authorize_elevated: true } : {}),
    ...(req.provider ? { provider: req.provider } : {}),
  };
  let response: Response;
  try {
    response = await fetcher(`${GATEWAY_URL}/v1/kivo/translate`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(await gatewaySigHeaders()) },
      body: JSON.stringify(body),
    });
  } catch {
    return { objects: req.objects, translation: zero, error: "network" };
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    answer = undefined;
  }
  if (!response.ok) {
    const code = isObj(answer) ? answer.error : undefined;
    return { objects: req.objects, translation: zero, error: code === "elevated_service" || code === "quota_exhausted" ? code : "refused" };
  }
  const a = isObj(answer) ? answer : {};
  const t = isObj(a.translation) ? a.translation : {};
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    objects: Array.isArray(a.objects) ? a.objects : req.objects,
    translation: { translated: n(t.translated), candidates: n(t.candidates), cached: n(t.cached) },
  };
}

export function fetchUrlInUserLanguage(url: string): Promise<unknown> {
  return invoke("fetch_url", { url, language: interfaceTag() });
}

// What the inspector shows: which kind of source a service is, and objects as capped, readable JSON.
import { DEMO_CATALOGUE } from "../canvas/catalogue";
import type { TextKey } from "../i18n/translate";
import { isObj, type Obj } from "../lib/read";

export type Provenance = "native" | "adapter" | "derived" | "unknown";

export function provenanceOf(serviceId: string): Provenance {
  if (serviceId === "orvane" || serviceId === "webview") return "unknown";
  if (serviceId === "quarn" || serviceId === "quarn-gateway" || serviceId === "web-agentic") return "derived";
  return Object.hasOwn(DEMO_CATALOGUE, serviceId) ? "native" : "adapter";
}

/** When the maker's gateway derived the object: its mark's time (Unix seconds) in ms; else null. */
export function gatewayDerivedAt(data: unknown): number | null {
  if (!isObj(data) || !isObj(data.derived) || data.derived.by !== "gateway") return null;
  const ts = data.derived.ts;
  return typeof ts === "number" && Number.isFinite(ts) ? ts * 1000 : null;
}

/** How long ago, for a badge: under a minute, then whole minutes, hours, days. */
export function ageText(atMs: number, nowMs: number): { key: TextKey; n: number } {
  const seconds = Math.max(0, nowMs - atMs) / 1000;
  if (seconds < 60) return { key: "source.age.just_now", n: 0 };
  if (seconds < 3600) return { key: "source.age.minutes", n: Math.floor(seconds / 60) };
  if (seconds < 86_400) return { key: "source.age.hours", n: Math.floor(seconds / 3600) };
  return { key: "source.age.days", n: Math.floor(seconds / 86_400) };
}

const MAX_LIST = 50;
const MAX_CHARS = 20_000;
const MAX_LINES = 400;

/** Two-space JSON with long lists cut, loops named, and the whole capped; `capped` says whether it was. */
export function inspectJson(value: unknown): { text: string; capped: boolean } {
  const seen = new WeakSet<object>();
  const shape = (v: unknown): unknown => {
    if (typeof v !== "object" || v === null) return v;
    if (seen.has(v)) return "[circular]";
    seen.add(v);
    let out: unknown;
    if (Array.isArray(v)) {
      const kept = v.slice(0, MAX_LIST).map(shape);
      out = v.length > MAX_LIST ? [...kept, `… +${v.length - MAX_LIST}`] : kept;
    } else out = Object.fromEntries(Object.entries(v).map(([k, x]) => [k, shape(x)]));
    seen.delete(v);
    return out;
  };
  let text = JSON.stringify(shape(value), null, 2) ?? "null";
  let capped = false;
  const lines = text.split("\n");
  if (lines.length > MAX_LINES) {
    text = lines.slice(0, MAX_LINES).join("\n");
    capped = true;
  }
  if (text.length > MAX_CHARS) {
    text = text.slice(0, MAX_CHARS);
    capped = true;
  }
  return { text, capped };
}

const BASE = ["kivo_type", "id", "ts", "label"];

/** The object split the way the inspector shows it: base fields, the service's payload, extensions. */
export function splitObject(data: unknown, itemId: string, receivedAt: number) {
  const d = isObj(data) ? data : { value: data };
  const label = [d.label, d.title, d.name, d.subject].find((v) => typeof v === "string") ?? null;
  return {
    base: { kivo_type: d.kivo_type ?? null, id: d.id ?? itemId, ts: d.ts ?? receivedAt, label },
    payload: Object.fromEntries(Object.entries(d).filter(([k]) => !BASE.includes(k) && k !== "ext")),
    ext: d.ext,
  };
}

export type JsonTokenKind = "key" | "key-highlight" | "string" | "literal" | "plain";

const JSON_TOKEN = /("(?:\\.|[^"\\])*")(\s*:)?|\b(?:true|false|null)\b|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g;

/** Pretty JSON cut into coloured runs: keys (the highlighted ones apart), texts, and numbers, booleans and null. */
export function jsonTokens(json: string, highlighted: ReadonlySet<string> = new Set()): { text: string; kind: JsonTokenKind }[] {
  const out: { text: string; kind: JsonTokenKind }[] = [];
  let last = 0;
  for (const m of json.matchAll(JSON_TOKEN)) {
    if (m.index > last) out.push({ text: json.slice(last, m.index), kind: "plain" });
    if (m[1] !== undefined && m[2] !== undefined) {
      let name: unknown;
      try {
        name = JSON.parse(m[1]);
      } catch {
        name = undefined;
      }
      out.push({ text: m[1], kind: typeof name === "string" && highlighted.has(name) ? "key-highlight" : "key" });
      out.push({ text: m[2], kind: "plain" });
    } else out.push({ text: m[0], kind: m[1] !== undefined ? "string" : "literal" });
    last = m.index + m[0].length;
  }
  if (last < json.length) out.push({ text: json.slice(last), kind: "plain" });
  return out;
}

/** The theme a service declared for its panels, from its rendering hints. */
export function declaredTheme(panel: { declaredHints?: unknown; hints?: unknown }): unknown {
  const rendering = isObj(panel.declaredHints) && isObj(panel.declaredHints.rendering) ? panel.declaredHints.rendering : undefined;
  return rendering?.theme ?? (panel.hints as Obj | undefined)?.theme;
}

// What the performance view derives from a page load: hints, trends against earlier loads of the
// same page and the change between two loads.
import { t } from "../i18n/translate";
import { formatBytes, formatMs } from "./format";
import type { HistoryEntry, PerfRecord } from "./types";

export type HintLevel = "poor" | "warn" | "info";
export interface Hint {
  level: HintLevel;
  key: string;
  params: Record<string, string | number>;
}

const LEVEL_ORDER: Record<HintLevel, number> = { poor: 0, warn: 1, info: 2 };
const HEAVY_PAGE_BYTES = 2_000_000;
const MANY_RESOURCES = 100;

const levelOf = (rating: string | undefined): HintLevel | undefined =>
  rating === "poor" ? "poor" : rating === "needs-improvement" ? "warn" : undefined;

/** "image", "video" or the tag of the LCP element ("img https://…" names an image). */
export function lcpElementKind(element: string): { kind: "image" | "video" | "tag"; tag: string } {
  const tag = element.split(" ")[0]!.toLowerCase();
  if (tag === "img" || tag === "image" || tag === "svg") return { kind: "image", tag };
  if (tag === "video") return { kind: "video", tag };
  return { kind: "tag", tag };
}

export function perfHints(r: PerfRecord): Hint[] {
  const hints: Hint[] = [];
  const add = (level: HintLevel | undefined, key: string, params: Record<string, string | number>) => {
    if (level) hints.push({ level, key, params });
  };
  const v = r.vitals;
  if (v.lcp?.status === "measured" && v.lcp.value !== undefined) {
    const value = formatMs(v.lcp.value);
    if (r.lcpElement) {
      const { kind, tag } = lcpElementKind(r.lcpElement);
      add(levelOf(v.lcp.rating), "devtools.perf.hint.lcp", { value, element: t(`devtools.perf.element.${kind}`, { tag }) });
    } else {
      add(levelOf(v.lcp.rating), "devtools.perf.hint.lcp_plain", { value });
    }
  }
  if (v.ttfb?.status === "measured" && v.ttfb.value !== undefined) add(levelOf(v.ttfb.rating), "devtools.perf.hint.ttfb", { value: formatMs(v.ttfb.value) });
  if (v.fcp?.status === "measured" && v.fcp.value !== undefined) {
    const gap = v.fcp.value - (v.ttfb?.value ?? 0);
    if (gap > 1000) add(levelOf(v.fcp.rating), "devtools.perf.hint.fcp", { value: formatMs(gap) });
  }
  if (v.inp?.status === "measured" && v.inp.value !== undefined) add(levelOf(v.inp.rating), "devtools.perf.hint.inp", { value: formatMs(v.inp.value) });
  if (v.cls?.status === "measured" && v.cls.value !== undefined) add(levelOf(v.cls.rating), "devtools.perf.hint.cls", { value: v.cls.value.toFixed(3) });
  const blocking = r.longTasks?.blockingMs ?? 0;
  if (blocking >= 300) add(blocking >= 600 ? "poor" : "warn", "devtools.perf.hint.long_tasks", { value: formatMs(blocking) });
  const redirect = Number(r.navigation?.redirectMs ?? 0);
  if (redirect >= 100) add("warn", "devtools.perf.hint.redirect", { value: formatMs(redirect) });
  const res = r.resources;
  const bytes = (res?.transferBytes ?? 0) + Number(r.navigation?.transferBytes ?? 0);
  if (bytes >= HEAVY_PAGE_BYTES) {
    const heaviest = [...(res?.byType ?? [])].sort((a, b) => b.transferBytes - a.transferBytes)[0];
    add("warn", "devtools.perf.hint.weight", { value: formatBytes(bytes), type: heaviest?.initiatorType ?? "?" });
  }
  if ((res?.count ?? 0) > MANY_RESOURCES) add("info", "devtools.perf.hint.many", { n: res!.count });
  if ((res?.restricted ?? 0) > 0) add("info", "devtools.perf.hint.restricted", { n: res!.restricted! });
  return hints.map((h, i) => [h, i] as const).sort(([a, i], [b, j]) => LEVEL_ORDER[a.level] - LEVEL_ORDER[b.level] || i - j).map(([h]) => h);
}

/** Something was measured, the load is done and no hint warns. */
export function allGreen(r: PerfRecord, hints: Hint[]): boolean {
  if (r.phase === "loading") return false;
  const measured = Object.values(r.vitals).some((v) => v?.status === "measured");
  return measured && hints.every((h) => h.level === "info");
}

export function median(values: number[]): number | undefined {
  if (values.length === 0) return undefined;
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1]! + s[mid]!) / 2;
}

export type Change = { dir: "same" } | { dir: "faster" | "slower"; pct: number };

/** Same when the difference is under max(50 ms, 10% of the base), else faster or slower by a percentage of the base. */
export function compare(value: number, base: number, floor = 50): Change {
  const diff = value - base;
  if (Math.abs(diff) < Math.max(floor, 0.1 * Math.abs(base))) return { dir: "same" };
  return { dir: diff < 0 ? "faster" : "slower", pct: base === 0 ? 100 : Math.round((Math.abs(diff) / Math.abs(base)) * 100) };
}

export type TrendMetric = "LCP" | "FCP" | "load";
const metricOf = (h: HistoryEntry, m: TrendMetric) => (m === "load" ? h.loadMs : m === "LCP" ? h.vitals.lcp?.value : h.vitals.fcp?.value);

/** LCP, FCP and load of the shown load against the median of the five loads of the page before it. */
export function trends(shown: HistoryEntry, history: HistoryEntry[]): { metric: TrendMetric; change: Change }[] {
  const older = history.filter((h) => h.ts < shown.ts || (h.ts === shown.ts && h.seq < shown.seq))
    .sort((a, b) => b.ts - a.ts).slice(0, 5);
  const out: { metric: TrendMetric; change: Change }[] = [];
  for (const metric of ["LCP", "FCP", "load"] as TrendMetric[]) {
    const value = metricOf(shown, metric);
    const base = median(older.map((h) => metricOf(h, metric)).filter((v): v is number => v !== undefined));
    if (value !== undefined && base !== undefined) out.push({ metric, change: compare(value, base) });
  }
  return out;
}

/** A history entry made from a record of this tab, for comparing it like the page's other loads. */
export function entryOf(tabId: string, r: PerfRecord): HistoryEntry {
  return {
    tabId, navId: r.navId, seq: r.seq, url: r.url, ts: r.ts, phase: r.phase, vitals: r.vitals,
    loadMs: typeof r.navigation?.loadMs === "number" ? r.navigation.loadMs : undefined,
    transferBytes: Number(r.navigation?.transferBytes ?? 0) + (r.resources?.transferBytes ?? 0),
  };
}

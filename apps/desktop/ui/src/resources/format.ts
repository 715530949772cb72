// How the resources overlay and a browser panel's resource chip write memory and processor figures,
// and the names they give the program's webviews.

import { t } from "../i18n/translate";
import { isObj } from "../lib/read";
import { panels } from "../panels/panels";

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export const HEAVY_PROCESS_BYTES = 750 * MIB;

export function formatMemory(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < KIB) return `${Math.round(bytes)} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  if (bytes < GIB) return `${Math.round(bytes / MIB)} MB`;
  const gib = bytes / GIB;
  return `${gib < 10 ? gib.toFixed(1) : Math.round(gib)} GB`;
}

export function formatCpu(percent: unknown): string {
  if (typeof percent !== "number" || !Number.isFinite(percent)) return "—";
  return `${percent < 10 ? percent.toFixed(1) : Math.round(percent)} %`;
}

export interface ProcessRow {
  pid: number;
  kind: string;
  name?: string;
  footprintBytes?: number;
  cpuPercent?: number;
  webviews: string[];
}

/** By memory (largest first, then by process id) or by processor use (missing counts as −1, then by memory). */
export function sortProcesses(rows: readonly ProcessRow[], by: "memory" | "cpu"): ProcessRow[] {
  const mem = (r: ProcessRow) => r.footprintBytes ?? -1;
  const cpu = (r: ProcessRow) => r.cpuPercent ?? -1;
  return [...rows].sort((a, b) => (by === "cpu" ? cpu(b) - cpu(a) || mem(b) - mem(a) : mem(b) - mem(a) || a.pid - b.pid));
}

export const HEAVY_TAB_BYTES = 500 * MIB;

export interface TabChip {
  /** False on a platform that cannot be measured. */
  visible: boolean;
  /** Whether a measurement of this tab has arrived. */
  measured: boolean;
  memory: string;
  cpu: string;
  heavy: boolean;
  /** The other tabs sharing the tab's process, by name. */
  sharedWith: string[];
}

const record = (v: unknown): Record<string, unknown> | undefined => (isObj(v) ? v : undefined);

/** What a panel's resource chip shows for its tab, found by id or by its webview label. */
export function tabChip(snapshot: unknown, tabId: string, nameOf: (label: string) => string): TabChip {
  const s = record(snapshot);
  const tabs = Array.isArray(s?.tabs) ? s.tabs.map(record).filter((t) => t !== undefined) : [];
  const tab = tabs.find((t) => t.tabId === tabId || t.label === `orvane-tab-${tabId}`);
  const bytes = typeof tab?.footprintBytes === "number" ? tab.footprintBytes : undefined;
  const shared = Array.isArray(tab?.sharedWith) ? tab.sharedWith.filter((l): l is string => typeof l === "string") : [];
  return {
    visible: s?.platformSupported !== false,
    measured: tab !== undefined,
    memory: tab ? formatMemory(bytes) : "…",
    cpu: formatCpu(tab?.cpuPercent),
    heavy: bytes !== undefined && bytes >= HEAVY_TAB_BYTES,
    sharedWith: shared.map(nameOf),
  };
}

/** A webview's name: the main window's, or the title of the panel whose tab it shows. */
export function webviewName(label: string): string {
  if (label === "main") return t("resources.label.main");
  const tabId = label.startsWith("orvane-tab-") ? label.slice("orvane-tab-".length) : label;
  return panels().find((p) => p.id === tabId)?.title ?? tabId;
}

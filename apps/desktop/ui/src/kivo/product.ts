// The product's own pages: the reading of their extension fields and the section layout's rules.
import { isObj, type Obj } from "../lib/read";

/** The item's product extension (`ext`.`orvane`), or an empty object. */
export function productExt(data: unknown): Obj {
  const ext = isObj(data) && isObj(data.ext) ? data.ext.orvane : undefined;
  return isObj(ext) ? ext : {};
}

export const SECTION_ORDER = ["overview", "how_it_works", "features", "protocol", "downloads"] as const;

export interface SectionGroup<T> {
  section: string | null;
  items: T[];
}

const sectionOf = (data: unknown) => {
  const s = productExt(data).section;
  return typeof s === "string" && s.trim() !== "" ? s : null;
};

export const hasSections = (items: readonly { data: unknown }[]) => items.some((i) => sectionOf(i.data) !== null);

/** Groups by section: known sections first in their order, then others as they appear, unsectioned last. */
export function groupSections<T extends { data: unknown }>(items: readonly T[]): SectionGroup<T>[] {
  const groups = new Map<string | null, { item: T; at: number }[]>();
  items.forEach((item, at) => {
    const key = sectionOf(item.data);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key)!.push({ item, at });
  });
  const order = (e: { item: T }) => {
    const o = productExt(e.item.data).order;
    return typeof o === "number" && Number.isFinite(o) ? o : Infinity;
  };
  const named = [...groups.keys()].filter((k): k is string => k !== null);
  const keys: (string | null)[] = [
    ...SECTION_ORDER.filter((k) => groups.has(k)),
    ...named.filter((k) => !(SECTION_ORDER as readonly string[]).includes(k)),
    ...(groups.has(null) ? [null] : []),
  ];
  return keys.map((section) => ({
    section,
    items: groups.get(section)!.sort((a, b) => order(a) - order(b) || a.at - b.at).map((e) => e.item),
  }));
}

/** Columns of a grid: the first threshold the width reaches, else one. */
export function columnsFor(width: number, thresholds: readonly [number, number][]): number {
  return thresholds.find(([min]) => width >= min)?.[1] ?? 1;
}

/** The hero's subtitle: what follows the entity in its label after a separator, else the label. */
export function heroSubtitle(label: string, entity: string): string {
  if (entity && label.startsWith(entity)) {
    const rest = /^\s*[:·—–|-]\s*(.+)$/.exec(label.slice(entity.length));
    if (rest) return rest[1]!.trim();
  }
  return label;
}

const COMMAND = /^(?:\.\/|(?:sudo|chmod|chown|xattr|dpkg|apt|open|curl|wget|sh|bash)(?:\s|$))/;
export const looksLikeCommand = (hint: string) => COMMAND.test(hint.trim());

export const stripArrows = (label: string) => label.replace(/[\s→»›>]+$/u, "").trim();

/** The asset's address: the manifest's base without trailing "/" and the path without leading "/". */
export function assetAddress(baseUrl: string, path: string): string {
  return `${baseUrl.replace(/\/+$/, "")}/${path.replace(/^\/+/, "")}`;
}

/** The first ten characters of a date text when they form a date. */
export function shortDate(text: unknown): string | undefined {
  if (typeof text !== "string") return undefined;
  const head = text.slice(0, 10);
  return /^\d{4}-\d{2}-\d{2}$/.test(head) ? head : undefined;
}

export type MarkupBlock = { kind: "paragraph"; text: string } | { kind: "list"; items: string[] };

/** A content section's small markup: blank lines split blocks, "- " and "* " lines form lists. */
export function readMarkup(body: string): MarkupBlock[] {
  const blocks: MarkupBlock[] = [];
  let paragraph: string[] = [];
  let list: string[] | null = null;
  const flush = () => {
    if (paragraph.length) blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
    if (list) blocks.push({ kind: "list", items: list });
    paragraph = [];
    list = null;
  };
  for (const raw of body.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    if (line === "") {
      flush();
      continue;
    }
    const item = /^[-*]\s+(.*)$/.exec(line);
    if (item) {
      if (paragraph.length) {
        blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
        paragraph = [];
      }
      (list ??= []).push(item[1]!);
    } else {
      if (list) {
        blocks.push({ kind: "list", items: list });
        list = null;
      }
      paragraph.push(line);
    }
  }
  flush();
  return blocks;
}

export type InlineSpan = { kind: "text" | "code" | "strong"; text: string };

/** `code` and **strong** spans inside a block's text; unmatched marks stay as written. */
export function inlineSpans(text: string): InlineSpan[] {
  const spans: InlineSpan[] = [];
  const pattern = /`([^`]+)`|\*\*([^*]+)\*\*/g;
  let last = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index! > last) spans.push({ kind: "text", text: text.slice(last, m.index) });
    spans.push(m[1] !== undefined ? { kind: "code", text: m[1] } : { kind: "strong", text: m[2]! });
    last = m.index! + m[0].length;
  }
  if (last < text.length) spans.push({ kind: "text", text: text.slice(last) });
  return spans;
}

export type Platform = "android" | "ios" | "macos" | "windows" | "linux";

/** The user's system from the browser's user agent and platform text, tested in this order. */
export function detectPlatform(userAgent = globalThis.navigator?.userAgent ?? "", platform = globalThis.navigator?.platform ?? ""): Platform | undefined {
  const text = `${userAgent} ${platform}`;
  if (/Android/i.test(text)) return "android";
  if (/iPhone|iPad|iPod/i.test(text)) return "ios";
  if (/Mac/i.test(text)) return "macos";
  if (/Win/i.test(text)) return "windows";
  if (/Linux|X11/i.test(text)) return "linux";
  return undefined;
}

/** Copies text to the clipboard; false on any failure. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Panels that hold the product's own pages as read from the maker's site. Only these may offer an
// install command for copying: a service's page must not hand the user a command to paste.
const makerPanels = new Set<string>();
export const PRODUCT_SERVICE_ID = "orvane";

export function markMakerPagePanel(panelId: string): void {
  makerPanels.add(panelId);
}

export function isProductOwnService(panel: { id: string; serviceId: string }): boolean {
  return panel.serviceId === PRODUCT_SERVICE_ID && makerPanels.has(panel.id);
}

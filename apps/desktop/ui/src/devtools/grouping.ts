// Rows of the network and console lists grouped by navigation: a row per navigation, its items
// under it, and runs of navigations without items folded into one gap row.
import type { NavMark } from "./types";

export type NavRow<T> =
  | { type: "nav"; nav: NavMark }
  | { type: "gap"; count: number; navs: NavMark[] }
  | { type: "item"; item: T };

/**
 * Items (in list order) under their navigations (by sequence). Items of navigations without a mark
 * come first, unheaded. With `latestOnly`, only the newest navigation's items are kept.
 */
export function groupByNavigation<T extends { navId: number }>(items: T[], navs: NavMark[], latestOnly = false): NavRow<T>[] {
  const ordered = withoutRepeatedLoads([...navs].sort((a, b) => a.seq - b.seq), items);
  if (latestOnly && ordered.length > 0) {
    const latest = ordered[ordered.length - 1]!;
    return [{ type: "nav", nav: latest }, ...items.filter((i) => i.navId === latest.navId).map((item) => ({ type: "item" as const, item }))];
  }
  const known = new Set(ordered.map((n) => n.navId));
  const byNav = new Map<number, T[]>();
  const rows: NavRow<T>[] = [];
  for (const item of items) {
    if (!known.has(item.navId)) {
      rows.push({ type: "item", item });
      continue;
    }
    const list = byNav.get(item.navId);
    if (list) list.push(item);
    else byNav.set(item.navId, [item]);
  }
  let empty: NavMark[] = [];
  const flush = () => {
    if (empty.length >= 2) rows.push({ type: "gap", count: empty.length, navs: empty });
    else if (empty.length === 1) rows.push({ type: "nav", nav: empty[0]! });
    empty = [];
  };
  for (const nav of ordered) {
    const list = byNav.get(nav.navId);
    if (!list) {
      empty.push(nav);
      continue;
    }
    flush();
    rows.push({ type: "nav", nav }, ...list.map((item) => ({ type: "item" as const, item })));
  }
  flush();
  return rows;
}

/**
 * One load can be marked twice: once when the drawer first looks at a page already shown, again when
 * the page's own mark arrives. Of two loads of the same address in a row, one without items goes.
 */
function withoutRepeatedLoads<T extends { navId: number }>(ordered: NavMark[], items: T[]): NavMark[] {
  const used = new Set(items.map((i) => i.navId));
  const out: NavMark[] = [];
  for (const nav of ordered) {
    const prev = out[out.length - 1];
    if (!prev || prev.kind !== "load" || nav.kind !== "load" || prev.url !== nav.url || (used.has(prev.navId) && used.has(nav.navId))) {
      out.push(nav);
    } else if (!used.has(nav.navId)) {
      continue;
    } else {
      out[out.length - 1] = nav;
    }
  }
  return out;
}

/** The navigations from the one of the first item on: a capped list keeps the row above its first item. */
export function navsFrom<T extends { navId: number }>(items: T[], navs: NavMark[]): NavMark[] {
  const first = items[0];
  const start = first ? navs.find((n) => n.navId === first.navId) : undefined;
  return start ? navs.filter((n) => n.seq >= start.seq) : navs;
}

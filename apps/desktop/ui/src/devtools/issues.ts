// Issues built in the drawer from the recorded requests and console entries, and the console's
// folding of repeated messages.
import { pathOf, reasonPhrase } from "./format";
import type { ConsoleEntry, FeedRequest, Issue } from "./store";

export const failedRequest = (r: FeedRequest) => !!r.failed || (r.status ?? 0) >= 400;

/** Issues built from the recorded requests and console errors, when the Error Inbox is not in use. */
export function localIssues(requests: FeedRequest[], entries: ConsoleEntry[]): Issue[] {
  const groups = new Map<string, Issue>();
  const add = (key: string, issue: Issue) => {
    const old = groups.get(key);
    if (old) {
      old.count += 1;
      old.lastTs = Math.max(old.lastTs, issue.lastTs);
    } else {
      groups.set(key, issue);
    }
  };
  for (const r of requests) {
    if (r.pending || !failedRequest(r)) continue;
    const api = r.kind === "fetch" || r.kind === "xhr";
    const kind = r.failed ? (api ? "network" : "resource") : api ? "http" : "resource";
    const path = pathOf(r.url).split("?")[0];
    const message = r.failed
      ? `${r.method.toUpperCase()} ${path} failed: ${r.failed}`
      : `${r.method.toUpperCase()} ${path} → ${r.status} ${reasonPhrase(r.status ?? 0, r.statusText)}`.trim();
    add(`${kind}|${r.method.toUpperCase()}|${path}|${r.status ?? ""}`,
      { id: `local:req:${r.id}`, seq: r.seq, kind, message, count: 1, lastTs: r.startTs });
  }
  for (const e of entries) {
    if (e.level !== "error") continue;
    add(`console|${e.text}|${e.source?.url ?? ""}|${e.source?.line ?? ""}`,
      { id: `local:con:${e.seq}`, seq: e.seq, kind: "console", message: e.text, count: e.count || 1, lastTs: e.ts, pageUrl: e.pageUrl });
  }
  return [...groups.values()].sort((a, b) => b.lastTs - a.lastTs);
}

/** Console rows with consecutive identical messages folded into one with a count. */
export function foldConsole(entries: ConsoleEntry[]): (ConsoleEntry & { folded: number })[] {
  const rows: (ConsoleEntry & { folded: number })[] = [];
  for (const e of entries) {
    const last = rows[rows.length - 1];
    if (last && last.level === e.level && last.text === e.text && last.navId === e.navId &&
        last.source?.url === e.source?.url && last.source?.line === e.source?.line) {
      last.folded += e.count || 1;
    } else {
      rows.push({ ...e, folded: e.count || 1 });
    }
  }
  return rows;
}

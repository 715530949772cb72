// Issues built in the drawer from the recorded requests and console entries, their titles and
// families, and the console's folding of repeated messages.
import { t } from "../i18n/translate";
import { formatMs, pathOf, reasonPhrase } from "./format";
import type { ConsoleEntry, FeedRequest, Issue, NavMark, PageAction } from "./types";

export const DEFAULT_SLOW_MS = 1500;
const ACTION_WINDOW_MS = 5000;

export const isApi = (r: { kind: string }) => r.kind === "fetch" || r.kind === "xhr";
/**
 * A stylesheet or image the page reported as not loaded: the core marks it failed, but an engine
 * without response statuses in resource timing leaves its status unknown.
 */
export const resourceLoadError = (r: FeedRequest) => !r.pending && !isApi(r) && !!r.failed && r.status === undefined;
export const failedRequest = (r: FeedRequest) => !!r.failed || (r.status ?? 0) >= 400;

export type IssueFilter = "all" | "console" | "api" | "network" | "slow";
export const ISSUE_FILTERS: IssueFilter[] = ["all", "console", "api", "network", "slow"];
const FAMILIES: Record<string, IssueFilter> = {
  console: "console", exception: "console", rejection: "console", http: "api", network: "network", resource: "network", slow: "slow",
};
export const familyOf = (kind: string): IssueFilter => FAMILIES[kind] ?? "console";
export const inFilter = (issue: Issue, filter: IssueFilter) => filter === "all" || familyOf(issue.kind) === filter;

/** The local kind of a finished request, or undefined when it is no issue. */
function requestKind(r: FeedRequest, slowMs: number): string | undefined {
  if (r.pending) return undefined;
  const api = isApi(r);
  if (r.failed) return api ? "network" : "resource";
  if ((r.status ?? 0) >= 400) return api ? "http" : "resource";
  if (api && (r.durationMs ?? 0) >= slowMs) return "slow";
  return undefined;
}

const hostPath = (url: string) => {
  try {
    const u = new URL(url);
    return u.host + u.pathname;
  } catch {
    return url;
  }
};

/** The user action closest before `ts` (at most 5 s earlier) in the same navigation. */
function closestAction(requests: FeedRequest[], navId: number, ts: number): PageAction | undefined {
  let best: PageAction | undefined;
  for (const r of requests) {
    const at = r.action?.ts;
    if (!r.action || at === undefined || r.navId !== navId || at > ts || ts - at > ACTION_WINDOW_MS) continue;
    if (!best || at > (best.ts ?? 0)) best = r.action;
  }
  return best;
}

/** Issues built from the recorded requests and console errors, when the Error Inbox is not in use. */
export function localIssues(requests: FeedRequest[], entries: ConsoleEntry[], slowMs = DEFAULT_SLOW_MS, navs: NavMark[] = []): Issue[] {
  const pageOf = new Map(navs.map((n) => [n.navId, n.url]));
  const groups = new Map<string, Issue>();
  const add = (key: string, issue: Issue) => {
    const old = groups.get(key);
    if (old) {
      old.count += issue.count;
      old.firstTs = Math.min(old.firstTs ?? issue.lastTs, issue.firstTs ?? issue.lastTs);
      if (issue.lastTs >= old.lastTs) Object.assign(old, { lastTs: issue.lastTs, seq: issue.seq, request: issue.request ?? old.request });
    } else {
      groups.set(key, issue);
    }
  };
  for (const r of requests) {
    const kind = requestKind(r, slowMs);
    if (!kind) continue;
    const method = r.method.toUpperCase();
    const path = pathOf(r.url).split("?")[0];
    const message = kind === "slow"
      ? `${method} ${path} took ${Math.round(r.durationMs ?? 0)} ms`
      : r.failed
        ? `${method} ${path} failed: ${r.failed}`
        : `${method} ${path} → ${r.status} ${reasonPhrase(r.status ?? 0, r.statusText)}`.trim();
    add(`${kind}|${method}|${hostPath(r.url)}|${r.status ?? ""}`, {
      id: `local:req:${r.id}`, seq: r.seq, kind, message, count: 1, firstTs: r.startTs, lastTs: r.startTs,
      pageUrl: pageOf.get(r.navId),
      request: {
        method, url: r.url, status: r.status, durationMs: r.durationMs, requestHeaders: r.requestHeaders,
        responseHeaders: r.responseHeaders, responseBodyPreview: r.responseBodyPreview, serverTiming: r.serverTiming,
      },
      action: r.action,
    });
  }
  for (const e of entries) {
    if (e.level !== "error") continue;
    add(`console|${e.text}|${e.source?.url ?? ""}|${e.source?.line ?? ""}`, {
      id: `local:con:${e.seq}`, seq: e.seq, kind: "console", message: e.text, count: e.count || 1, firstTs: e.ts, lastTs: e.ts,
      pageUrl: e.pageUrl, source: e.source, stack: e.stack, action: closestAction(requests, e.navId, e.ts),
    });
  }
  return [...groups.values()].sort((a, b) => b.lastTs - a.lastTs);
}

/** A card's and a report's title: the request line for HTTP errors and slow calls, else the message's first line. */
export function issueTitle(issue: Issue): string {
  const r = issue.request;
  if (r && (issue.kind === "http" || issue.kind === "slow")) {
    const head = `${r.method.toUpperCase()} ${pathOf(r.url)}`;
    if (issue.kind === "http" && r.status !== undefined) return `${head} → ${r.status}`;
    if (issue.kind === "slow" && r.durationMs !== undefined) return `${head} · ${formatMs(r.durationMs)}`;
  }
  const line = issue.message.split("\n").find((l) => l.trim() !== "") ?? "";
  return line.slice(0, 300) || t(`errors.kind.${issue.kind}`);
}

/** "just now" under 10 s, then seconds, minutes, hours and days ago. */
export function relativeTime(ts: number, now = Date.now()): string {
  const s = Math.max(0, Math.floor((now - ts) / 1000));
  if (s < 10) return t("errors.time.now");
  if (s < 60) return t("errors.time.seconds", { n: s });
  if (s < 3600) return t("errors.time.minutes", { n: Math.floor(s / 60) });
  if (s < 86400) return t("errors.time.hours", { n: Math.floor(s / 3600) });
  return t("errors.time.days", { n: Math.floor(s / 86400) });
}

const SENSITIVE = new Set(["authorization", "proxy-authorization", "cookie", "set-cookie"]);
export const isSensitiveHeader = (name: string) => SENSITIVE.has(name.toLowerCase());

/** Consecutive identical messages folded into one with a count. */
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

// Markdown reports of what the drawer shows, for pasting into an AI or sending to the in-app chat:
// issues, one request, one console message, one page load and the whole tab. When coding agents
// may read the tab, a report ends with the MCP tool calls that fetch the same data.
import { t } from "../i18n/translate";
import { formatBytes, formatMs, pathOf, reasonPhrase } from "./format";
import { failedRequest, isApi, isSensitiveHeader, issueTitle, resourceLoadError } from "./issues";
import type { ConsoleEntry, FeedRequest, HistoryEntry, Issue, NavMark, PerfRecord, VitalName } from "./types";

const MESSAGE_MAX = 2000;
const BODY_MAX = 2000;
const REQUEST_BODY_MAX = 1000;
const ISSUE_STACK_LINES = 40;
const CONSOLE_STACK_LINES = 30;
const REQUEST_HEADERS_MAX = 20;
const MCP_DETAILS_MAX = 5;

/** A fenced block; four backticks when the text holds three. */
export function fence(text: string, lang = ""): string {
  const mark = text.includes("```") ? "````" : "```";
  return `${mark}${lang}\n${text}\n${mark}`;
}

/** The text cut to `max` characters with a note that it was. */
export function cut(text: string, max: number): string {
  return text.length <= max ? text : `${text.slice(0, max)}\n… (${t("errors.report.truncated")})`;
}

const when = (ts: number | undefined) => (ts === undefined ? "" : new Date(ts).toISOString());

function stackLines(stack: string, max: number): string {
  const lines = stack.split("\n");
  if (lines.length <= max) return stack;
  return [...lines.slice(0, max), `… (${t("errors.report.more_lines", { n: lines.length - max })})`].join("\n");
}

function headerLines(title: string, headers: [string, string][] | undefined, max = Infinity): string[] {
  const kept = (headers ?? []).filter(([name]) => !isSensitiveHeader(name)).slice(0, max);
  return kept.length === 0 ? [] : [`- ${title}:`, ...kept.map(([n, v]) => `  - ${n}: ${v}`)];
}

/** A JSON preview pretty-printed, anything else as it is. */
export function prettyBody(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

const mcpCall = (tool: string, args: Record<string, unknown>) => `- \`${tool}(${JSON.stringify(args)})\``;

function mcpSection(calls: string[]): string {
  return calls.length === 0 ? "" : `\n\n## ${t("devtools.report.mcp")}\n\n${calls.join("\n")}`;
}

/** How an agent fetches one request: by id (fetch/XHR), by sequence (other finished ones), else by URL and method. */
function requestCall(tabId: string, r: FeedRequest): string {
  const extra = { verbose: true, includeBodies: true };
  if (isApi(r) && r.id) return mcpCall("network_requests", { tabId, id: r.id, ...extra });
  if (!r.pending && r.seq > 0) return mcpCall("network_requests", { tabId, seq: r.seq, ...extra });
  return mcpCall("network_requests", { tabId, urlContains: pathOf(r.url), method: r.method.toUpperCase(), ...extra });
}

// ---- Issues -------------------------------------------------------------------------------------

export function issueReport(issue: Issue): string {
  const out = [`### ${t(`errors.kind.${issue.kind}`)}: ${issueTitle(issue)}`, "", fence(cut(issue.message, MESSAGE_MAX)), ""];
  if (issue.pageUrl) out.push(`- ${t("errors.report.page")}: ${issue.pageUrl}`);
  out.push(`- ${t("errors.report.occurrences", { count: issue.count, first: when(issue.firstTs ?? issue.lastTs), last: when(issue.lastTs) })}`);
  if (issue.action) {
    out.push(`- ${t("errors.report.action")}: ${issue.action.kind} "${issue.action.label}"${issue.action.role ? ` (${issue.action.role})` : ""}`);
  }
  const r = issue.request;
  if (r) {
    const status = r.status !== undefined ? ` → ${r.status}` : "";
    const duration = r.durationMs !== undefined ? ` · ${formatMs(r.durationMs)}` : "";
    out.push(`- ${t("errors.report.request")}: ${r.method.toUpperCase()} ${r.url}${status}${duration}`);
    if (r.serverTiming && r.serverTiming.length > 0) {
      const parts = r.serverTiming.map((s) => `${s.name}${s.dur !== undefined ? `;dur=${s.dur}` : ""}${s.desc ? `;desc="${s.desc}"` : ""}`);
      out.push(`- Server-Timing: ${parts.join(", ")}`);
    }
    out.push(...headerLines(t("errors.report.request_headers"), r.requestHeaders));
    out.push(...headerLines(t("errors.report.response_headers"), r.responseHeaders));
    if (r.responseBodyPreview) out.push("", `${t("errors.report.response_body")}:`, "", fence(cut(prettyBody(r.responseBodyPreview), BODY_MAX)));
  }
  const src = issue.source;
  if (src?.resolved?.snippet) {
    const start = src.resolved.snippetStart ?? src.resolved.line;
    const numbered = src.resolved.snippet.split("\n")
      .map((line, i) => `${start + i === src.resolved!.line ? ">" : " "} ${String(start + i).padStart(4)} | ${line}`).join("\n");
    out.push("", `${t("errors.report.source")}: ${src.resolved.file}:${src.resolved.line}:${src.resolved.col} (${src.url}:${src.line}:${src.col})`, "", fence(numbered));
  } else if (src) {
    out.push(`- ${t("errors.report.source")}: ${src.resolved ? `${src.resolved.file}:${src.resolved.line}:${src.resolved.col}` : `${src.url}:${src.line}:${src.col}`}`);
  }
  if (issue.stack) out.push("", `${t("errors.report.stack")}:`, "", fence(stackLines(issue.stack, ISSUE_STACK_LINES)));
  return out.join("\n");
}

/** One issue's report, or several under "## {n} errors" separated by rules. */
export function issuesReport(issues: Issue[]): string {
  if (issues.length === 1) return issueReport(issues[0]!);
  return [`## ${t("errors.report.count", { n: issues.length })}`, ...issues.map(issueReport)].join("\n\n---\n\n");
}

/** The tool calls for inbox issues (local ones are never offered), at most five details. */
function issueCalls(tabId: string, issues: Issue[]): string[] {
  const inbox = issues.filter((i) => !i.id.startsWith("local:"));
  if (inbox.length === 0) return [];
  return [...inbox.slice(0, MCP_DETAILS_MAX).map((i) => mcpCall("error_detail", { tabId, id: i.id })), mcpCall("errors", { tabId })];
}

/** The question and report that "Ask AI" sends for issues. */
export function askIssues(issues: Issue[], tabId: string, agents: boolean): string {
  const what = issues.length === 1 ? issueTitle(issues[0]!) : t("errors.report.this_page", { n: issues.length });
  return `${t("errors.report.ask", { what })}\n\n${issuesReport(issues)}${agents ? mcpSection(issueCalls(tabId, issues)) : ""}`;
}

export const copyIssues = (issues: Issue[], tabId: string, agents: boolean) =>
  `${issuesReport(issues)}${agents ? mcpSection(issueCalls(tabId, issues)) : ""}`;

// ---- One request ----------------------------------------------------------------------------------

const requestLine = (r: FeedRequest) => {
  const status = r.pending ? t("devtools.network.pending") : resourceLoadError(r) ? t("devtools.network.load_error")
    : r.failed ? `${t("devtools.network.failed")} ${r.failed}` : `${r.status ?? ""} ${reasonPhrase(r.status ?? 0, r.statusText)}`.trim();
  return `${r.method.toUpperCase()} ${r.url} → ${status}${r.durationMs !== undefined ? ` · ${formatMs(r.durationMs)}` : ""}`;
};

export function requestReport(r: FeedRequest, slowMs: number, tabId: string, agents: boolean): string {
  const what = `${r.method.toUpperCase()} ${pathOf(r.url)}`;
  const question = failedRequest(r) ? t("devtools.report.ask_failed", { what })
    : (r.durationMs ?? 0) >= slowMs ? t("devtools.report.ask_slow", { what })
      : t("devtools.report.ask_request", { what });
  const out = [question, "", `- ${t("errors.report.request")}: ${requestLine(r)}`, `- ${t("devtools.report.kind")}: ${r.kind}`];
  if (r.initiator) out.push(`- ${t("devtools.report.initiator")}: ${r.initiator}`);
  if (r.action) out.push(`- ${t("errors.report.action")}: ${r.action.kind} "${r.action.label}"`);
  out.push(...headerLines(t("errors.report.request_headers"), r.requestHeaders.filter(([n]) => !n.startsWith(":")), REQUEST_HEADERS_MAX));
  out.push(...headerLines(t("errors.report.response_headers"), r.responseHeaders));
  if (r.requestBodyPreview) out.push("", `${t("devtools.report.request_body")}:`, "", fence(cut(r.requestBodyPreview, REQUEST_BODY_MAX)));
  if (r.responseBodyPreview) out.push("", `${t("errors.report.response_body")}:`, "", fence(cut(prettyBody(r.responseBodyPreview), BODY_MAX)));
  return out.join("\n") + (agents ? mcpSection([requestCall(tabId, r)]) : "");
}

// ---- One console message ----------------------------------------------------------------------------

export function consoleReport(e: ConsoleEntry, tabId: string, agents: boolean): string {
  const question = e.level === "error" ? t("devtools.report.ask_console_error") : t("devtools.report.ask_console");
  const out = [question, "", fence(cut(e.text, MESSAGE_MAX)), "", `- ${t("devtools.report.level")}: ${e.level}`];
  if (e.pageUrl) out.push(`- ${t("errors.report.page")}: ${e.pageUrl}`);
  if (e.source) out.push(`- ${t("errors.report.source")}: ${e.source.url}:${e.source.line}:${e.source.col}`);
  if (e.stack) out.push("", `${t("errors.report.stack")}:`, "", fence(stackLines(e.stack, CONSOLE_STACK_LINES)));
  return out.join("\n") + (agents ? mcpSection([mcpCall("console_messages", { tabId, seq: e.seq, verbose: true })]) : "");
}

// ---- Page loads -------------------------------------------------------------------------------------

const VITAL_ORDER: [VitalName, string][] = [["ttfb", "TTFB"], ["fcp", "FCP"], ["lcp", "LCP"], ["cls", "CLS"], ["inp", "INP"]];

export function vitalLine(vitals: PerfRecord["vitals"]): string {
  return VITAL_ORDER.map(([key, name]) => {
    const v = vitals[key];
    if (!v || v.status === "unsupported") return `${name} unsupported`;
    if (v.status === "pending" || v.value === undefined) return `${name} pending`;
    const value = key === "cls" ? v.value.toFixed(3) : formatMs(v.value);
    return `${name} ${value}${v.rating ? ` ${v.rating}` : ""}`;
  }).join(" · ");
}

const NAV_PHASES: [string, string][] = [
  ["redirect", "redirectMs"], ["dns", "dnsMs"], ["connect", "connectMs"], ["tls", "tlsMs"], ["wait", "waitMs"],
  ["download", "downloadMs"], ["domInteractive", "domInteractiveMs"], ["DOMContentLoaded", "domContentLoadedMs"], ["load", "loadMs"],
];

/** One load as text: its vitals, navigation phases, paints and resources. */
export function perfSummary(r: PerfRecord): string {
  const nav = r.navigation;
  const out = [`- ${r.url} · navId ${r.navId} · ${String(nav?.navType ?? "navigate")} · ${r.phase}`, `- vitals: ${vitalLine(r.vitals)}`];
  if (nav) {
    const phases = NAV_PHASES.filter(([, k]) => typeof nav[k] === "number").map(([label, k]) => `${label} ${formatMs(nav[k] as number)}`);
    out.push(`- navigation: ${phases.join(" · ") || "(no timing yet)"}`);
  }
  if (r.fpMs !== undefined) out.push(`- first paint ${formatMs(r.fpMs)}`);
  if (r.lcpElement) out.push(`- LCP element: ${r.lcpElement}`);
  if (r.longTasks) out.push(`- long tasks: ${r.longTasks.count} · blocking ${formatMs(r.longTasks.blockingMs)}`);
  if (r.resources) {
    const types = r.resources.byType.slice(0, 8).map((x) => `${x.initiatorType} ${x.count}×${formatBytes(x.transferBytes)}`).join(", ");
    out.push(`- resources: ${r.resources.count} · ${formatBytes(r.resources.transferBytes)} transferred${types ? ` · ${types}` : ""}`);
  }
  return out.join("\n");
}

export function perfReport(r: PerfRecord, history: HistoryEntry[] | undefined, tabId: string, agents: boolean): string {
  const out = [t("devtools.perf.ask_question"), "", perfSummary(r)];
  const lcps = recentLcp(history);
  if (lcps) out.push(`- ${t("devtools.summary.recent_lcp")}: ${lcps}`);
  return out.join("\n") + (agents ? mcpSection([mcpCall("page_performance", { tabId, navId: r.navId })]) : "");
}

/** Up to six recent LCP values of the page, oldest first. */
function recentLcp(history: HistoryEntry[] | undefined): string {
  const values = (history ?? []).map((h) => h.vitals.lcp?.value).filter((v): v is number => v !== undefined).slice(0, 6).reverse();
  return values.map(formatMs).join(", ");
}

// ---- The whole tab ----------------------------------------------------------------------------------

export interface TabSummaryInput {
  tabId: string;
  pageUrl?: string;
  issues: Issue[];
  requests: FeedRequest[];
  entries: ConsoleEntry[];
  navs: NavMark[];
  latest?: PerfRecord;
  history?: HistoryEntry[];
  slowMs: number;
  agents: boolean;
  // What recording, begun when the drawer opened after the page had loaded, lacks of that load: its
  // errors and console (nothing recorded it), or its console alone (only its errors were recorded).
  unrecorded?: "errors" | "console";
}

export function tabSummary(s: TabSummaryInput): string {
  const failed = s.requests.filter(failedRequest);
  const slow = s.requests.filter((r) => !r.pending && (r.durationMs ?? 0) >= s.slowMs);
  const errors = s.entries.filter((e) => e.level === "error").length;
  const warnings = s.entries.filter((e) => e.level === "warn").length;
  const out = [t("devtools.summary.question"), ""];
  const page = s.pageUrl ?? s.navs[s.navs.length - 1]?.url ?? s.latest?.url;
  if (page) out.push(`- ${t("errors.report.page")}: ${page}`);
  out.push(`- ${t("devtools.summary.counts", { requests: s.requests.length, failed: failed.length, slow: slow.length, errors, warnings, issues: s.issues.length })}`);
  if (s.unrecorded) out.push(`- ${t(s.unrecorded === "errors" ? "devtools.summary.unrecorded_errors" : "devtools.summary.unrecorded_console")}`);
  out.push(`- ${t("devtools.summary.slow_threshold", { ms: s.slowMs })}`);
  const section = (title: string, lines: string[]) => {
    if (lines.length > 0) out.push("", `## ${title}`, "", ...lines);
  };
  section(t("devtools.summary.issues"), s.issues.slice(0, 8).map((i) => `- ${t(`errors.kind.${i.kind}`)}: ${issueTitle(i)}${i.count > 1 ? ` (×${i.count})` : ""}`));
  section(t("devtools.summary.failed"), failed.slice(-10).map((r) => `- ${requestLine(r)}`));
  section(t("devtools.summary.slowest"), [...slow].sort((a, b) => (b.durationMs ?? 0) - (a.durationMs ?? 0)).slice(0, 5).map((r) => `- ${requestLine(r)}`));
  section(t("devtools.summary.console"), s.entries.filter((e) => e.level === "error" || e.level === "warn").slice(-10)
    .map((e) => `- [${e.level}] ${e.text.split("\n")[0]!.slice(0, 300)}${e.source ? ` (${e.source.url}:${e.source.line})` : ""}`));
  if (s.latest) {
    const lcps = recentLcp(s.history);
    section(t("devtools.summary.latest_load"), [perfSummary(s.latest), ...(lcps ? [`- ${t("devtools.summary.recent_lcp")}: ${lcps}`] : [])]);
  }
  section(t("devtools.summary.navigations"), s.navs.slice(-6).map((n) => `- ${when(n.ts)} ${n.kind} ${n.url}`));
  let text = out.join("\n");
  if (s.agents) {
    const calls = [
      ...issueCalls(s.tabId, s.issues),
      ...(failed.length > 0 || slow.length > 0 ? [mcpCall("network_requests", { tabId: s.tabId, status: "error" })] : []),
      ...(errors + warnings > 0 ? [mcpCall("console_messages", { tabId: s.tabId, level: ["error", "warn"] })] : []),
      ...(s.latest ? [mcpCall("page_performance", { tabId: s.tabId })] : []),
    ];
    text += mcpSection(calls);
  }
  return text;
}

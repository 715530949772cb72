// What the drawer shows of a tab, in the shapes the capture feed's commands and events deliver.
export type DrawerView = "issues" | "network" | "console" | "perf";

export interface FeedRequest {
  seq: number;
  id: string;
  navId: number;
  method: string;
  url: string;
  status?: number;
  statusText?: string;
  kind: string;
  startTs: number;
  durationMs?: number;
  sizeBytes?: number;
  pending: boolean;
  failed?: string;
  requestHeaders: [string, string][];
  responseHeaders: [string, string][];
  requestBodyPreview?: string;
  responseBodyPreview?: string;
  timing?: { queueMs?: number; dnsMs?: number; connectMs?: number; tlsMs?: number; ttfbMs?: number; downloadMs?: number; restricted?: boolean };
  initiator?: string;
  errorGroupId?: string;
  action?: PageAction;
  serverTiming?: { name: string; dur?: number; desc?: string }[];
}

export interface PageAction {
  kind: string;
  label: string;
  role?: string;
  ts?: number;
}

export interface ConsoleEntry {
  seq: number;
  navId: number;
  level: "log" | "info" | "warn" | "error" | "debug";
  text: string;
  ts: number;
  source?: { url: string; line: number; col: number };
  stack?: string;
  pageUrl: string;
  count: number;
  errorGroupId?: string;
}

export interface NavMark {
  seq: number;
  navId: number;
  url: string;
  ts: number;
  kind: string;
}

export interface Vital {
  status: "measured" | "pending" | "unsupported";
  value?: number;
  rating?: "good" | "needs-improvement" | "poor";
}
export type VitalName = "ttfb" | "fcp" | "lcp" | "cls" | "inp";

export interface PerfRecord {
  seq: number;
  navId: number;
  id: string;
  url: string;
  ts: number;
  phase: string;
  vitals: Record<VitalName, Vital>;
  navigation?: Record<string, number | string>;
  fpMs?: number;
  lcpElement?: string;
  resources?: { count: number; transferBytes: number; restricted?: number; byType: { initiatorType: string; count: number; transferBytes: number; restricted?: number }[] };
  longTasks?: { count: number; totalMs: number; maxMs: number; blockingMs: number };
  support?: Partial<Record<"navigation" | "paint" | "lcp" | "cls" | "inp" | "longTasks" | "memory", boolean>>;
}

export interface HistoryEntry {
  tabId: string;
  navId: number;
  seq: number;
  url: string;
  ts: number;
  phase?: string;
  vitals: Record<VitalName, Vital>;
  loadMs?: number;
  transferBytes: number;
}

export interface IssueRequest {
  method: string;
  url: string;
  status?: number;
  durationMs?: number;
  requestHeaders?: [string, string][];
  responseHeaders?: [string, string][];
  responseBodyPreview?: string;
  serverTiming?: { name: string; dur?: number; desc?: string }[];
}

export interface Issue {
  id: string;
  seq: number;
  kind: string;
  message: string;
  count: number;
  firstTs?: number;
  lastTs: number;
  pageUrl?: string;
  request?: IssueRequest;
  source?: { url: string; line: number; col: number; resolved?: { file: string; line: number; col: number; snippet?: string; snippetStart?: number } };
  stack?: string;
  action?: PageAction;
}

export interface TabActivity {
  requests: FeedRequest[];
  entries: ConsoleEntry[];
  navs: NavMark[];
  perf: PerfRecord[];
  netSeq: number;
  consoleSeq: number;
  navSeq: number;
  perfSeq: number;
  loaded: boolean;
}

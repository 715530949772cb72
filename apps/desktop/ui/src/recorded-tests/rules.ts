// What the Tests panel reads from the core and how live runs change: reading entries and details,
// times, tickets, grouping, the run options, protected environments, and merging progress and finish
// events into a run's state. No signals here: the store applies these.

import { GAP, PANEL_MIN, type Box, type Size } from "../panels/geometry";
import { isObj } from "../lib/read";

const text = (x: unknown): string | undefined => (typeof x === "string" ? x : undefined);
export const nonEmpty = (x: unknown): string | undefined => (typeof x === "string" && x !== "" ? x : undefined);
const strings = (x: unknown): string[] => (Array.isArray(x) ? x.filter((s): s is string => typeof s === "string") : []);

// ---- Times --------------------------------------------------------------------------------------

/** Unix milliseconds from seconds (numbers below 10^11), milliseconds, numeric texts or date texts. */
export function toMillis(value: unknown): number | undefined {
  let n: number | undefined;
  if (typeof value === "number") n = value;
  else if (typeof value === "string" && value.trim() !== "") {
    const trimmed = value.trim();
    n = /^-?\d+(\.\d+)?$/.test(trimmed) ? Number(trimmed) : Date.parse(trimmed);
  }
  if (n === undefined || !Number.isFinite(n)) return undefined;
  return Math.abs(n) < 1e11 ? n * 1000 : n;
}

// ---- Records from the core ----------------------------------------------------------------------

export type Author = "agent" | "human";

export interface LastRun {
  status: string;
  at?: number;
}

export interface TestEntry {
  id: string;
  name: string;
  projectRoot?: string;
  ticket?: string;
  author: Author;
  readOnly: boolean;
  temporary: boolean;
  expiresAt?: number;
  createdAt?: number;
  env?: string;
  record?: string;
  credentials: string[];
  lastRun?: LastRun;
}

export function readEntry(raw: unknown): TestEntry | undefined {
  if (!isObj(raw)) return undefined;
  const id = nonEmpty(raw.id);
  if (!id) return undefined;
  const last = isObj(raw.lastRun) && nonEmpty(raw.lastRun.status)
    ? { status: raw.lastRun.status as string, at: toMillis(raw.lastRun.at) }
    : undefined;
  return {
    id,
    name: nonEmpty(raw.name) ?? id,
    projectRoot: nonEmpty(raw.projectRoot),
    ticket: typeof raw.ticket === "string" && raw.ticket.trim() !== "" ? raw.ticket.trim() : undefined,
    author: raw.author === "agent" ? "agent" : "human",
    readOnly: raw.readOnly === true,
    temporary: raw.temporary === true,
    expiresAt: toMillis(raw.expiresAt),
    createdAt: toMillis(raw.createdAt),
    env: nonEmpty(raw.env),
    record: nonEmpty(raw.record),
    credentials: strings(raw.credentials),
    lastRun: last,
  };
}

export const readEntries = (raw: unknown): TestEntry[] =>
  (Array.isArray(raw) ? raw : []).map(readEntry).filter((e): e is TestEntry => e !== undefined);

export interface RunSummary {
  id: string;
  status: string;
  startedAt?: number;
  durationMs?: number;
  stopped: boolean;
}

export interface TestDetail {
  test: TestEntry;
  steps: string[];
  runs: RunSummary[];
  source: string;
}

export function readDetail(raw: unknown): TestDetail | undefined {
  if (!isObj(raw)) return undefined;
  const test = readEntry(raw.test);
  if (!test) return undefined;
  const runs = (Array.isArray(raw.runs) ? raw.runs : []).flatMap((r): RunSummary[] => {
    if (!isObj(r) || !nonEmpty(r.id)) return [];
    const duration = typeof r.durationMs === "number" && Number.isFinite(r.durationMs) ? r.durationMs : undefined;
    return [{ id: r.id as string, status: text(r.status) ?? "", startedAt: toMillis(r.startedAt), durationMs: duration, stopped: r.stopped === true }];
  });
  return { test, steps: strings(raw.steps), runs, source: text(raw.source) ?? "" };
}

export interface HistoryEntry {
  testId: string;
  status: string;
  at?: number;
  runId: string;
  reportId?: string;
  env?: string;
  durationMs?: number;
}

export function readHistoryEntry(raw: unknown): HistoryEntry | undefined {
  if (!isObj(raw) || !nonEmpty(raw.testId) || !nonEmpty(raw.runId)) return undefined;
  return {
    testId: raw.testId as string,
    status: text(raw.status) ?? "",
    at: toMillis(raw.at),
    runId: raw.runId as string,
    reportId: nonEmpty(raw.reportId),
    env: nonEmpty(raw.env),
    durationMs: typeof raw.durationMs === "number" ? raw.durationMs : undefined,
  };
}

export const readHistory = (raw: unknown): HistoryEntry[] =>
  (Array.isArray(raw) ? raw : []).map(readHistoryEntry).filter((e): e is HistoryEntry => e !== undefined);

/** The answer of `tests_history_recent`: test id to its newest entries. */
export function readRecent(raw: unknown): Map<string, HistoryEntry[]> {
  const out = new Map<string, HistoryEntry[]>();
  if (!isObj(raw)) return out;
  for (const [id, list] of Object.entries(raw)) out.set(id, readHistory(list));
  return out;
}

export interface EnvConfig {
  name: string;
  baseUrl?: string;
  origin?: string;
  protected: boolean;
}

export interface CollectionConfig {
  id: string;
  name: string;
  tests: string[];
}

export interface ProjectConfig {
  project?: string;
  envs: EnvConfig[];
  defaultEnv?: string;
  collections: CollectionConfig[];
  error?: string;
}

export function readConfig(raw: unknown): ProjectConfig {
  if (!isObj(raw)) return { envs: [], collections: [] };
  const envs = (Array.isArray(raw.envs) ? raw.envs : []).flatMap((e): EnvConfig[] =>
    isObj(e) && nonEmpty(e.name)
      ? [{ name: e.name as string, baseUrl: nonEmpty(e.baseUrl), origin: nonEmpty(e.origin), protected: e.protected === true }]
      : []);
  const collections = (Array.isArray(raw.collections) ? raw.collections : []).flatMap((c): CollectionConfig[] =>
    isObj(c) && nonEmpty(c.id) ? [{ id: c.id as string, name: nonEmpty(c.name) ?? (c.id as string), tests: strings(c.tests) }] : []);
  return { project: nonEmpty(raw.project), envs, defaultEnv: nonEmpty(raw.defaultEnv), collections, error: nonEmpty(raw.error) };
}

/** Project roots compare equal without a trailing "/" or "\". */
export const rootKey = (root: string | undefined): string => (root ?? "").replace(/[/\\]+$/, "");

/** The last part of a project root, for group labels. */
export function projectName(root: string): string {
  const parts = rootKey(root).split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? root;
}

// ---- Run options --------------------------------------------------------------------------------

export const RECORD_MODES = ["off", "steps", "actions", "video"] as const;
export type RecordMode = (typeof RECORD_MODES)[number];
export const DEFAULT_SLOW_MO = 600;
export const MAX_SLOW_MO = 2000;

export const recordMode = (value: unknown): RecordMode =>
  RECORD_MODES.includes(value as RecordMode) ? (value as RecordMode) : "off";

/** 0 to 2000, rounded; anything that is not a number gives the default. */
export function slowMo(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_SLOW_MO;
  return Math.min(MAX_SLOW_MO, Math.max(0, Math.round(n)));
}

export interface RunOptions {
  env?: string;
  record: RecordMode;
  slowMoMs: number;
  stepMode: boolean;
}

/** The environment a test runs on: the options', else the test's, else the default, else the first. */
export function selectedEnv(options: RunOptions, test: TestEntry | undefined, config: ProjectConfig | undefined): string | undefined {
  const envs = config?.envs ?? [];
  const known = (name: string | undefined) => (name && (envs.length === 0 || envs.some((e) => e.name === name)) ? name : undefined);
  return known(options.env) ?? known(test?.env) ?? known(config?.defaultEnv) ?? envs[0]?.name;
}

/** Marked protected, or sharing its origin with an environment that is. */
export function isProtected(envs: EnvConfig[], name: string | undefined): boolean {
  const env = envs.find((e) => e.name === name);
  if (!env) return false;
  if (env.protected) return true;
  const origin = env.origin ?? originOf(env.baseUrl);
  return origin !== undefined && envs.some((e) => e.protected && (e.origin ?? originOf(e.baseUrl)) === origin);
}

/**
 * The protected environment whose site an unmarked one shares (which makes it protected as well, since
 * its tests would reach the same server); undefined for a marked or an unprotected one.
 */
export function protectedBy(envs: EnvConfig[], name: string | undefined): string | undefined {
  const env = envs.find((e) => e.name === name);
  if (!env || env.protected) return undefined;
  const origin = env.origin ?? originOf(env.baseUrl);
  return origin === undefined ? undefined : envs.find((e) => e.protected && (e.origin ?? originOf(e.baseUrl)) === origin)?.name;
}

function originOf(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    return new URL(url).origin;
  } catch {
    return undefined;
  }
}

const DEVELOPER_MODE_HINT = /developer mode|settings\s*[→›>]\s*developer|tests are off/i;
/** Whether an error sentence asks the user to turn developer mode (or its tests) on. */
export const needsDeveloperMode = (error: string) => DEVELOPER_MODE_HINT.test(error);

// ---- Tickets and grouping -----------------------------------------------------------------------

export interface TicketRef {
  owner: string;
  repo: string;
  number: string;
}

const OWNER = "[A-Za-z0-9][A-Za-z0-9-]{0,38}";
const REPO = "[A-Za-z0-9._-]{1,100}";
const NUMBER = "[0-9]{1,9}";
const SHORT_TICKET = new RegExp(`^(${OWNER})/(${REPO})#(${NUMBER})$`);
const ISSUE_ADDRESS = new RegExp(`^https://github\\.com/(${OWNER})/(${REPO})/(?:issues|pull)/(${NUMBER})/?$`);

/** owner/repository#number, or the https address of that issue or pull request. */
export function parseTicket(ticket: string | undefined): TicketRef | undefined {
  if (!ticket) return undefined;
  const m = SHORT_TICKET.exec(ticket.trim()) ?? ISSUE_ADDRESS.exec(ticket.trim());
  if (!m || m[2] === "." || m[2] === "..") return undefined;
  return { owner: m[1]!, repo: m[2]!, number: m[3]! };
}

export const ticketLabel = (ref: TicketRef) => `${ref.owner}/${ref.repo}#${ref.number}`;
export const ticketUrl = (ref: TicketRef) => `https://github.com/${ref.owner}/${ref.repo}/issues/${ref.number}`;

/** A test within its project: ids are unique per project only. */
export const testKey = (test: { id: string; projectRoot?: string }) => `${rootKey(test.projectRoot)}\u0000${test.id}`;

export type GroupKind = "ticket" | "project" | "other";

export interface TestGroup {
  key: string;
  kind: GroupKind;
  /** The ticket label or the project's folder name; empty for the other tests. */
  label: string;
  ticket?: TicketRef;
  tests: TestEntry[];
}

const newest = (a: TestEntry, b: TestEntry) => (b.createdAt ?? 0) - (a.createdAt ?? 0);

/**
 * Groups by ticket, else project, else neither; the other tests sort last, the rest by their newest
 * test, tests newest first. `taken` holds the ids already shown elsewhere (collection groups).
 */
export function groupTests(tests: readonly TestEntry[], taken: ReadonlySet<string> = new Set()): TestGroup[] {
  const groups = new Map<string, TestGroup>();
  for (const test of tests) {
    if (taken.has(test.id) || taken.has(testKey(test))) continue;
    const ref = parseTicket(test.ticket);
    let group: Omit<TestGroup, "tests">;
    if (ref) group = { key: `ticket:${ticketLabel(ref).toLowerCase()}`, kind: "ticket", label: ticketLabel(ref), ticket: ref };
    else if (test.ticket) group = { key: `ticket:${test.ticket}`, kind: "ticket", label: test.ticket };
    else if (test.projectRoot) group = { key: `project:${rootKey(test.projectRoot)}`, kind: "project", label: projectName(test.projectRoot) };
    else group = { key: "other", kind: "other", label: "" };
    const held = groups.get(group.key);
    if (held) held.tests.push(test);
    else groups.set(group.key, { ...group, tests: [test] });
  }
  const list = [...groups.values()];
  for (const g of list) g.tests.sort(newest);
  const newestOf = (g: TestGroup) => g.tests[0]?.createdAt ?? 0;
  return list.sort((a, b) => (a.kind === "other" ? 1 : 0) - (b.kind === "other" ? 1 : 0) || newestOf(b) - newestOf(a));
}

/** Hours left of a temporary test, rounded up, never below 0. */
export const hoursLeft = (expiresAt: number, now: number) => Math.max(0, Math.ceil((expiresAt - now) / 3_600_000));

// ---- Live runs ----------------------------------------------------------------------------------

export type RunPhase = "starting" | "running" | "paused" | "passed" | "failed" | "stopped";
export type StepStatus = "pending" | "running" | "paused" | "passed" | "failed";
const STEP_STATUSES: readonly string[] = ["pending", "running", "paused", "passed", "failed"];

export interface RunStep {
  name: string;
  status: StepStatus;
  error?: string;
}

export interface RunState {
  runId: string;
  testId: string;
  tabId?: string;
  phase: RunPhase;
  steps: RunStep[];
  /** The step in progress, from 1; 0 before the first. */
  current: number;
  action?: { label: string };
  stepMode: boolean;
  pauseRequested: boolean;
  record?: string;
  startedAt: number;
  reportId?: string;
  startedBy?: string;
  /** ▶ Play here opened the run's tab: it closes when the run ends, unless `keepTab`. */
  ownTab?: boolean;
  keepTab?: boolean;
  error?: string;
  finished?: { reportHtml: string; summary: string; video?: string };
}

/** The narrowest a run's tab is where the canvas has room: its header shows the title, the run's badge and every button. */
export const RUN_TAB_MIN_WIDTH = 440;

/**
 * Where a run's tab goes so that the Tests panel, with the run's controls, stays in sight: the wider
 * side of the canvas the panel leaves free, when it is wide enough for the tab's header; otherwise the
 * panel moves to the left edge, narrower down to its least width, and the tab takes the rest.
 */
export function besideTestsPanel(area: Box, panel: Box, panelMin: Size): { panel: Box; tab: Box } {
  const column = (x: number, width: number): Box => ({ x, y: area.y, width, height: area.height });
  const right = area.x + area.width - (panel.x + panel.width + GAP);
  const left = panel.x - GAP - area.x;
  if (right >= RUN_TAB_MIN_WIDTH && right >= left) return { panel, tab: column(panel.x + panel.width + GAP, right) };
  if (left >= RUN_TAB_MIN_WIDTH) return { panel, tab: column(area.x, left) };
  const width = Math.max(panelMin.width, Math.min(panel.width, area.width - GAP - RUN_TAB_MIN_WIDTH));
  const x = Math.min(area.x + width + GAP, area.x + area.width - PANEL_MIN.width);
  return { panel: { ...panel, x: area.x, width }, tab: column(x, area.x + area.width - x) };
}

export const isActive = (run: RunState | undefined) =>
  run !== undefined && (run.phase === "starting" || run.phase === "running" || run.phase === "paused");

export function newRun(runId: string, testId: string, now: number, phase: RunPhase = "running"): RunState {
  return { runId, testId, phase, steps: [], current: 0, stepMode: false, pauseRequested: false, startedAt: now };
}

/** The detail's steps as the run's list, keeping what progress already said about each. */
export function stepsFromDetail(names: readonly string[], known: readonly RunStep[]): RunStep[] {
  const out: RunStep[] = names.map((name, i) => {
    const step = known[i];
    return step ? { ...step, name: step.name || name } : { name, status: "pending" };
  });
  for (let i = names.length; i < known.length; i++) out.push(known[i]!);
  return out;
}

const FINISHED = new Set(["passed", "failed"]);

/**
 * One `tests:progress` event applied to the run it names (`held`, else a new running one). Undefined
 * when the event is ignored: no run or test id, or the run has ended.
 */
export function mergeProgress(held: RunState | undefined, payload: unknown, now: number): RunState | undefined {
  if (!isObj(payload)) return undefined;
  const runId = nonEmpty(payload.runId);
  const testId = nonEmpty(payload.testId);
  if (!runId || !testId) return undefined;
  const run = held ?? newRun(runId, testId, now);
  if (held && !isActive(held)) return undefined;
  const status = STEP_STATUSES.includes(payload.status as string) ? (payload.status as StepStatus) : undefined;
  const index = typeof payload.stepIndex === "number" && Number.isInteger(payload.stepIndex) && payload.stepIndex >= 1
    ? payload.stepIndex
    : undefined;
  const next: RunState = { ...run };
  if (index !== undefined) {
    const steps = run.steps.slice();
    while (steps.length < index) steps.push({ name: "", status: "pending" });
    for (let i = 0; i < index - 1; i++) {
      const s = steps[i]!;
      if (s.status === "running" || s.status === "paused") steps[i] = { ...s, status: "passed" };
    }
    const own = steps[index - 1]!;
    const keepsOutcome = status === "paused" && FINISHED.has(own.status);
    const step: RunStep = { name: nonEmpty(payload.stepName) ?? own.name, status: keepsOutcome || !status ? own.status : status };
    const error = nonEmpty(payload.error);
    if (!keepsOutcome && error) step.error = error;
    else if (own.error) step.error = own.error;
    steps[index - 1] = step;
    next.steps = steps;
    if (index !== run.current) next.action = undefined;
    next.current = index;
  }
  if (status === "paused") {
    next.phase = "paused";
    next.pauseRequested = false;
  } else {
    next.phase = "running";
  }
  const action = isObj(payload.action) && typeof payload.action.label === "string" ? { label: payload.action.label } : undefined;
  if (action) next.action = action;
  const reportId = nonEmpty(payload.reportId);
  if (reportId) next.reportId = reportId;
  const error = nonEmpty(payload.error);
  if (error) next.error = error;
  return next;
}

/** The run ended: `tests:finished` applied. Undefined without run or test id. */
export function mergeFinished(held: RunState | undefined, payload: unknown, now: number): RunState | undefined {
  if (!isObj(payload)) return undefined;
  const runId = nonEmpty(payload.runId);
  const testId = nonEmpty(payload.testId);
  if (!runId || !testId) return undefined;
  const run = held ?? newRun(runId, testId, now);
  const phase: RunPhase = payload.status === "passed" || payload.status === "stopped" ? payload.status : "failed";
  const outcome: StepStatus = phase === "passed" ? "passed" : "failed";
  const steps = run.steps.map((s) => (s.status === "running" || s.status === "paused" ? { ...s, status: outcome } : s));
  const video = nonEmpty(payload.video);
  return {
    ...run,
    steps,
    phase,
    action: undefined,
    pauseRequested: false,
    reportId: nonEmpty(payload.reportId) ?? run.reportId,
    error: nonEmpty(payload.error) ?? run.error,
    finished: { reportHtml: text(payload.reportHtml) ?? "", summary: text(payload.summary) ?? "", ...(video ? { video } : {}) },
  };
}

/** After resume or next step: paused steps run again. */
export function resumed(run: RunState, stepMode: boolean): RunState {
  return {
    ...run,
    phase: run.phase === "paused" ? "running" : run.phase,
    steps: run.steps.map((s) => (s.status === "paused" ? { ...s, status: "running" } : s)),
    stepMode,
    pauseRequested: false,
  };
}

export const doneSteps = (run: RunState) => run.steps.filter((s) => s.status === "passed" || s.status === "failed").length;
export const passedSteps = (run: RunState) => run.steps.filter((s) => s.status === "passed").length;

/** The core's run summary without its title line, whose status and figures the card shows itself. */
export const summaryBody = (summary: string) => summary.replace(/^### Test «.*\n+/, "").trim();

export interface OpenRequest {
  testId: string;
  env?: string;
  projectRoot?: string;
  play?: { runId: string; tabId: string; slowMoMs: number; startedBy?: string };
}

/** A `tests:open` payload; undefined without a test id. A play without run or tab id is left out. */
export function readOpenRequest(payload: unknown): OpenRequest | undefined {
  if (!isObj(payload)) return undefined;
  const testId = nonEmpty(payload.testId);
  if (!testId) return undefined;
  const request: OpenRequest = { testId, env: nonEmpty(payload.env), projectRoot: nonEmpty(payload.projectRoot) };
  const play = payload.play;
  if (isObj(play) && nonEmpty(play.runId) && nonEmpty(play.tabId)) {
    const by = typeof play.startedBy === "string" ? [...play.startedBy.trim()].slice(0, 80).join("") : "";
    request.play = {
      runId: play.runId as string,
      tabId: play.tabId as string,
      slowMoMs: typeof play.slowMoMs === "number" && Number.isFinite(play.slowMoMs) ? play.slowMoMs : DEFAULT_SLOW_MO,
      startedBy: by !== "" ? by : undefined,
    };
  }
  return request;
}

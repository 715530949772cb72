// Collection runs and the environment editor, as the Tests panel reads and checks them: the
// `tests:collection` record, a collection's place in the list and what it would run on a protected
// environment, and the checks on an edited list of environments. No signals here.
import { isObj } from "../lib/read";
import { isProtected, nonEmpty, rootKey, type CollectionConfig, type EnvConfig, type TestEntry } from "./rules";

// ---- Collection run records ---------------------------------------------------------------------

export const COLLECTION_STATUSES = ["running", "passed", "failed", "stopped", "skipped"] as const;
export type CollectionStatus = (typeof COLLECTION_STATUSES)[number];
export const COLLECTION_TEST_STATUSES = ["pending", "running", "passed", "failed", "stopped", "skipped"] as const;
export type CollectionTestStatus = (typeof COLLECTION_TEST_STATUSES)[number];

export interface CollectionTest {
  id: string;
  name: string;
  readOnly: boolean;
  status: CollectionTestStatus;
  runId?: string;
  replayId?: string;
  reportPath?: string;
  durationMs: number;
  reason?: string;
}

export interface CollectionRun {
  collectionRunId: string;
  reportId?: string;
  collectionId: string;
  name: string;
  projectRoot: string;
  env?: string;
  baseUrl?: string;
  protected: boolean;
  status: CollectionStatus;
  tabId?: string;
  current: number;
  total: number;
  passed: number;
  failed: number;
  skipped: number;
  perTest: CollectionTest[];
  startedAt: number;
  endedAt?: number;
  durationMs: number;
  startedBy?: string;
  reportHtml: string;
  reportJson: string;
  ts: number;
}

const count = (x: unknown): number | undefined =>
  typeof x === "number" && Number.isFinite(x) && x >= 0 ? Math.floor(x) : undefined;
const oneOf = <T extends string>(list: readonly T[], x: unknown): T | undefined => (list.includes(x as T) ? (x as T) : undefined);

function readCollectionTest(raw: unknown): CollectionTest | undefined {
  if (!isObj(raw)) return undefined;
  const id = nonEmpty(raw.id);
  const status = oneOf(COLLECTION_TEST_STATUSES, raw.status);
  if (!id || !status) return undefined;
  return {
    id,
    name: nonEmpty(raw.name) ?? id,
    readOnly: raw.readOnly === true,
    status,
    runId: nonEmpty(raw.runId),
    replayId: nonEmpty(raw.replayId),
    reportPath: nonEmpty(raw.reportPath),
    durationMs: count(raw.durationMs) ?? 0,
    reason: nonEmpty(raw.reason),
  };
}

/** A `tests:collection` payload; undefined when any check fails (the record is then ignored). */
export function readCollectionRun(raw: unknown): CollectionRun | undefined {
  if (!isObj(raw) || raw.version !== 1) return undefined;
  const collectionRunId = nonEmpty(raw.collectionRunId);
  const collectionId = nonEmpty(raw.collectionId);
  const status = oneOf(COLLECTION_STATUSES, raw.status);
  const ts = typeof raw.ts === "number" && Number.isFinite(raw.ts) ? raw.ts : undefined;
  if (!collectionRunId || !collectionId || !status || ts === undefined || !Array.isArray(raw.perTest)) return undefined;
  const perTest: CollectionTest[] = [];
  for (const item of raw.perTest) {
    const test = readCollectionTest(item);
    if (!test) return undefined;
    perTest.push(test);
  }
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  return {
    collectionRunId,
    reportId: nonEmpty(raw.reportId),
    collectionId,
    name: nonEmpty(raw.name) ?? collectionId,
    projectRoot: text(raw.projectRoot),
    env: nonEmpty(raw.env),
    baseUrl: nonEmpty(raw.baseUrl),
    protected: raw.protected === true,
    status,
    tabId: nonEmpty(raw.tabId),
    current: count(raw.current) ?? 0,
    total: count(raw.total) ?? perTest.length,
    passed: count(raw.passed) ?? 0,
    failed: count(raw.failed) ?? 0,
    skipped: count(raw.skipped) ?? 0,
    perTest,
    startedAt: count(raw.startedAt) ?? ts,
    endedAt: count(raw.endedAt),
    durationMs: count(raw.durationMs) ?? 0,
    startedBy: nonEmpty(raw.startedBy),
    reportHtml: text(raw.reportHtml),
    reportJson: text(raw.reportJson),
    ts,
  };
}

/** Whether a record replaces the one held: never an older one. */
export const isNewer = (record: CollectionRun, held: CollectionRun | undefined) => !held || record.ts >= held.ts;

/** The test a running collection is playing now: the one at `current` if it runs, else the first running. */
export function testNowRunning(run: CollectionRun): CollectionTest | undefined {
  if (run.status !== "running") return undefined;
  const at = run.perTest[run.current];
  return at?.status === "running" ? at : run.perTest.find((t) => t.status === "running");
}

/** Tests neither waiting nor running. */
export const collectionDone = (run: CollectionRun) => run.perTest.filter((t) => t.status !== "pending" && t.status !== "running").length;

// ---- Collections in the list --------------------------------------------------------------------

export interface CollectionGroup {
  root: string;
  collection: CollectionConfig;
  /** The collection's tests found in the list, in its order. */
  tests: TestEntry[];
  /** Ids the list does not hold. */
  missing: string[];
}

export function collectionGroup(root: string, collection: CollectionConfig, tests: readonly TestEntry[]): CollectionGroup {
  const byId = new Map<string, TestEntry>();
  for (const t of tests) if (rootKey(t.projectRoot) === rootKey(root) && !byId.has(t.id)) byId.set(t.id, t);
  const found: TestEntry[] = [];
  const missing: string[] = [];
  for (const id of collection.tests) {
    const test = byId.get(id);
    if (test) found.push(test);
    else missing.push(id);
  }
  return { root, collection, tests: found, missing };
}

const sameList = <T>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The previous group object for each group whose contents did not change, so that a keyed list keeps
 * those rows instead of building them again (configurations arrive one by one after the list).
 */
export function keepUnchanged<G extends { tests: readonly TestEntry[] }>(previous: readonly G[], next: G[], key: (g: G) => string, label: (g: G) => string): G[] {
  const old = new Map(previous.map((g) => [key(g), g]));
  return next.map((g) => {
    const held = old.get(key(g));
    return held && label(held) === label(g) && sameList(held.tests, g.tests) ? held : g;
  });
}

export const collectionGroupKey = (g: CollectionGroup) => `${rootKey(g.root)}\u0000${g.collection.id}`;
export const collectionGroupLabel = (g: CollectionGroup) => JSON.stringify([g.collection.name, g.collection.tests, g.missing]);

/** On a protected environment only read-only tests run; the rest (and ids not found) are skipped. */
export function protectedPlan(group: CollectionGroup): { willRun: string[]; willSkip: string[] } {
  const byId = new Map(group.tests.map((t) => [t.id, t]));
  const willRun: string[] = [];
  const willSkip: string[] = [];
  for (const id of group.collection.tests) {
    const test = byId.get(id);
    if (test?.readOnly) willRun.push(test.name);
    else willSkip.push(test?.name ?? id);
  }
  return { willRun, willSkip };
}

/** The environment a project's collections run on and whether it is protected. */
export function envState(envs: EnvConfig[], name: string | undefined) {
  const env = envs.find((e) => e.name === name);
  return env ? { name: env.name, baseUrl: env.baseUrl, protected: isProtected(envs, env.name) } : undefined;
}

// ---- The environment editor ---------------------------------------------------------------------

export interface EnvRowEdit {
  /** Stable for the row's life, so that editing one row never rebuilds another. */
  key: number;
  name: string;
  baseUrl: string;
  protected: boolean;
}

export const MAX_ENVS = 50;
const ENV_NAME = /^[A-Za-z0-9._-]{1,64}$/;

export type EnvRowError = "name_invalid" | "name_duplicate" | "url_empty" | "url_invalid" | "url_scheme" | "url_credentials";
export type EnvListError = "too_many" | "default_missing";

export interface EnvErrors {
  rows: Map<number, { name?: EnvRowError; url?: EnvRowError }>;
  list: EnvListError[];
}

export function urlError(value: string): EnvRowError | undefined {
  const text = value.trim();
  if (text === "") return "url_empty";
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return "url_invalid";
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return "url_scheme";
  if (url.hostname === "") return "url_invalid";
  if (url.username !== "" || url.password !== "") return "url_credentials";
  return undefined;
}

export function validateEnvs(rows: readonly EnvRowEdit[], defaultEnv: string): EnvErrors {
  const errors: EnvErrors = { rows: new Map(), list: [] };
  const seen = new Set<string>();
  for (const row of rows) {
    const name = row.name.trim();
    const nameError: EnvRowError | undefined = !ENV_NAME.test(name) ? "name_invalid" : seen.has(name) ? "name_duplicate" : undefined;
    seen.add(name);
    const url = urlError(row.baseUrl);
    if (nameError || url) errors.rows.set(row.key, { name: nameError, url });
  }
  if (rows.length > MAX_ENVS) errors.list.push("too_many");
  const chosen = defaultEnv.trim();
  if (chosen !== "" && !rows.some((r) => r.name.trim() === chosen)) errors.list.push("default_missing");
  return errors;
}

export const hasErrors = (errors: EnvErrors) => errors.rows.size > 0 || errors.list.length > 0;

/** What `orvane_envs_save` gets: trimmed names and URLs, the protected flag only when set. */
export const envEdits = (rows: readonly EnvRowEdit[]) =>
  rows.map((r) => ({ name: r.name.trim(), baseUrl: r.baseUrl.trim(), ...(r.protected ? { protected: true } : {}) }));

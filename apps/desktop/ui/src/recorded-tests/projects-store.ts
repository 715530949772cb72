// What the Tests panel holds per project: its configuration (environments, collections), the
// environment the user chose, and the recent runs of its tests on that environment.
import { createSignal } from "solid-js";
import { orvaneConfigGet, testsHistoryRecent } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { createKeyedLoads } from "./latest-load";
import { readConfig, readRecent, rootKey, type HistoryEntry, type ProjectConfig, type TestEntry } from "./rules";

const [chosenEnvs, setChosenEnvs] = createSignal<ReadonlyMap<string, string>>(new Map());

// The configuration and recent runs of each project are read per project; the newest read of one
// project's is the one kept.
const configLoads = createKeyedLoads<{ root: string }, ProjectConfig>(async ({ root }) => {
  try {
    return readConfig(await orvaneConfigGet(root));
  } catch (err) {
    return { envs: [], collections: [], error: describeError(err) };
  }
});

interface RecentRuns {
  env?: string;
  byTest: ReadonlyMap<string, HistoryEntry[]>;
}

const recentLoads = createKeyedLoads<{ key: string; root: string; env?: string }, RecentRuns>(async (request, previous) => {
  try {
    const byTest = readRecent(await testsHistoryRecent({ projectRoot: request.key === "" ? undefined : request.root, env: request.env, perTest: 5 }));
    return { env: request.env, byTest };
  } catch (err) {
    if (recentLoads.isCurrent(request.key, request)) console.warn("[tests] tests_history_recent failed:", err);
    return previous;
  }
});

export const configOf = (root: string | undefined): ProjectConfig | undefined => (root ? configLoads.value(rootKey(root)) : undefined);
export const chosenEnv = (root: string | undefined) => chosenEnvs().get(rootKey(root));

/** The newest entries of a test on its project's chosen environment, newest first. */
export function recentRuns(test: TestEntry): HistoryEntry[] {
  return recentLoads.value(rootKey(test.projectRoot))?.byTest.get(test.id) ?? [];
}

/** The environment recent runs are shown for (and collections run on): the chosen one, else the project's default. */
export function envForRoot(root: string): string | undefined {
  const key = rootKey(root);
  const config = configLoads.value(key);
  return chosenEnvs().get(key) ?? config?.defaultEnv ?? config?.envs[0]?.name;
}

export function setChosenEnv(root: string, env: string): void {
  setChosenEnvs((m) => new Map(m).set(rootKey(root), env));
}

/** Forgets the choice of a project whose configuration has no such environment any more. */
export function dropChosenEnvUnless(root: string, names: ReadonlySet<string>): void {
  const key = rootKey(root);
  const chosen = chosenEnvs().get(key);
  if (chosen === undefined || names.has(chosen)) return;
  setChosenEnvs((m) => {
    const next = new Map(m);
    next.delete(key);
    return next;
  });
}

export function loadConfig(root: string): Promise<void> {
  return configLoads.start(rootKey(root), { root });
}

export async function loadConfigs(entries: readonly TestEntry[], refresh: boolean): Promise<void> {
  const roots = new Map<string, string>();
  for (const t of entries) if (t.projectRoot) roots.set(rootKey(t.projectRoot), t.projectRoot);
  await Promise.all([...roots].filter(([key]) => refresh || configLoads.value(key) === undefined).map(([, root]) => loadConfig(root)));
}

/** A configuration just saved: it replaces what a read still in flight would bring. */
export function putConfig(root: string, config: ProjectConfig): void {
  configLoads.set(rootKey(root), config);
}

export function loadRecent(root: string): Promise<void> {
  const key = rootKey(root);
  return recentLoads.start(key, { key, root, env: key === "" ? undefined : envForRoot(root) });
}

export function loadAllRecent(entries: readonly TestEntry[]): void {
  const roots = new Map<string, string>();
  for (const t of entries) roots.set(rootKey(t.projectRoot), t.projectRoot ?? "");
  for (const root of roots.values()) void loadRecent(root);
}

export function resetProjects(): void {
  configLoads.clear();
  recentLoads.clear();
  setChosenEnvs(new Map());
}

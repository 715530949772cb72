// What the Tests panel holds per project: its configuration (environments, collections), the
// environment the user chose, and the recent runs of its tests on that environment.
import { createSignal } from "solid-js";
import { orvaneConfigGet, testsHistoryRecent } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { readConfig, readRecent, rootKey, type HistoryEntry, type ProjectConfig, type TestEntry } from "./rules";

const [configs, setConfigs] = createSignal<ReadonlyMap<string, ProjectConfig>>(new Map());
const [chosenEnvs, setChosenEnvs] = createSignal<ReadonlyMap<string, string>>(new Map());
const [recent, setRecent] = createSignal<ReadonlyMap<string, { env?: string; byTest: ReadonlyMap<string, HistoryEntry[]> }>>(new Map());

export const configOf = (root: string | undefined): ProjectConfig | undefined => (root ? configs().get(rootKey(root)) : undefined);
export const chosenEnv = (root: string | undefined) => chosenEnvs().get(rootKey(root));

/** The newest entries of a test on its project's chosen environment, newest first. */
export function recentRuns(test: TestEntry): HistoryEntry[] {
  return recent().get(rootKey(test.projectRoot))?.byTest.get(test.id) ?? [];
}

/** The environment recent runs are shown for (and collections run on): the chosen one, else the project's default. */
export function envForRoot(root: string): string | undefined {
  const key = rootKey(root);
  const config = configs().get(key);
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

// The configuration and recent runs of each project are read per project; a newer read of one
// project's makes an older one's answer count for nothing.
const configRequests = new Map<string, number>();

export async function loadConfig(root: string): Promise<void> {
  const key = rootKey(root);
  const request = (configRequests.get(key) ?? 0) + 1;
  configRequests.set(key, request);
  try {
    const config = readConfig(await orvaneConfigGet(root));
    if (configRequests.get(key) !== request) return;
    setConfigs((m) => new Map(m).set(key, config));
  } catch (err) {
    if (configRequests.get(key) !== request) return;
    setConfigs((m) => new Map(m).set(key, { envs: [], collections: [], error: describeError(err) }));
  }
}

export async function loadConfigs(entries: readonly TestEntry[], refresh: boolean): Promise<void> {
  const roots = new Map<string, string>();
  for (const t of entries) if (t.projectRoot) roots.set(rootKey(t.projectRoot), t.projectRoot);
  await Promise.all([...roots].filter(([key]) => refresh || !configs().has(key)).map(([, root]) => loadConfig(root)));
}

/** A configuration just saved: it replaces what a read still in flight would bring. */
export function putConfig(root: string, config: ProjectConfig): void {
  const key = rootKey(root);
  configRequests.set(key, (configRequests.get(key) ?? 0) + 1);
  setConfigs((m) => new Map(m).set(key, config));
}

const recentRequests = new Map<string, number>();

export async function loadRecent(root: string): Promise<void> {
  const key = rootKey(root);
  const request = (recentRequests.get(key) ?? 0) + 1;
  recentRequests.set(key, request);
  const env = key === "" ? undefined : envForRoot(root);
  try {
    const byTest = readRecent(await testsHistoryRecent({ projectRoot: key === "" ? undefined : root, env, perTest: 5 }));
    if (recentRequests.get(key) !== request) return;
    setRecent((m) => new Map(m).set(key, { env, byTest }));
  } catch (err) {
    if (recentRequests.get(key) === request) console.warn("[tests] tests_history_recent failed:", err);
  }
}

export function loadAllRecent(entries: readonly TestEntry[]): void {
  const roots = new Map<string, string>();
  for (const t of entries) roots.set(rootKey(t.projectRoot), t.projectRoot ?? "");
  for (const root of roots.values()) void loadRecent(root);
}

export function resetProjects(): void {
  configRequests.clear();
  recentRequests.clear();
  setConfigs(new Map());
  setChosenEnvs(new Map());
  setRecent(new Map());
}

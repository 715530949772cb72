// Recorded tests, their runs and history, and the projects they belong to, through the tests backend.
import { checkedResult, CollectionRunStartedSchema, RunStartedSchema } from "../results";
import { compact } from "./args";
import { currentTestsBackend } from "./backends";

export const TESTS_COLLECTION_EVENT = "tests:collection";
export const TESTS_FINISHED_EVENT = "tests:finished";
export const TESTS_OPEN_EVENT = "tests:open";
export const TESTS_PROGRESS_EVENT = "tests:progress";

// Undefined keys are removed.
const tests = (cmd: string, args: object = {}) => currentTestsBackend().invoke(cmd, compact({ ...args }));

export interface TestRunOptions {
  id: string;
  env?: string;
  record?: string;
  slowMoMs?: number;
  stepMode?: boolean;
  projectRoot?: string;
  tabId?: string;
}
export interface CollectionRunOptions {
  projectRoot: string;
  collectionId: string;
  env?: string;
  record?: string;
  slowMoMs?: number;
}
export interface TestHistoryOptions {
  id: string;
  env?: string;
  projectRoot?: string;
  limit?: number;
}
export interface RecentHistoryOptions {
  env?: string;
  projectRoot?: string;
  perTest?: number;
}

export const testsList = (filters: { projectRoot?: string; ticket?: string } = {}) => tests("tests_list", filters);
export const testsGet = (id: string, projectRoot?: string) => tests("tests_get", { id, projectRoot });
export const testsRun = (options: TestRunOptions) => checkedResult("tests_run", tests("tests_run", options), RunStartedSchema);
export const testsPause = (runId: string) => tests("tests_pause", { runId });
export const testsResume = (runId: string) => tests("tests_resume", { runId });
export const testsStep = (runId: string) => tests("tests_step", { runId });
export const testsStop = (runId: string) => tests("tests_stop", { runId });
export const testsOpenReport = (runId: string, what: "report" | "folder" | "video" = "report") =>
  tests("tests_open_report", {
    runId,
    reveal: what === "folder" ? true : undefined,
    video: what === "video" ? true : undefined,
  });
export const testsCollectionRun = (options: CollectionRunOptions) =>
  checkedResult("tests_collection_run", tests("tests_collection_run", options), CollectionRunStartedSchema);
export const testsCollectionStop = (collectionRunId: string) => tests("tests_collection_stop", { collectionRunId });
export const testsOpenCollectionReport = (reportId: string, what: "report" | "folder" = "report") =>
  tests("tests_open_collection_report", { reportId, reveal: what === "folder" ? true : undefined });
export const testsHistory = (options: TestHistoryOptions) => tests("tests_history", options);
export const testsHistoryRecent = (options: RecentHistoryOptions = {}) => tests("tests_history_recent", options);
export const orvaneProjectsList = () => tests("orvane_projects_list");
export const orvaneProjectsAdd = (root: string) => tests("orvane_projects_add", { root });
export const orvaneProjectsRemove = (root: string) => tests("orvane_projects_remove", { root });
export const orvaneConfigGet = (projectRoot: string) => tests("orvane_config_get", { projectRoot });
export const orvaneSecretSet = (projectRoot: string, credential: string, field: string, value: string) =>
  tests("orvane_secret_set", { projectRoot, credential, field, value });
export const orvaneSecretClear = (projectRoot: string, credential: string, field: string) =>
  tests("orvane_secret_clear", { projectRoot, credential, field });
export const orvaneEnvsSave = (projectRoot: string, envs: unknown[], defaultEnv?: string) =>
  tests("orvane_envs_save", { projectRoot, envs, defaultEnv });

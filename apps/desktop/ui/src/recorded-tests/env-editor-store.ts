// The environment editor of one project: rows edited in place, checked, and saved to the project's
// configuration.
import { batch, createSignal } from "solid-js";
import { createStore } from "solid-js/store";
import { orvaneEnvsSave } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { envEdits, hasErrors, validateEnvs, type EnvRowEdit } from "./collections";
import { runOptions, setOptions, testDetail } from "./detail-store";
import { configOf, dropChosenEnvUnless, loadRecent, putConfig } from "./projects-store";
import { readConfig, rootKey } from "./rules";

/** The environment editor of one project; rows keep their identity while edited. */
export interface EnvEditor {
  root?: string;
  rows: EnvRowEdit[];
  defaultEnv: string;
  /** Errors show once the user has edited or tried to save. */
  touched: boolean;
}
export type EnvSaveError = { kind: "fix" } | { kind: "save"; error: string };
const closed = (): EnvEditor => ({ root: undefined, rows: [], defaultEnv: "", touched: false });
const [envEditor, setEnvEditor] = createStore<EnvEditor>(closed());
const [envSaveError, setEnvSaveError] = createSignal<EnvSaveError | undefined>();
const [envSaving, setEnvSaving] = createSignal(false);

export { envEditor, envSaveError, envSaving };

let rowKey = 0;

export function openEnvEditor(root: string): void {
  const config = configOf(root);
  batch(() => {
    setEnvEditor({
      root,
      rows: (config?.envs ?? []).map((e) => ({ key: ++rowKey, name: e.name, baseUrl: e.baseUrl ?? "", protected: e.protected })),
      defaultEnv: config?.defaultEnv ?? "",
      touched: false,
    });
    setEnvSaveError(undefined);
  });
}

export function closeEnvEditor(): void {
  batch(() => {
    setEnvEditor(closed());
    setEnvSaveError(undefined);
  });
}

export const envEditorErrors = () => validateEnvs(envEditor.rows, envEditor.defaultEnv);

export function editEnvRow(key: number, field: "name" | "baseUrl" | "protected", value: string | boolean): void {
  const i = envEditor.rows.findIndex((r) => r.key === key);
  if (i < 0) return;
  batch(() => {
    setEnvEditor("rows", i, field, value as never);
    setEnvEditor("touched", true);
  });
}

export function addEnvRow(): void {
  batch(() => {
    setEnvEditor("rows", (rows) => [...rows, { key: ++rowKey, name: "", baseUrl: "https://", protected: false }]);
    setEnvEditor("touched", true);
  });
}

/** Removing the default environment clears the default. */
export function removeEnvRow(key: number): void {
  const row = envEditor.rows.find((r) => r.key === key);
  if (!row) return;
  batch(() => {
    if (envEditor.defaultEnv.trim() !== "" && row.name.trim() === envEditor.defaultEnv.trim()) setEnvEditor("defaultEnv", "");
    setEnvEditor("rows", (rows) => rows.filter((r) => r.key !== key));
    setEnvEditor("touched", true);
  });
}

export function setEditorDefault(name: string): void {
  batch(() => {
    setEnvEditor("defaultEnv", name);
    setEnvEditor("touched", true);
  });
}

export async function saveEnvs(): Promise<void> {
  const root = envEditor.root;
  if (root === undefined || envSaving()) return;
  setEnvEditor("touched", true);
  if (hasErrors(envEditorErrors())) {
    setEnvSaveError({ kind: "fix" });
    return;
  }
  batch(() => {
    setEnvSaveError(undefined);
    setEnvSaving(true);
  });
  try {
    const config = readConfig(await orvaneEnvsSave(root, envEdits(envEditor.rows), envEditor.defaultEnv.trim()));
    const key = rootKey(root);
    const names = new Set(config.envs.map((e) => e.name));
    batch(() => {
      putConfig(root, config);
      dropChosenEnvUnless(root, names);
      const d = testDetail();
      const env = runOptions().env;
      if (d && rootKey(d.test.projectRoot) === key && env !== undefined && !names.has(env)) setOptions((o) => ({ ...o, env: config.defaultEnv }));
      if (envEditor.root === root) setEnvEditor(closed());
    });
    void loadRecent(root);
  } catch (err) {
    setEnvSaveError({ kind: "save", error: describeError(err) });
  } finally {
    setEnvSaving(false);
  }
}

export function resetEnvEditor(): void {
  batch(() => {
    setEnvEditor(closed());
    setEnvSaveError(undefined);
    setEnvSaving(false);
  });
}

// One project's environments as the user edits them: name, base URL and protected flag per row, the
// default, the checks as they type, and Save through the core.
import { For, Show } from "solid-js";
import type { TestsTextKey } from "../i18n/tests";
import { hasErrors } from "./collections";
import {
  addEnvRow,
  closeEnvEditor,
  configOf,
  editEnvRow,
  envEditor,
  envEditorErrors,
  envSaveError,
  envSaving,
  removeEnvRow,
  saveEnvs,
  setEditorDefault,
} from "./store";
import { tt } from "./texts";

const errorKey = (code: string) => `tests.envs.error.${code}` as TestsTextKey;

export function EnvEditor(props: { root: string }) {
  const errors = () => (envEditor.touched ? envEditorErrors() : undefined);
  const project = () => configOf(props.root)?.project ?? props.root;
  const names = () => [...new Set(envEditor.rows.map((r) => r.name.trim()).filter((n) => n !== ""))];
  const saveError = () => {
    const e = envSaveError();
    if (!e) return undefined;
    // The call to fix the fields goes once they are fixed.
    if (e.kind === "fix") return hasErrors(envEditorErrors()) ? tt("tests.envs.fix_errors") : undefined;
    return tt("tests.envs.error.save", { error: e.error });
  };
  return (
    <form class="orvane-tests-view" data-view="envs" onSubmit={(e) => { e.preventDefault(); void saveEnvs(); }}>
      <h3 class="orvane-tests-title">{tt("tests.envs.title", { project: project() })}</h3>
      <p class="orvane-dim">{tt("tests.envs.hint")}</p>
      <ul class="orvane-tests-list orvane-tests-envs">
        <For each={envEditor.rows}>
          {(row) => {
            const rowErrors = () => errors()?.rows.get(row.key);
            return (
              <li class="orvane-tests-env-edit" data-row={row.key}>
                <label class="orvane-tests-field">
                  <span>{tt("tests.envs.name")}</span>
                  <input type="text" data-field="name" value={row.name} aria-invalid={rowErrors()?.name ? "true" : undefined}
                    onInput={(e) => editEnvRow(row.key, "name", e.currentTarget.value)} />
                </label>
                <label class="orvane-tests-field orvane-tests-env-url">
                  <span>{tt("tests.envs.base_url")}</span>
                  <input type="text" data-field="baseUrl" value={row.baseUrl} aria-invalid={rowErrors()?.url ? "true" : undefined}
                    onInput={(e) => editEnvRow(row.key, "baseUrl", e.currentTarget.value)} />
                </label>
                <label class="orvane-tests-field">
                  <input type="checkbox" data-field="protected" checked={row.protected} onChange={(e) => editEnvRow(row.key, "protected", e.currentTarget.checked)} />
                  <span>{tt("tests.envs.protected")}</span>
                </label>
                <button type="button" class="orvane-link-button" data-action="remove" onClick={() => removeEnvRow(row.key)}>{tt("tests.envs.remove")}</button>
                <Show when={rowErrors()?.name}>{(code) => <span class="orvane-tests-error" data-error="name">{tt(errorKey(code()))}</span>}</Show>
                <Show when={rowErrors()?.url}>{(code) => <span class="orvane-tests-error" data-error="url">{tt(errorKey(code()))}</span>}</Show>
              </li>
            );
          }}
        </For>
      </ul>
      <div class="orvane-tests-controls">
        <button type="button" class="orvane-button is-small" data-action="add" onClick={addEnvRow}>{tt("tests.envs.add")}</button>
      </div>
      <label class="orvane-tests-field">
        <span>{tt("tests.envs.default")}</span>
        <select data-field="default" value={envEditor.defaultEnv.trim()} onChange={(e) => setEditorDefault(e.currentTarget.value)}>
          <option value="">{tt("tests.envs.default_none")}</option>
          <For each={names()}>{(name) => <option value={name}>{name}</option>}</For>
        </select>
      </label>
      <p class="orvane-dim">{tt("tests.envs.protected_hint")}</p>
      <For each={errors()?.list ?? []}>{(code) => <p class="orvane-tests-error" data-error={code}>{tt(errorKey(code))}</p>}</For>
      <Show when={saveError()}>{(text) => <p class="orvane-tests-error" role="alert">{text()}</p>}</Show>
      <div class="orvane-tests-controls">
        <button type="submit" class="orvane-button is-accent" data-action="save" disabled={envSaving()}>
          {envSaving() ? tt("tests.envs.saving") : tt("tests.envs.save")}
        </button>
        <button type="button" class="orvane-button" data-action="cancel" onClick={closeEnvEditor}>{tt("tests.envs.cancel")}</button>
      </div>
    </form>
  );
}

// One project's configuration in the projects card: its warnings, environments and credentials with
// the state of each secret, and the editor that sets or removes a keychain or local secret.
import { createSignal, For, onMount, Show } from "solid-js";
import { t, type TextKey } from "../i18n/translate";
import { orvaneConfigGet, orvaneSecretClear, orvaneSecretSet } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { editTarget, fieldNote, readConfigView, type ProjectConfigView, type ProjectCredential, type ProjectField } from "./projects";

interface Outcome {
  text: string;
  error: boolean;
}

// The outcome is kept by the caller: reloading the configuration draws the editor anew.
function SecretEditor(props: { root: string; credential: ProjectCredential; field: ProjectField; target: "keychain" | "local";
  reload: () => Promise<void>; setOutcome: (outcome: Outcome | null) => void }) {
  const [value, setValue] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const setOutcome = (outcome: Outcome | null) => props.setOutcome(outcome);
  const run = async (action: "save" | "clear") => {
    setBusy(true);
    try {
      if (action === "save") await orvaneSecretSet(props.root, props.credential.name, props.field.field, value());
      else await orvaneSecretClear(props.root, props.credential.name, props.field.field);
      setValue("");
      setOutcome({ text: t(`projects.secret_${action === "save" ? "saved" : "cleared"}.${props.target}` as TextKey), error: false });
      await props.reload();
    } catch (err) {
      setOutcome({ text: t(`projects.secret_failed.${props.target}` as TextKey, { error: describeError(err) }), error: true });
    } finally {
      setBusy(false);
    }
  };
  const title = () => t("projects.secret_title", { credential: props.credential.name, field: props.field.field });
  return (
    <form class="orvane-devmode-secret" aria-label={title()} onSubmit={(e) => { e.preventDefault(); void run("save"); }}>
      <label>
        <span class="orvane-dim">{title()}</span>
        <input type="password" autocomplete="off" value={value()} aria-label={title()}
          placeholder={t(props.field.set ? "projects.secret_placeholder_set" : "projects.secret_placeholder_new")}
          onInput={(e) => setValue(e.currentTarget.value)} />
      </label>
      <button type="submit" class="orvane-button is-small" disabled={busy() || value() === ""}>
        {t(`projects.secret_save.${props.target}` as TextKey)}
      </button>
      <Show when={props.field.set}>
        <button type="button" class="orvane-button is-small" disabled={busy()} onClick={() => void run("clear")}>
          {t("projects.secret_remove")}
        </button>
      </Show>
    </form>
  );
}

export function ProjectDetails(props: { root: string }) {
  const [view, setView] = createSignal<ProjectConfigView | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [outcomes, setOutcomes] = createSignal<Record<string, Outcome | null>>({});
  const outcomeOf = (key: string) => outcomes()[key] ?? null;
  const load = async () => {
    try {
      setView(readConfigView(await orvaneConfigGet(props.root)));
      setError(null);
    } catch (err) {
      setError(t("projects.config_failed", { error: describeError(err) }));
    }
  };
  onMount(() => void load());
  return (
    <div class="orvane-devmode-project-details" data-project-root={props.root}>
      <Show when={error()}><p class="orvane-error-text">{error()}</p></Show>
      <Show when={view()} fallback={<Show when={!error()}><p class="orvane-dim">{t("projects.loading")}</p></Show>}>
        {(v) => (
          <>
            <Show when={v().warnings.length > 0}>
              <ul class="orvane-devmode-warnings">
                <For each={v().warnings}>{(w) => <li class="orvane-warning-text">{w}</li>}</For>
              </ul>
            </Show>
            <h5>{t("projects.envs")}</h5>
            <Show when={v().envs.length > 0} fallback={<p class="orvane-dim">{t("projects.no_envs")}</p>}>
              <ul class="orvane-devmode-envs">
                <For each={v().envs}>
                  {(env) => (
                    <li>
                      <strong>{env.name}</strong> <span class="orvane-dim">{env.baseUrl}</span>
                      <Show when={env.name === v().defaultEnv}><span class="orvane-devmode-tag">{t("projects.default")}</span></Show>
                      <Show when={env.protected}><span class="orvane-devmode-tag">{t("projects.protected")}</span></Show>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <h5>{t("projects.credentials")}</h5>
            <Show when={v().credentials.length > 0} fallback={<p class="orvane-dim">{t("projects.no_credentials")}</p>}>
              <For each={v().credentials}>
                {(credential) => (
                  <div class="orvane-devmode-credential" data-credential={credential.name}>
                    <div>
                      <strong>{credential.name}</strong>
                      <Show when={credential.username}> <span class="orvane-dim">{t("projects.user", { user: credential.username! })}</span></Show>
                      <span class="orvane-devmode-tag" classList={{ "is-missing": !credential.ready }}>
                        {t(credential.ready ? "projects.ready" : "projects.missing_secrets")}
                      </span>
                    </div>
                    <ul class="orvane-devmode-fields">
                      <For each={credential.fields}>
                        {(field) => (
                          <li data-field={field.field}>
                            <span>{field.field}</span>{" "}
                            <span class="orvane-dim">{t(`projects.source.${field.source}` as TextKey)}</span>
                            <Show when={field.reference}> <code>{field.reference}</code></Show>{" "}
                            <span class="orvane-devmode-tag" classList={{ "is-missing": !field.set }}>
                              {t(field.set ? "projects.field_set" : "projects.field_missing")}
                            </span>
                            <Show when={fieldNote(field, v()) === "env"}>
                              <p class="orvane-dim">{t("projects.env_source", { name: field.reference ?? "ORVANE_TEST_*" })}</p>
                            </Show>
                            <Show when={fieldNote(field, v()) === "local_not_ignored"}>
                              <p class="orvane-warning-text">{t("projects.local_not_ignored")}</p>
                            </Show>
                            <Show when={editTarget(field, v())}>
                              {(target) => (
                                <SecretEditor root={props.root} credential={credential} field={field} target={target()} reload={load}
                                  setOutcome={(o) => setOutcomes({ ...outcomes(), [`${credential.name}.${field.field}`]: o })} />
                              )}
                            </Show>
                            <Show when={outcomeOf(`${credential.name}.${field.field}`)}>
                              {(o) => <p classList={{ "orvane-error-text": o().error, "orvane-dim": !o().error }}>{o().text}</p>}
                            </Show>
                          </li>
                        )}
                      </For>
                    </ul>
                  </div>
                )}
              </For>
            </Show>
          </>
        )}
      </Show>
    </div>
  );
}

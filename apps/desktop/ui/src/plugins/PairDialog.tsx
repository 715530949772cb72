// The pairing dialog: the user ticks what Orvane may do, the plugin shows a code, the user types it.
// Everything the plugin named (its name, scopes, messages) goes into the page as text only.
import { For, onCleanup, onMount, Show } from "solid-js";
import { t } from "../i18n/translate";
import { createPairing, type PairingNotice } from "./pairing";
import { isSensitiveScope, type PluginSummary } from "./rules";
import { scopeLabel } from "./scopes";
import { Modal } from "../shared/Modal";


function Notice(props: { notice: PairingNotice }) {
  const n = props.notice;
  if ("plain" in n) return <p class="orvane-error-text" role="alert">{n.plain}</p>;
  return (
    <div class="orvane-pair-notice" role="alert">
      <p class="orvane-error-text">{t(n.key, n.params)}</p>
      <Show when={n.detail}>
        <details>
          <summary>{t("plugins.pair.details")}</summary>
          <code>{n.detail}</code>
        </details>
      </Show>
    </div>
  );
}

export function PairDialog(props: { plugin: PluginSummary; onClose: () => void }) {
  const pairing = createPairing(props.plugin);
  const app = pairing.app;
  let box: HTMLDivElement | undefined;
  let field: HTMLInputElement | undefined;

  const timer = setInterval(pairing.tick, 1000);
  onCleanup(() => clearInterval(timer));
  onMount(() => box?.querySelector<HTMLElement>("input, button:not([disabled])")?.focus());

  const ask = async () => {
    await pairing.request();
    if (pairing.step() === "code") field?.focus();
  };

  function onKey(e: KeyboardEvent) {
    if (e.key !== "Tab" || !box) return;
    const all = [...box.querySelectorAll<HTMLElement>("input:not([disabled]), button:not([disabled]), summary")];
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : at === all.length - 1 ? 0 : at + 1;
    e.preventDefault();
    all[next]!.focus();
  }

  return (
    // Escape stops at this dialog: the settings overlay underneath closes on it too.
    <Modal blocker="plugin-pair" backdrop="orvane-modal-backdrop orvane-pair-backdrop" onDismiss={() => props.onClose()} escape="inside" ref={box}
      class="orvane-modal orvane-pair-dialog" aria-modal="true" label={t("plugins.pair.title", { app })} onKeyDown={onKey} data-step={pairing.step()}>
      <h3>{t("plugins.pair.title", { app })}</h3>

      <Show when={pairing.step() === "scopes"}>
        <p>{t("plugins.pair.question", { app })}</p>
        <ul class="orvane-pair-scopes">
          <For each={pairing.offered}>
            {(scope) => (
              <li>
                <label>
                  <input type="checkbox" checked={pairing.checked().has(scope)} disabled={pairing.busy()}
                    onChange={(e) => pairing.toggle(scope, e.currentTarget.checked)} data-scope={scope} />
                  <span>{scopeLabel(scope)}</span>
                  <code class="orvane-dim">{scope}</code>
                  <Show when={isSensitiveScope(scope, props.plugin.type)}>
                    <span class="orvane-tag is-sensitive">{t("plugins.scope.sensitive")}</span>
                  </Show>
                </label>
              </li>
            )}
          </For>
        </ul>
        <Show when={pairing.busy()}>
          <p class="orvane-dim" role="status">{t("plugins.pair.asking", { app })}</p>
        </Show>
      </Show>

      <Show when={pairing.step() === "code"}>
        <p>{t("plugins.pair.code_prompt", { app })}</p>
        <label class="orvane-pair-code">
          <span>{t("plugins.pair.code_label")}</span>
          <input ref={field} type="text" inputMode="numeric" autocomplete="one-time-code" spellcheck={false}
            value={pairing.code()} disabled={pairing.expired()}
            onInput={(e) => {
              const digits = pairing.setCode(e.currentTarget.value);
              if (e.currentTarget.value !== digits) e.currentTarget.value = digits;
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") void pairing.connect();
            }} />
        </label>
        <Show when={!pairing.expired()} fallback={
          <Show when={!pairing.notice()}>
            <p class="orvane-error-text">{t("plugins.pair.expired")}</p>
          </Show>
        }>
          <p class="orvane-dim" aria-live="off">{t("plugins.pair.expires", { seconds: pairing.expiresIn() })}</p>
        </Show>
      </Show>

      <Show when={pairing.step() === "done"}>
        <p class="orvane-pair-done" role="status">{t("plugins.pair.done", { app: pairing.result()?.name ?? app })}</p>
      </Show>

      <Show when={pairing.notice()} keyed>{(n) => <Notice notice={n} />}</Show>
      <Show when={pairing.waiting()}>
        <p class="orvane-error-text" role="alert">{t("plugins.pair.rate_limited", { app, seconds: pairing.waitSeconds() })}</p>
      </Show>

      <div class="orvane-modal-actions">
        <Show when={pairing.step() === "done"} fallback={
          <button type="button" class="orvane-button is-quiet" onClick={() => props.onClose()}>{t("common.cancel")}</button>
        }>
          <button type="button" class="orvane-button" onClick={() => props.onClose()}>{t("common.close")}</button>
        </Show>
        <Show when={pairing.step() === "scopes"}>
          <button type="button" class="orvane-button is-accent" disabled={!pairing.canRequest()} onClick={() => void ask()}>
            {t("plugins.pair.request", { app })}
          </button>
        </Show>
        <Show when={pairing.step() === "code" && pairing.expired()}>
          <button type="button" class="orvane-button is-accent" disabled={!pairing.canRequest()} onClick={() => void ask()}>
            {t("plugins.pair.new_code")}
          </button>
        </Show>
        <Show when={pairing.step() === "code" && !pairing.expired()}>
          <button type="button" class="orvane-button is-accent" disabled={!pairing.canConnect()} onClick={() => void pairing.connect()}>
            {pairing.busy() ? t("plugins.pair.connecting") : t("plugins.pair.connect")}
          </button>
        </Show>
      </div>
    </Modal>
  );
}

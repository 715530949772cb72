import { createMemo, createSignal, For, onMount, Show } from "solid-js";
import { isNoKeyring } from "../runtime/errors";
import { t, type TextKey } from "../i18n/translate";
import { byokLlmComplete, byokLlmHasKey, secretDelete, secretSet } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { inShell } from "../runtime/ipc";
import { Badge } from "../shared/ModelPicker";
import { Icon } from "../icons/icons";
import { readKeyStatus, type KeyStatus } from "./key-status";
import {
  checkCompletion,
  isProviderEnabled,
  loadOpenrouterCatalogue,
  openrouterEnabledModels,
  PROVIDERS,
  setOpenrouterEnabledModels,
  setProviderEnabled,
  type ModelEntry,
  type ProviderDef,
} from "../preferences/models";

const MAX_ROWS = 200;

function OpenrouterModels() {
  const [catalogue, setCatalogue] = createSignal<ModelEntry[] | null>(null);
  const [failed, setFailed] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const [working, setWorking] = createSignal<ReadonlySet<string>>(new Set(openrouterEnabledModels().map((m) => m.id)));
  const [saved, setSaved] = createSignal(false);
  onMount(async () => {
    const { models, failed } = await loadOpenrouterCatalogue();
    setCatalogue(models);
    setFailed(failed);
  });
  const rows = createMemo(() => {
    const q = query().trim().toLowerCase();
    return (catalogue() ?? []).filter((m) => q === "" || m.id.toLowerCase().includes(q) || m.name.toLowerCase().includes(q)).slice(0, MAX_ROWS);
  });
  const toggle = (id: string) => {
    const next = new Set(working());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setWorking(next);
    setSaved(false);
  };
  return (
    <section class="orvane-openrouter">
      <h4>
        {t("byok.models.heading")} <span class="orvane-dim">{t("byok.models.selected", { count: working().size })}</span>
      </h4>
      <Show when={catalogue()} fallback={<p class="orvane-dim">{t("byok.models.loading")}</p>}>
        <Show when={failed()}>
          <p class="orvane-dim">{t("byok.models.unreachable")}</p>
        </Show>
        <input type="search" placeholder={t("byok.models.search")} aria-label={t("byok.models.search")} value={query()}
          onInput={(e) => setQuery(e.currentTarget.value)} />
        <ul class="orvane-model-checklist">
          <For each={rows()}>
            {(m) => (
              <li>
                <label title={working().has(m.id) ? t("byok.models.remove", { model: m.name }) : t("byok.models.add", { model: m.name })}>
                  <input type="checkbox" checked={working().has(m.id)} onChange={() => toggle(m.id)} />
                  <Badge id={m.id} size={20} />
                  <span>{m.name}</span>
                  <span class="orvane-dim">{m.id}</span>
                </label>
              </li>
            )}
          </For>
        </ul>
        <button type="button" class="orvane-button is-small"
          onClick={() => {
            setOpenrouterEnabledModels((catalogue() ?? []).filter((m) => working().has(m.id)));
            setSaved(true);
          }}>
          {t("byok.models.save")}
        </button>
        <Show when={saved()}>
          <span class="orvane-dim"> {t("common.saved")}</span>
        </Show>
      </Show>
    </section>
  );
}

// "reading" until the keyring has answered: a read can wait on the keyring's password prompt, and
// meanwhile nothing is known either way.
function ProviderCard(props: { provider: ProviderDef; status: KeyStatus | "reading"; onChanged: () => void; onReadAgain: () => void }) {
  const p = () => props.provider;
  const configured = () => props.status === "configured";
  const unreadable = () => props.status === "unreadable";
  const known = () => props.status !== "reading";
  const [key, setKey] = createSignal("");
  const [showKey, setShowKey] = createSignal(false);
  const [saving, setSaving] = createSignal(false);
  const [removing, setRemoving] = createSignal(false);
  const [test, setTest] = createSignal<{ state: "running" | "ok" | "failed"; error?: string } | null>(null);
  const [failure, setFailure] = createSignal<{ text: TextKey; detail: string } | null>(null);

  // What failed, in words the user can act on; the store's own message stays available as the detail.
  function failed(text: TextKey, err: unknown) {
    setFailure({ text: isNoKeyring(err) ? "byok.no_keyring" : text, detail: describeError(err) });
  }

  async function save() {
    const value = key().trim();
    if (value === "" || saving()) return;
    setSaving(true);
    setFailure(null);
    try {
      await secretSet("byok", p().id, value);
      setKey("");
      props.onChanged();
    } catch (err) {
      console.warn("[byok] save failed", describeError(err));
      failed("byok.save_failed", err);
    } finally {
      setSaving(false);
    }
  }

  async function remove() {
    setRemoving(true);
    setFailure(null);
    try {
      await secretDelete("byok", p().id);
      setTest(null);
      props.onChanged();
    } catch (err) {
      console.warn("[byok] delete failed", describeError(err));
      failed("byok.delete_failed", err);
    } finally {
      setRemoving(false);
    }
  }

  async function runTest() {
    setTest({ state: "running" });
    try {
      const reply = await byokLlmComplete(p().id, {
        model: p().defaultModel,
        messages: [{ role: "user", content: "ping" }],
        max_tokens: 5,
      });
      const verdict = checkCompletion(reply);
      setTest(verdict.ok ? { state: "ok" } : { state: "failed", error: t(verdict.error as TextKey) });
    } catch (err) {
      setTest({ state: "failed", error: describeError(err) });
    }
  }

  return (
    <div class="orvane-provider-card" data-provider={p().id}>
      <header>
        <strong>{p().name}</strong>
        <span class="orvane-tag" classList={{ "is-on": configured() }} data-status={props.status}>
          {!known() ? t("common.loading") : configured() ? t("byok.configured") : unreadable() ? t("byok.unreadable") : t("byok.not_configured")}
        </span>
      </header>
      <p class="orvane-dim">
        {t(`byok.provider.${p().id}.desc` as TextKey)}{" "}
        <button type="button" class="orvane-link-button" title={p().keyPage}
          onClick={() => void import("../runtime/opener").then(({ openUrl }) => openUrl(p().keyPage)).catch((err) => console.warn("[byok] could not open the key page:", err))}>
          {t("byok.get_key", { provider: p().name })}
        </button>
      </p>
      {/* Whether a key is saved is not known (yet, or the keyring could not be read): no field to type it
          again; once unreadable, only the way to read it again (the keyring asks for its password then). */}
      <Show
        when={known() && !unreadable()}
        fallback={
          <Show when={unreadable()}>
            <div class="orvane-key-failure" role="status">
              <p>{t("browse.error.keychain_unavailable")}</p>
              <p class="orvane-dim">{t("byok.unlock_hint")}</p>
              <button type="button" class="orvane-button is-small" onClick={props.onReadAgain}>
                {t("byok.read_again")}
              </button>
            </div>
          </Show>
        }
      >
        <Show
          when={configured()}
          fallback={
            <div class="orvane-key-entry">
              <input type={showKey() ? "text" : "password"} autocomplete="off" placeholder={t("byok.key_placeholder")}
                aria-label={t("byok.key_placeholder")} value={key()} onInput={(e) => setKey(e.currentTarget.value)}
                onKeyDown={(e) => e.key === "Enter" && void save()} />
              <button type="button" class="orvane-icon-button" aria-label={showKey() ? t("byok.hide_key") : t("byok.show_key")}
                title={showKey() ? t("byok.hide_key") : t("byok.show_key")} onClick={() => setShowKey(!showKey())}>
                <Icon name={showKey() ? "eyeOff" : "eye"} size={16} />
              </button>
              <button type="button" class="orvane-button is-small" disabled={key().trim() === "" || saving()} onClick={() => void save()}>
                {saving() ? t("common.saving") : t("byok.save")}
              </button>
            </div>
          }
        >
          <div class="orvane-settings-line">
            <button type="button" role="switch" class="orvane-switch" aria-checked={isProviderEnabled(p().id)}
              aria-label={isProviderEnabled(p().id) ? t("byok.disable_label", { provider: p().name }) : t("byok.enable_label", { provider: p().name })}
              title={isProviderEnabled(p().id) ? t("byok.disable_tip") : t("byok.enable_tip")}
              onClick={() => setProviderEnabled(p().id, !isProviderEnabled(p().id))}>
              <span />
            </button>
            <span>{isProviderEnabled(p().id) ? t("byok.enabled") : t("byok.disabled")}</span>
            <button type="button" class="orvane-button is-small is-quiet" disabled={removing()}
              title={t("byok.delete_tip", { provider: p().name })} onClick={() => void remove()}>
              {removing() ? t("common.removing") : t("common.delete")}
            </button>
          </div>
        </Show>
      </Show>
      <Show when={failure()}>
        {(f) => (
          <div class="orvane-key-failure" role="alert">
            <p>{t(f().text)}</p>
            <details>
              <summary>{t("byok.failure_details")}</summary>
              <code>{f().detail}</code>
            </details>
          </div>
        )}
      </Show>
      <Show when={known() && !unreadable()}>
        <div class="orvane-settings-line">
          <button type="button" class="orvane-button is-small" disabled={!configured() || test()?.state === "running"}
            title={configured() ? t("byok.test_tip", { model: p().defaultModel }) : t("byok.test_needs_key")} onClick={() => void runTest()}>
            {t("byok.test")}
          </button>
          <Show when={test()}>
            {(tr) => (
              <span class="orvane-test-result" data-state={tr().state}>
                {tr().state === "running" ? t("byok.testing") : tr().state === "ok" ? t("byok.test_ok") : t("byok.test_failed")}
                <Show when={tr().error}> — {tr().error}</Show>
              </span>
            )}
          </Show>
        </div>
      </Show>
      <Show when={p().id === "openrouter" && configured()}>
        <OpenrouterModels />
      </Show>
    </div>
  );
}

export function KeysTab() {
  const [selected, setSelected] = createSignal("openrouter");
  const [keys, setKeys] = createSignal<ReadonlyMap<string, KeyStatus> | null>(null);
  async function refresh(asked = false) {
    if (!inShell()) {
      setKeys(new Map());
      return;
    }
    setKeys(await readKeyStatus(PROVIDERS.map((p) => p.id), byokLlmHasKey, asked));
  }
  const status = (id: string): KeyStatus | "reading" => {
    const read = keys();
    return read ? (read.get(id) ?? "absent") : "reading";
  };
  onMount(() => void refresh());
  const provider = () => PROVIDERS.find((p) => p.id === selected()) ?? PROVIDERS[0]!;
  return (
    <div class="orvane-settings-tab" data-tab="keys">
      <h3>{t("byok.title")}</h3>
      <p class="orvane-dim">{t("byok.subtitle")}</p>
      <p class="orvane-dim">{t("byok.security")}</p>
      <select aria-label={t("byok.provider_select")} value={selected()} onChange={(e) => setSelected(e.currentTarget.value)}>
        <For each={PROVIDERS}>
          {(p) => (
            <option value={p.id}>
              {p.name}
              {status(p.id) === "configured" ? ` — ${t("byok.configured")}` : status(p.id) === "unreadable" ? ` — ${t("byok.unreadable")}` : ""}
            </option>
          )}
        </For>
      </select>
      <Show when={provider()} keyed>
        {(p) => <ProviderCard provider={p} status={status(p.id)} onChanged={() => void refresh()} onReadAgain={() => void refresh(true)} />}
      </Show>
      <p class="orvane-dim">{t("byok.footer")}</p>
    </div>
  );
}

// "Understand how we render this": what the service sent, what it declared about rendering, and
// what Orvane uses today, for each object of a panel.
import { createSignal, For, Show } from "solid-js";
import { Icon } from "../icons/icons";
import type { DataPanel } from "../panels/types";
import { t } from "../i18n/translate";
import { defaultConfigFor } from "./component-config";
import { readServiceTheme } from "./theme-read";
import { ageText, declaredTheme, gatewayDerivedAt, inspectJson, jsonTokens, provenanceOf, splitObject } from "./inspect";
import { buildServiceMenu, ignoredText } from "./navigation";
import { isObj } from "../lib/read";
import { language } from "../i18n/language";
import { Modal } from "../shared/Modal";

const BASE_KEYS: ReadonlySet<string> = new Set(["kivo_type", "id", "ts", "label"]);

function Json(props: { value: unknown; highlight?: boolean }) {
  const out = () => inspectJson(props.value);
  return (
    <>
      <pre class="orvane-inspector-json">
        <For each={jsonTokens(out().text, props.highlight ? BASE_KEYS : undefined)}>
          {(token) => (token.kind === "plain" ? token.text : <span class={`orvane-json-${token.kind}`}>{token.text}</span>)}
        </For>
      </pre>
      <Show when={out().capped}><p class="orvane-dim">{t("inspector.capped", { lines: 400, chars: 20000 })}</p></Show>
    </>
  );
}

export function Inspector(props: { panel: DataPanel; onClose: () => void }) {
  const [index, setIndex] = createSignal(0);
  const total = () => props.panel.items.length;
  const item = () => props.panel.items[Math.min(index(), Math.max(0, total() - 1))];
  const step = (by: number) => setIndex((i) => (((i + by) % total()) + total()) % total());
  const split = () => (item() ? splitObject(item()!.data, item()!.id, item()!.receivedAt) : undefined);
  const declared = () => {
    const d = props.panel.declaredHints;
    if (isObj(d) && Object.keys(d).length > 0) return d;
    const h = Object.fromEntries(Object.entries(props.panel.hints ?? {}).filter(([, v]) => v !== undefined && v !== null && v !== ""));
    return Object.keys(h).length > 0 ? h : undefined;
  };
  const ignored = () => {
    const theme = declaredTheme(props.panel);
    return [
      ...buildServiceMenu({ navigation: props.panel.navigation, i18n: props.panel.manifestI18n, userLanguage: language() }).ignored.map(ignoredText),
      ...(theme === undefined ? [] : readServiceTheme(theme).ignored.map((i) => `ai_hints.rendering.theme.${ignoredText(i)}`)),
    ];
  };
  const used = () => defaultConfigFor(split()?.base.kivo_type);
  return (
    <Modal blocker={`inspector:${props.panel.id}`} onDismiss={() => props.onClose()} escape="anywhere" class="orvane-modal orvane-inspector"
      data-native-occluder label={t("inspector.title")}>
      <header class="orvane-settings-section-head">
        <div>
          <h3>{t("inspector.title")}</h3>
          <p class="orvane-dim">{props.panel.serviceId} · {String(split()?.base.kivo_type ?? "—")} · {t(`source.${provenanceOf(props.panel.serviceId)}`)}</p>
        </div>
        <div class="orvane-kivo-row">
          <Show when={total() > 1}>
            <button type="button" class="orvane-icon-button" aria-label={t("inspector.previous")} onClick={() => step(-1)}><Icon name="chevronLeft" size={16} /></button>
            <span data-inspector-step>{t("inspector.step", { current: index() + 1, total: total() })}</span>
            <button type="button" class="orvane-icon-button" aria-label={t("inspector.next")} onClick={() => step(1)}><Icon name="chevronRight" size={16} /></button>
          </Show>
          <button type="button" class="orvane-button" onClick={() => props.onClose()}>{t("common.close")}</button>
        </div>
      </header>
      <section>
        <h4>1. {t("inspector.sent")}</h4>
        <Json value={split()?.base} highlight />
        <Json value={split()?.payload} />
        <Show when={split()?.ext !== undefined} fallback={<p class="orvane-dim">{t("inspector.no_ext")}</p>}><Json value={split()?.ext} /></Show>
      </section>
      <section>
        <h4>2. {t("inspector.declared")}</h4>
        <Show when={declared()} fallback={<p class="orvane-dim">{t("inspector.declared.none")}</p>}>{(d) => <Json value={d()} />}</Show>
        <Show when={ignored().length > 0}>
          <ul>{ignored().map((i) => <li class="orvane-inspector-json">{i}</li>)}</ul>
          <p class="orvane-dim">{t("inspector.declared.ignored_note")}</p>
        </Show>
      </section>
      <section>
        <h4>3. {t("inspector.used")}</h4>
        <Json value={used().config} />
        <Show when={used().fallback}><p class="orvane-dim" data-inspector-fallback>{t("inspector.used.fallback")}</p></Show>
        <p class="orvane-dim">{t("inspector.note")}</p>
      </section>
    </Modal>
  );
}

/** The source badge; `data` is the object shown, whose mark says whether the gateway derived it. */
export function ProvenanceBadge(props: { serviceId: string; data?: unknown }) {
  const kind = () => provenanceOf(props.serviceId);
  const gatewayAt = () => (kind() === "derived" ? gatewayDerivedAt(props.data) : null);
  const label = () => {
    const at = gatewayAt();
    if (at === null) return t(`source.${kind()}`);
    const age = ageText(at, Date.now());
    return t("source.derived_gateway", { age: t(age.key, { n: age.n }) });
  };
  return (
    <Show when={kind() !== "unknown"}>
      <span class={`orvane-source-badge is-${kind()}`}
        title={gatewayAt() === null ? t(`source.${kind()}_tip`) : t("source.derived_gateway_tip")}>
        {kind() === "native" ? "🛡 " : ""}{label()}
      </span>
    </Show>
  );
}

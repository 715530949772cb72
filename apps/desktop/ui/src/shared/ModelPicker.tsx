import { createSignal, For, onMount, Show } from "solid-js";
import { t } from "../i18n/translate";
import { Icon } from "../icons/icons";
import { brandBadge, groupModels, modelChoice, modelDisplayName, pickerModels } from "../preferences/models";
import { Modal } from "./Modal";

export function Badge(props: { id: string; size?: number }) {
  const size = () => props.size ?? 26;
  return (
    <span
      class="orvane-badge"
      aria-hidden="true"
      style={{
        width: `${size()}px`,
        height: `${size()}px`,
        "font-size": `${Math.round(size() * 0.42)}px`,
        background: brandBadge(props.id).colour,
        color: brandBadge(props.id).ink,
      }}
    >
      {brandBadge(props.id).letter}
    </span>
  );
}

/** The model list as a dialog; `blocker` is the name its caller hides the page views under while it is open. */
export function ModelPicker(props: { blocker: string; onChoose: (id: string) => void; onClose: () => void }) {
  const [query, setQuery] = createSignal("");
  let search!: HTMLInputElement;
  onMount(() => {
    search.focus();
  });
  const groups = () => groupModels(pickerModels(), query(), t("common.other"));
  return (
    <Modal blocker={props.blocker} onDismiss={props.onClose} escape="inside" class="orvane-modal orvane-model-picker" data-native-occluder
      label={t("modelpicker.title")}>
      <header>
        <h3>{t("modelpicker.title")}</h3>
        <button type="button" class="orvane-icon-button" aria-label={t("common.close")} onClick={props.onClose}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <input ref={search} type="search" placeholder={t("modelpicker.search")} aria-label={t("modelpicker.search")}
        value={query()} onInput={(e) => setQuery(e.currentTarget.value)} />
      <div class="orvane-model-list">
        <button type="button" class="orvane-model-row" aria-pressed={modelChoice() === ""} onClick={() => props.onChoose("")}>
          <span class="orvane-model-name">{t("input.model.auto")}</span>
          <span class="orvane-dim">{t("modelpicker.auto_desc")}</span>
          <Show when={modelChoice() === ""}><Icon name="check" size={16} /></Show>
        </button>
        <Show
          when={pickerModels().length > 0}
          fallback={<p class="orvane-dim">{t("modelpicker.none")}</p>}
        >
          <Show when={groups().length > 0} fallback={<p class="orvane-dim">{t("modelpicker.no_match", { query: query().trim() })}</p>}>
            <For each={groups()}>
              {(group) => (
                <section>
                  <h4>{group.vendor}</h4>
                  <For each={group.models}>
                    {(model) => (
                      <button type="button" class="orvane-model-row" aria-pressed={modelChoice() === model.id}
                        title={t("topbar.model_select_tip", { model: model.name || modelDisplayName(model.id) })}
                        onClick={() => props.onChoose(model.id)}>
                        <Badge id={model.id} />
                        <span class="orvane-model-name">{model.name || modelDisplayName(model.id)}</span>
                        <span class="orvane-dim">{model.id}</span>
                        <Show when={modelChoice() === model.id}><Icon name="check" size={16} /></Show>
                      </button>
                    )}
                  </For>
                </section>
              )}
            </For>
          </Show>
        </Show>
      </div>
    </Modal>
  );
}

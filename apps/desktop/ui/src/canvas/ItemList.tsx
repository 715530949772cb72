// The plain body of data and detail panels: each item's title and text, drawn as text. Richer views
// per kind of object replace it as they arrive.
import { For, Show } from "solid-js";
import { isSelected, toggleSelection } from "./selection";
import { t } from "../i18n/translate";
import type { Item, Panel } from "../panels/types";

const TITLE_KEYS = ["title", "name", "label", "headline", "subject"];
const TEXT_KEYS = ["summary", "description", "snippet", "body", "content", "caption"];

function pick(data: unknown, keys: string[]): string | undefined {
  const d = (data ?? {}) as Record<string, unknown>;
  for (const k of keys) if (typeof d[k] === "string" && d[k] !== "") return d[k] as string;
  return undefined;
}

function webAddress(data: unknown): string | undefined {
  const raw = pick(data, ["url", "link"]);
  if (!raw) return undefined;
  try {
    const u = new URL(raw);
    return u.protocol === "http:" || u.protocol === "https:" ? u.host : undefined;
  } catch {
    return undefined;
  }
}

export function ItemList(props: { panel: Panel; items: Item[] }) {
  return (
    <ul class="orvane-item-list">
      <For each={props.items}>
        {(item) => (
          <li class="orvane-item" data-item-id={item.id} classList={{ "is-selected": isSelected(item.id) }}>
            <input type="checkbox" class="orvane-item-select" checked={isSelected(item.id)} aria-label={t("item.select")}
              title={t("item.select")} onChange={() => toggleSelection(item, props.panel.id)} />
            <strong>{pick(item.data, TITLE_KEYS) ?? t("common.item")}</strong>
            <Show when={pick(item.data, TEXT_KEYS)}>{(text) => <p>{text().slice(0, 400)}</p>}</Show>
            <Show when={webAddress(item.data)}>{(host) => <span class="orvane-dim">{host()}</span>}</Show>
          </li>
        )}
      </For>
    </ul>
  );
}

// Settings → Plugins: the local app plugins the core found; until this build can list them, why not.
import { For, Show } from "solid-js";
import { t } from "../i18n/translate";
import { isObj } from "../kivo/read";
import { pluginsList } from "../runtime/api";
import { createLoader } from "./loader";

interface PluginRow {
  id: string;
  name: string;
  type: string;
  version: string;
  status: string;
}

function readPlugins(answer: unknown): PluginRow[] {
  const list = Array.isArray(answer) ? answer : isObj(answer) && Array.isArray(answer.plugins) ? answer.plugins : [];
  return list.filter(isObj).flatMap((p) => {
    const id = typeof p.id === "string" ? p.id : typeof p.pluginId === "string" ? p.pluginId : "";
    if (id === "") return [];
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    return [{ id, name: text(p.name) || id, type: text(p.type), version: text(p.version), status: text(p.status) }];
  });
}

function errorMessage(err: unknown): string {
  if (typeof err === "string") return err;
  if (isObj(err) && typeof err.message === "string" && err.message.trim() !== "") return err.message;
  return err instanceof Error ? err.message : JSON.stringify(err);
}

export function PluginsTab() {
  const [plugins, reload] = createLoader(async () => readPlugins(await pluginsList()));
  return (
    <div class="orvane-settings-tab" data-tab="plugins">
      <header class="orvane-settings-section-head">
        <h3>{t("plugins.settings.title", { count: plugins().data?.length ?? 0 })}</h3>
        <button type="button" class="orvane-button" onClick={reload}>{t("connectors.kivo.refresh")}</button>
      </header>
      <p class="orvane-dim">{t("plugins.settings.body")}</p>
      <Show when={plugins().error !== undefined}>
        <p class="orvane-error-text" role="alert">{t("plugins.settings.unavailable", { error: errorMessage(plugins().error) })}</p>
      </Show>
      <Show when={plugins().error === undefined && plugins().data}>
        {(list) => (
          <Show when={list().length > 0} fallback={<p class="orvane-dim">{t("plugins.settings.empty")}</p>}>
            <ul class="orvane-service-list">
              <For each={list()}>
                {(p) => (
                  <li class="orvane-service-row">
                    <div class="orvane-service-main">
                      <strong>{p.name}</strong>
                      <span class="orvane-dim">{[p.type, p.version && `v${p.version}`, p.status].filter(Boolean).join(" · ")}</span>
                    </div>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        )}
      </Show>
    </div>
  );
}

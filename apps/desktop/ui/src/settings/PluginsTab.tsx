// Settings → Plugins: the local app plugins the core knows, live from the plugin events, and the
// pairing dialog. Loaded when the tab is first opened.
import { createEffect, createSignal, For, Index, on, onMount, Show } from "solid-js";
import { setSettingsOpen } from "../overlays/ui-state";
import { t, type TextKey } from "../i18n/translate";
import { PairDialog } from "../plugins/PairDialog";
import { actionLabel, scopeLabel } from "../plugins/scopes";
import "../plugins/plugins.css";
import { openPluginPanel } from "../plugins/panels";
import { offeredScopes, readAuditLines, STATUS_TONE, TYPE_INFO, unsupportedActions, type AuditEntry, type PluginSummary } from "../plugins/rules";
import {
  getPlugin,
  launchPlugin,
  loadPluginAudit,
  pluginList,
  pluginsListError,
  pluginsLoaded,
  reloadPlugins,
  revokePlugin,
  setPluginOption,
} from "../plugins/store";

const ACTIVITY_LIMIT = 20;

function Activity(props: { plugin: PluginSummary }) {
  const [lines, setLines] = createSignal<AuditEntry[] | undefined>(undefined);
  const [error, setError] = createSignal<string | undefined>(undefined);
  // Read again when the pairing changes, so an open list shows the Disconnect that just happened.
  createEffect(on(() => props.plugin.paired, async () => {
    const read = await loadPluginAudit(props.plugin.id, ACTIVITY_LIMIT);
    if ("error" in read) setError(read.error);
    else setLines(readAuditLines(read.lines).slice(0, ACTIVITY_LIMIT));
  }));
  const time = (ts: number) => new Date(ts).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return (
    <div class="orvane-plugin-activity">
      <Show when={!error()} fallback={<p class="orvane-error-text" role="alert">{error()}</p>}>
        <Show when={lines()} fallback={<p class="orvane-dim">{t("common.loading")}</p>}>
          <Show when={lines()!.length > 0} fallback={<p class="orvane-dim">{t("plugins.activity.empty")}</p>}>
            <ol class="orvane-plugin-audit">
              <For each={lines()}>
                {(line) => (
                  <li data-ok={line.ok}>
                    <span class="orvane-dim">{time(line.ts)}</span> <code>{line.tool}</code> <span class="orvane-dim">{line.via}</span>
                    <Show when={!line.ok}> <span class="orvane-error-text">{t("plugins.activity.failed")}{line.error ? ` ${line.error}` : ""}</span></Show>
                  </li>
                )}
              </For>
            </ol>
          </Show>
        </Show>
      </Show>
    </div>
  );
}

function PluginRow(props: { plugin: PluginSummary; onPair: (id: string, opener: HTMLElement) => void }) {
  const p = () => props.plugin;
  const unsupported = () => unsupportedActions(p());
  // Before pairing the user sees what the plugin could be allowed; after it, what it was.
  const offered = () => offeredScopes(p());
  const canPair = () => p().status === "discovered" || p().status === "pairing";
  const [confirming, setConfirming] = createSignal(false);
  const [showActivity, setShowActivity] = createSignal(false);
  const [rowError, setRowError] = createSignal<string | undefined>(undefined);
  const disconnectWord = () => (p().status === "unauthorized" ? t("plugins.row.forget") : t("plugins.row.disconnect"));
  const disconnect = async () => {
    setConfirming(false);
    setRowError((await revokePlugin(p().id))?.message);
  };
  const launch = async () => setRowError((await launchPlugin(p().id))?.message);
  const openPanel = () => {
    openPluginPanel(p().id, p().name);
    setSettingsOpen(false);
  };
  return (
    <li class="orvane-service-row orvane-plugin-row" data-plugin-id={p().id} data-status={p().status}
      style={p().accent ? { "border-left-color": p().accent, "border-left-width": "3px" } : undefined}>
      <div class="orvane-service-main">
        <div class="orvane-plugin-head">
          <strong class="orvane-plugin-name">{p().name}</strong>
          <span class="orvane-tag">{t(`plugins.type.${p().type}` as TextKey)}</span>
          <Show when={p().version}>
            <span class="orvane-dim orvane-plugin-version">{t("plugins.row.version", { version: p().version })}</span>
          </Show>
        </div>
        <div class="orvane-plugin-status" data-tone={STATUS_TONE[p().status]}>
          <span class="orvane-plugin-dot" aria-hidden="true" />
          <span>{t(`plugins.status.${p().status}` as TextKey)}</span>
        </div>
        <Show when={p().message}>
          <p class="orvane-dim orvane-plugin-message">{p().message}</p>
        </Show>
        <Show when={p().paired} fallback={
          <Show when={offered().length > 0}>
            <p class="orvane-plugin-scopes" data-offered>
              <span class="orvane-dim">{t("plugins.row.offered")}: </span>
              {offered().map(scopeLabel).join(" · ")}
            </p>
          </Show>
        }>
          <p class="orvane-plugin-scopes">
            <span class="orvane-dim">{t("plugins.row.permissions")}: </span>
            {p().scopes.length > 0 ? p().scopes.map(scopeLabel).join(" · ") : t("plugins.row.permissions_none")}
          </p>
        </Show>
        <Show when={unsupported().length > 0}>
          <p class="orvane-dim orvane-plugin-unsupported">{t("plugins.row.unsupported", { app: p().name, actions: unsupported().map(actionLabel).join(", ") })}</p>
        </Show>
        <Show when={p().paired && TYPE_INFO[p().type].nowPlaying}>
          <label class="orvane-plugin-option">
            <input type="checkbox" data-option="pauseOrvaneVideo" checked={p().options.pauseOrvaneVideo === true}
              onChange={async (e) => setRowError((await setPluginOption(p().id, "pauseOrvaneVideo", e.currentTarget.checked))?.message)} />
            {t("plugins.row.pause_video", { app: p().name })}
          </label>
        </Show>
        <Show when={confirming()}>
          <div class="orvane-plugin-confirm" role="alertdialog">
            <p>{t("plugins.row.disconnect_confirm", { app: p().name })}</p>
            <button type="button" class="orvane-button is-small is-danger" data-confirm="disconnect" onClick={() => void disconnect()}>{disconnectWord()}</button>
            <button type="button" class="orvane-button is-small" onClick={() => setConfirming(false)}>{t("common.cancel")}</button>
          </div>
        </Show>
        <Show when={rowError()}><p class="orvane-error-text" role="alert">{rowError()}</p></Show>
        <Show when={showActivity()}><Activity plugin={p()} /></Show>
      </div>
      <div class="orvane-plugin-actions">
        <Show when={canPair()}>
          <button type="button" class="orvane-button is-small" title={t("plugins.row.pair_tip", { app: p().name })}
            onClick={(e) => props.onPair(p().id, e.currentTarget)}>
            {t("plugins.row.pair")}
          </button>
        </Show>
        <Show when={p().status === "unauthorized"}>
          <button type="button" class="orvane-button is-small" title={t("plugins.row.reconnect_tip", { app: p().name })}
            onClick={(e) => props.onPair(p().id, e.currentTarget)}>
            {t("plugins.row.reconnect")}
          </button>
        </Show>
        <Show when={p().status === "absent" && p().canLaunch}>
          <button type="button" class="orvane-button is-small" data-row-action="open-app" onClick={() => void launch()}>
            {t("plugins.action.open_app", { app: p().name })}
          </button>
        </Show>
        <Show when={p().status === "connected"}>
          <button type="button" class="orvane-button is-small" data-row-action="open-panel" onClick={openPanel}>{t("plugins.row.open_panel")}</button>
        </Show>
        <Show when={p().paired}>
          <button type="button" class="orvane-button is-small" data-row-action="disconnect" onClick={() => setConfirming(true)}>{disconnectWord()}</button>
          <button type="button" class="orvane-button is-small" data-row-action="activity" aria-pressed={showActivity()}
            onClick={() => setShowActivity(!showActivity())}>
            {t("plugins.row.activity")}
          </button>
        </Show>
      </div>
    </li>
  );
}

export function PluginsTab() {
  // The dialog keeps the summary it opened with, so a live update of the row does not restart it.
  const [pairing, setPairing] = createSignal<PluginSummary | undefined>(undefined);
  let opener: HTMLElement | undefined;
  onMount(() => void reloadPlugins());

  const openPairing = (id: string, from: HTMLElement) => {
    const plugin = getPlugin(id);
    if (!plugin) return;
    opener = from;
    setPairing(plugin);
  };
  const closePairing = () => {
    setPairing(undefined);
    if (opener?.isConnected) opener.focus();
    opener = undefined;
  };

  return (
    <div class="orvane-settings-tab" data-tab="plugins">
      <header class="orvane-settings-section-head">
        <h3>{t("plugins.settings.title", { count: pluginList().length })}</h3>
        <button type="button" class="orvane-button" title={t("plugins.settings.refresh_tip")} onClick={() => void reloadPlugins()}>
          {t("plugins.settings.refresh")}
        </button>
      </header>
      <p class="orvane-dim">{t("plugins.settings.body")}</p>
      <Show when={pluginsLoaded()} fallback={<p class="orvane-dim" role="status">{t("plugins.settings.loading")}</p>}>
        <Show when={pluginsListError() === undefined} fallback={
          <p class="orvane-error-text" role="alert">{t("plugins.settings.unavailable", { error: pluginsListError()! })}</p>
        }>
          <Show when={pluginList().length > 0} fallback={<p class="orvane-dim">{t("plugins.settings.empty")}</p>}>
            <ul class="orvane-service-list orvane-plugin-list">
              <Index each={pluginList()}>{(plugin) => <PluginRow plugin={plugin()} onPair={openPairing} />}</Index>
            </ul>
          </Show>
        </Show>
      </Show>
      <Show when={pairing()} keyed>
        {(plugin) => <PairDialog plugin={plugin} onClose={closePairing} />}
      </Show>
    </div>
  );
}

// A paired local plugin's canvas panel: for music and video plugins now playing with the queue, the
// library, playlists and search; for other plugins one form per declared action. Every call goes
// through the plugin store, which keeps the plugin's last error.
import "./plugins.css";
import { createEffect, createMemo, createSignal, For, Index, on, onCleanup, Show, type JSX } from "solid-js";
import { IconText } from "../icons/icons";
import type { PanelOf } from "../panels/types";
import { t, type TextKey } from "../i18n/translate";
import { MusicCard } from "../shared/MusicCard";
import { KivoObjectView } from "../kivo/renderers";
import { clockText } from "../lib/clock";
import type { Obj } from "../lib/read";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { scopeLabel } from "./scopes";
import { checkForm, formFields, resultCards, type FormField } from "./forms";
import {
  canRun,
  panelTabs,
  PLUGIN_ACTIONS,
  QUEUE_OPS,
  readListAnswer,
  readPlaylists,
  TYPE_INFO,
  type EndpointSummary,
  type ListEntry,
  type PanelTab,
  type PluginSummary,
} from "./rules";
import {
  getPlugin,
  launchPlugin,
  playbackSender,
  playbackSupport,
  pluginCanControl,
  pluginErrorOf,
  pluginsLoaded,
  pluginStateOf,
  queueRevision,
  runPluginAction,
  sendPlaybackControl,
} from "./store";
import { isObj } from "../lib/read";

const SEARCH_DELAY_MS = 300;
const SEARCH_MIN = 2;
const PLAYLIST_LIMIT = 200;

function TrackRow(props: { entry: ListEntry; children?: JSX.Element }) {
  return (
    <li class="orvane-plugin-track" data-item-id={props.entry.id}>
      <div class="orvane-plugin-track-text">
        <span class="orvane-plugin-track-title">{props.entry.title}</span>
        <Show when={props.entry.artist}><span class="orvane-dim"> · {props.entry.artist}</span></Show>
      </div>
      <Show when={props.entry.durationS !== undefined}><span class="orvane-dim">{clockText(props.entry.durationS!)}</span></Show>
      <span class="orvane-plugin-track-actions">{props.children}</span>
    </li>
  );
}

/**
 * A list action read page by page: the first page whenever `reloadKey` changes (only the latest
 * request counts), then "Load more" with the answer's cursor.
 */
function PagedList(props: {
  pluginId: string;
  action: string;
  params: () => Obj | undefined;  // undefined: nothing to ask yet
  reloadKey: () => unknown;
  row: (entry: ListEntry) => JSX.Element;
}) {
  const [entries, setEntries] = createSignal<ListEntry[]>([]);
  const [cursor, setCursor] = createSignal<string | undefined>(undefined);
  const [loading, setLoading] = createSignal(false);
  const [failed, setFailed] = createSignal<string | undefined>(undefined);
  let run = 0;
  const load = async (more: boolean) => {
    const params = props.params();
    if (params === undefined) return;
    const mine = ++run;
    setLoading(true);
    setFailed(undefined);
    const answer = await runPluginAction(props.pluginId, props.action, more && cursor() ? { ...params, cursor: cursor() } : params);
    if (mine !== run) return;
    setLoading(false);
    if (answer === undefined) {
      setFailed(pluginErrorOf(props.pluginId)?.message ?? t("error.generic"));
      return;
    }
    const page = readListAnswer(answer);
    setEntries((old) => (more ? [...old, ...page.items] : page.items));
    setCursor(page.cursor);
  };
  createEffect(on([props.reloadKey, props.params], () => {
    setEntries([]);
    setCursor(undefined);
    void load(false);
  }));
  onCleanup(() => run++);
  return (
    <div class="orvane-plugin-list" data-action={props.action}>
      <Show when={failed()}>
        <p class="orvane-error-text" role="alert">{t("plugins.panel.error", { message: failed()! })}</p>
      </Show>
      <Show when={entries().length > 0} fallback={
        <Show when={!failed()}><p class="orvane-dim">{loading() ? t("common.loading") : t("plugins.panel.empty")}</p></Show>
      }>
        <ul class="orvane-plugin-tracks">
          <For each={entries()}>{(entry) => props.row(entry)}</For>
        </ul>
      </Show>
      <Show when={cursor() && !loading()}>
        <button type="button" class="orvane-button is-small" onClick={() => void load(true)}>{t("plugins.panel.load_more")}</button>
      </Show>
    </div>
  );
}

function MediaPanel(props: { plugin: PluginSummary }) {
  const id = () => props.plugin.id;
  const tabs = () => panelTabs(props.plugin);
  const [tab, setTab] = createSignal<PanelTab>("now_playing");
  const [seenPlaylists, setSeenPlaylists] = createSignal(false);
  createEffect(() => {
    if (!tabs().includes(tab())) setTab("now_playing");
    if (tab() === "playlists") setSeenPlaylists(true);
  });
  const can = (op: { action: string; scope: string }) => canRun(props.plugin, op.action, op.scope);
  const state = () => pluginStateOf(id());
  const playingItem = () => {
    const s = state();
    return isObj(s) && isObj(s.item) ? String(s.item.id ?? s.item.title ?? "") : "";
  };

  const addNext = (entry: ListEntry) => runPluginAction(id(), QUEUE_OPS.add.action, { item_id: entry.id, next: true });
  // Queueing next then skipping plays the wrong track when something is already queued: ask for it by id.
  const playNow = async (entry: ListEntry) => {
    if (can(QUEUE_OPS.play)) return void (await runPluginAction(id(), QUEUE_OPS.play.action, { item_id: entry.id }));
    const added = await addNext(entry);
    if (added !== undefined && pluginCanControl(id(), "next")) await sendPlaybackControl(id(), "next");
  };
  const libraryRow = (entry: ListEntry) => (
    <TrackRow entry={entry}>
      <Show when={can(QUEUE_OPS.play) || can(QUEUE_OPS.add)}>
        <button type="button" class="orvane-button is-small" onClick={() => void playNow(entry)}>{t("plugins.panel.play")}</button>
      </Show>
      <Show when={can(QUEUE_OPS.add)}>
        <button type="button" class="orvane-button is-small" onClick={() => void addNext(entry)}>{t("plugins.panel.play_next")}</button>
      </Show>
    </TrackRow>
  );

  const [typed, setTyped] = createSignal("");
  const [query, setQuery] = createSignal("");
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  const onSearch = (text: string) => {
    setTyped(text);
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => setQuery(text.trim()), SEARCH_DELAY_MS);
  };
  onCleanup(() => clearTimeout(searchTimer));

  const [playlists, setPlaylists] = createSignal<Obj[] | undefined>(undefined);
  createEffect(on(seenPlaylists, (seen) => {
    if (!seen) return;
    void runPluginAction(id(), PLUGIN_ACTIONS.playlistList, { limit: PLAYLIST_LIMIT }).then((answer) => setPlaylists(readPlaylists(answer)));
  }));

  const TabButton = (p: { name: PanelTab; key: TextKey }) => (
    <button type="button" role="tab" class="orvane-tab" aria-selected={tab() === p.name} onClick={() => setTab(p.name)}>{t(p.key)}</button>
  );
  return (
    <div class="orvane-plugin-media" data-panel-plugin={id()}>
      <Show when={tabs().length > 1}>
        <div class="orvane-tabs" role="tablist">
          <TabButton name="now_playing" key="plugins.panel.tab.now" />
          <Show when={tabs().includes("library")}><TabButton name="library" key="plugins.panel.tab.library" /></Show>
          <Show when={tabs().includes("playlists")}><TabButton name="playlists" key="plugins.panel.tab.playlists" /></Show>
          <Show when={tabs().includes("search")}><TabButton name="search" key="plugins.panel.tab.search" /></Show>
        </div>
      </Show>
      <Show when={pluginErrorOf(id())}>
        {(error) => <p class="orvane-error-text orvane-plugin-last-error" role="alert">{error().message}</p>}
      </Show>
      <Show when={tab() === "now_playing"}>
        <MusicCard data={state() ?? { kivo_type: "kivo:playback_state" }} appName={props.plugin.name}
          config={props.plugin.accent ? { theme: { accent: props.plugin.accent } } : undefined}
          supports={playbackSupport(id())} onAction={playbackSender(id())} />
        <Show when={can(QUEUE_OPS.list)}>
          <h4 class="orvane-plugin-subhead">{t("plugins.panel.tab.queue")}</h4>
          <PagedList pluginId={id()} action={QUEUE_OPS.list.action} params={() => ({})}
            reloadKey={() => `${playingItem()}#${queueRevision(id())}`}
            row={(entry) => (
              <TrackRow entry={entry}>
                <Show when={can(QUEUE_OPS.play)}>
                  <button type="button" class="orvane-button is-small" onClick={() => void runPluginAction(id(), QUEUE_OPS.play.action, { item_id: entry.id })}>
                    {t("plugins.panel.play_now")}
                  </button>
                </Show>
                <Show when={can(QUEUE_OPS.remove)}>
                  <button type="button" class="orvane-button is-small" onClick={() => void runPluginAction(id(), QUEUE_OPS.remove.action, { item_id: entry.id })}>
                    {t("plugins.panel.remove")}
                  </button>
                </Show>
              </TrackRow>
            )} />
        </Show>
      </Show>
      <Show when={tab() === "library"}>
        <PagedList pluginId={id()} action={PLUGIN_ACTIONS.libraryList} params={() => ({})} reloadKey={() => 0} row={libraryRow} />
      </Show>
      <Show when={tab() === "playlists"}>
        <Show when={playlists()} fallback={<p class="orvane-dim">{t("common.loading")}</p>}>
          <Show when={playlists()!.length > 0} fallback={<p class="orvane-dim">{t("plugins.panel.empty")}</p>}>
            <div class="orvane-plugin-cards"><For each={playlists()}>{(p) => <KivoObjectView data={p} />}</For></div>
          </Show>
        </Show>
      </Show>
      <Show when={tab() === "search"}>
        <input type="search" class="orvane-input orvane-plugin-search" value={typed()}
          placeholder={t("plugins.panel.search_placeholder", { app: props.plugin.name })}
          aria-label={t("plugins.panel.search_placeholder", { app: props.plugin.name })}
          onInput={(e) => onSearch(e.currentTarget.value)} />
        <Show when={query().length >= SEARCH_MIN} fallback={
          <Show when={typed().trim() !== ""}><p class="orvane-dim">{t("plugins.panel.search_min", { n: SEARCH_MIN })}</p></Show>
        }>
          <PagedList pluginId={id()} action={PLUGIN_ACTIONS.searchCatalog} params={() => ({ q: query() })} reloadKey={() => 0} row={libraryRow} />
        </Show>
      </Show>
    </div>
  );
}

function ActionForm(props: { plugin: PluginSummary; endpoint: EndpointSummary }) {
  const fields = createMemo<FormField[]>(() => formFields(props.endpoint.bodyParams as Obj | undefined));
  const [values, setValues] = createSignal<Record<string, string | boolean>>({});
  const [problem, setProblem] = createSignal<string | undefined>(undefined);
  const [confirming, setConfirming] = createSignal<Obj | undefined>(undefined);
  const [answer, setAnswer] = createSignal<{ cards: Obj[] } | { error: string } | undefined>(undefined);
  const [busy, setBusy] = createSignal(false);
  const usable = () => props.endpoint.granted && props.plugin.status === "connected";
  const set = (name: string, v: string | boolean) => setValues((old) => ({ ...old, [name]: v }));

  const send = async (params: Obj) => {
    setConfirming(undefined);
    setBusy(true);
    const result = await runPluginAction(props.plugin.id, props.endpoint.action, params);
    setBusy(false);
    if (result === undefined) setAnswer({ error: pluginErrorOf(props.plugin.id)?.message || t("error.generic") });
    else setAnswer({ cards: resultCards(result) });
  };
  const run = () => {
    const checked = checkForm(fields(), values());
    const parts = [
      ...(checked.missing.length > 0 ? [t("plugins.generic.missing", { fields: checked.missing.join(", ") })] : []),
      ...(checked.invalid.length > 0 ? [t("plugins.generic.invalid", { fields: checked.invalid.join(", ") })] : []),
    ];
    setProblem(parts.length > 0 ? parts.join(" · ") : undefined);
    if (parts.length > 0) return;
    if (props.endpoint.confirm) setConfirming(checked.params);
    else void send(checked.params);
  };
  const scopes = () => props.endpoint.scopes.map(scopeLabel).join(" · ");
  return (
    <form class="orvane-plugin-form" data-action={props.endpoint.action} onSubmit={(e) => { e.preventDefault(); run(); }}>
      <div class="orvane-plugin-form-head">
        <strong>{props.endpoint.action}</strong> <span class="orvane-tag">{props.endpoint.method}</span>
      </div>
      <Show when={props.endpoint.description}><p class="orvane-dim">{props.endpoint.description}</p></Show>
      <Index each={fields()}>
        {(f) => (
          <label class="orvane-plugin-field">
            <span>{f().name}<Show when={f().optional}> <span class="orvane-dim">{t("plugins.generic.optional")}</span></Show></span>
            <Show when={f().kind === "boolean"}>
              <input type="checkbox" checked={values()[f().name] === true} onChange={(e) => set(f().name, e.currentTarget.checked)} />
            </Show>
            <Show when={f().kind === "choice"}>
              <select value={String(values()[f().name] ?? "")} onChange={(e) => set(f().name, e.currentTarget.value)}>
                <option value="">{t("plugins.generic.choose")}</option>
                <For each={f().options}>{(o) => <option value={o}>{o}</option>}</For>
              </select>
            </Show>
            <Show when={f().kind === "text" || f().kind === "number"}>
              <input type="text" class="orvane-input" inputMode={f().kind === "number" ? "decimal" : undefined}
                value={String(values()[f().name] ?? "")} onInput={(e) => set(f().name, e.currentTarget.value)} />
            </Show>
          </label>
        )}
      </Index>
      <Show when={!props.endpoint.granted}>
        <p class="orvane-dim">{t("plugins.generic.not_granted", { app: props.plugin.name, scopes: scopes() })}</p>
      </Show>
      <Show when={problem()}><p class="orvane-error-text" role="alert">{problem()}</p></Show>
      <Show when={confirming()} fallback={
        <button type="submit" class="orvane-button is-small" disabled={!usable() || busy()}>{t("plugins.generic.run")}</button>
      }>
        {(params) => (
          <div class="orvane-plugin-confirm" role="alertdialog">
            <p>{t("plugins.generic.confirm", { action: props.endpoint.action, app: props.plugin.name })}</p>
            <pre>{JSON.stringify(params(), null, 2)}</pre>
            <button type="button" class="orvane-button is-small" onClick={() => void send(params())}>{t("plugins.generic.confirm_yes")}</button>
            <button type="button" class="orvane-button is-small" onClick={() => setConfirming(undefined)}>{t("common.cancel")}</button>
          </div>
        )}
      </Show>
      <Show when={answer()}>
        {(a) => {
          const got = a();
          if ("error" in got) return <p class="orvane-error-text" role="alert">{got.error}</p>;
          return got.cards.length > 0
            ? <div class="orvane-plugin-cards"><For each={got.cards}>{(c) => <KivoObjectView data={c} />}</For></div>
            : <p class="orvane-dim">{t("plugins.generic.no_result", { app: props.plugin.name })}</p>;
        }}
      </Show>
    </form>
  );
}

function ActionsPanel(props: { plugin: PluginSummary }) {
  const endpoints = () => props.plugin.endpoints.filter((e) => props.plugin.actions.includes(e.action));
  return (
    <div class="orvane-plugin-actions-panel">
      <Show when={props.plugin.type !== "generic"}><p class="orvane-dim">{t("plugins.panel.no_view")}</p></Show>
      <Show when={endpoints().length > 0} fallback={<p class="orvane-dim">{t("plugins.generic.no_actions", { app: props.plugin.name })}</p>}>
        <For each={endpoints()}>{(e) => <ActionForm plugin={props.plugin} endpoint={e} />}</For>
      </Show>
    </div>
  );
}

function NotOpen(props: { plugin: PluginSummary }) {
  const [error, setError] = createSignal<string | undefined>(undefined);
  const p = () => props.plugin;
  const text = () => {
    if (!p().paired) return t("plugins.panel.not_paired");
    switch (p().status) {
      case "absent": return t("plugins.panel.not_open", { app: p().name });
      case "unauthorized": return t("plugins.panel.unauthorized");
      case "unreachable": return t("plugins.panel.unreachable");
      default: return t("plugins.panel.not_paired");
    }
  };
  return (
    <div class="orvane-plugin-not-open" role="status">
      <p>{text()}</p>
      <Show when={p().status === "absent" && p().canLaunch}>
        <button type="button" class="orvane-button" onClick={async () => setError((await launchPlugin(p().id))?.message)}>
          {t("plugins.action.open_app", { app: p().name })}
        </button>
      </Show>
      <Show when={p().status !== "absent"}>
        <button type="button" class="orvane-button" aria-label={t("plugins.panel.to_settings")}
          onClick={() => sendPageEvent(PAGE_EVENTS.openSettings, { tab: "plugins" })}>
          <IconText text={t("plugins.panel.to_settings")} />
        </button>
      </Show>
      <Show when={error()}><p class="orvane-error-text" role="alert">{error()}</p></Show>
    </div>
  );
}

export function PluginPanel(props: { panel: PanelOf<"plugin"> }) {
  const plugin = () => getPlugin(props.panel.pluginId ?? "");
  return (
    <div class="orvane-plugin-panel">
      <Show when={pluginsLoaded() && plugin()} fallback={<p class="orvane-dim">{t("common.loading")}</p>}>
        {(p) => (
          <Show when={p().status === "connected" && p().paired} fallback={<NotOpen plugin={p()} />}>
            <Show when={TYPE_INFO[p().type].nowPlaying} fallback={<ActionsPanel plugin={p()} />}>
              <MediaPanel plugin={p()} />
            </Show>
          </Show>
        )}
      </Show>
    </div>
  );
}

import { createEffect, createSignal, For, Match, on, onCleanup, onMount, Show, Switch } from "solid-js";
import { status, statusText } from "../agent/status";
import {
  notificationDetail,
  notificationsOpen,
  notificationsRead,
  resourcesOpen,
  setNotificationDetail,
  setNotificationsOpen,
  setNotificationsRead,
  setResourcesOpen,
  settingsOpen,
  showWelcome,
  toggleSettings,
  welcomeOpen,
} from "../overlays/ui-state";
import { spawnBrowserPanel } from "../panels/browser";
import type { BrowserProfile } from "../panels/types";
import { setWorkspaceOpen, workspaceOpen } from "../canvas/ui-state";
import { ModalBackdrop } from "../shared/Modal";
import { chatHidden, setChatHidden } from "../chat/view-state";
import { t } from "../i18n/translate";
import { streamingMediaControl } from "../runtime/api";
import { inShell, recoveredAfterCrash, subscribeEvent } from "../runtime/ipc";
import { onPageEvent, PAGE_EVENTS } from "../runtime/page-events";
import { AiConnectedPill } from "../devmode/AiPill";
import { Badge } from "../shared/ModelPicker";
import { demoMode } from "../preferences/preferences";
import { updateAvailable } from "../settings/updates";
import { Icon } from "../icons/icons";
import { profiles, reloadProfiles } from "../panels/profiles";
import { musicStartedAt, pickSource, streamingNowPlaying, streamingStartedAt, type NowPlaying } from "../media/coordinator";
import { localNowPlaying, type WindowNowPlaying } from "../kivo/now-playing";
import { theme, toggleTheme } from "../lib/theme";
import { cartCount, cartOpen, toggleCart } from "../cart/store";
import { PluginPill } from "./PluginPill";
import { nowPlayingPlugin, pluginStartValue, pluginStateOf } from "../plugins/store";
import type { PluginSummary } from "../plugins/rules";
import { isObj } from "../lib/read";
import { linkRefusal } from "../lib/link-check";
import { bringToFront, getPanel, showPanel, toggleMinimize } from "../panels/panels";
import { clockText } from "../lib/clock";
import { streamingMenuOpen, setStreamingMenuOpen } from "../streaming/menu-state";
import { NowPlayingPopover } from "../streaming/NowPlayingPopover";
import { sendPageEvent } from "../runtime/page-events";

// ---- Now playing ------------------------------------------------------------------------------

export { startMediaBridge } from "../media/coordinator";
const nowPlaying = (): { np: NowPlaying; local?: WindowNowPlaying } | { plugin: PluginSummary } | null => {
  const np = streamingNowPlaying();
  const local = localNowPlaying();
  const plugin = nowPlayingPlugin();
  const pluginState = plugin ? pluginStateOf(plugin.id) : undefined;
  const chosen = pickSource([
    { kind: "music", present: local !== null, playing: !!local?.playing, startedAt: musicStartedAt() },
    { kind: "streaming", present: np !== null, playing: !!np?.playing && !np.muted, startedAt: streamingStartedAt() },
    { kind: "plugin", present: plugin !== undefined, playing: isObj(pluginState) && pluginState.playing === true, startedAt: plugin ? pluginStartValue(plugin.id) : 0 },
  ]);
  if (chosen?.kind === "plugin" && plugin) return { plugin };
  if (chosen?.kind === "music" && local) {
    const shown: NowPlaying = { serviceId: `music:${local.panelId}`, title: local.title, artist: local.artist, artwork: local.cover, playing: local.playing, position: local.elapsed, duration: local.duration };
    return { np: shown, local };
  }
  return chosen && np ? { np } : null;
};

const pluginNowPlaying = () => {
  const now = nowPlaying();
  return now && "plugin" in now ? now.plugin : undefined;
};
const sourceNowPlaying = () => {
  const now = nowPlaying();
  return now && "np" in now ? now : undefined;
};

/** Local music times: minutes and two-digit seconds, however long. */
export function minutesClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The music panel that publishes the record: shown, restored when minimised, and raised.
function bringMusicPanelForward(panelId: string): void {
  const panel = getPanel(panelId);
  if (!panel) return;
  if (panel.hidden) showPanel(panelId);
  if (panel.minimized) toggleMinimize(panelId);
  bringToFront(panelId);
}

function NowPlayingPill(props: { np: NowPlaying; local?: WindowNowPlaying }) {
  const [popover, setPopover] = createSignal(false);
  let pill!: HTMLDivElement;
  const streaming = () => !props.local;
  const control = async (action: "prev" | "toggle" | "next" | "seek", value?: number) => {
    // Local music is driven in the window; streaming surfaces through the core.
    if (props.local) {
      const local = { prev: props.local.previous, toggle: props.local.toggle, next: props.local.next } as Record<string, (() => void) | undefined>;
      return void local[action]?.();
    }
    await streamingMediaControl(props.np.serviceId, action, value).catch((err) =>
      console.warn(`[media] ${action} on ${props.np.serviceId} failed:`, err),
    );
  };
  const progress = () => {
    const d = props.np.duration ?? 0;
    return d > 0 ? Math.max(0, Math.min(100, ((props.np.position ?? 0) / d) * 100)) : 0;
  };
  return (
    <div class="orvane-nowplaying" data-service={props.np.serviceId} ref={pill}>
      <Show when={streaming()}>
        <button type="button" class="orvane-icon-button orvane-np-open" data-action="popover" aria-pressed={popover()}
          title={props.np.hasVideo && props.np.surface === "mounted" ? t("nowplaying.show_video") : t("nowplaying.show_controls")}
          aria-label={props.np.hasVideo && props.np.surface === "mounted" ? t("nowplaying.show_video") : t("nowplaying.show_controls")}
          onClick={() => setPopover(!popover())}>
          <Show when={props.np.artwork} fallback={<Badge id={props.np.serviceId} size={22} />}>{(src) => <img class="orvane-np-art" src={src()} alt="" />}</Show>
        </button>
      </Show>
      <Show when={props.local}>
        {(local) => (
          <button type="button" class="orvane-icon-button orvane-np-open orvane-np-cover" data-action="front"
            classList={{ "is-playing": local().playing }} style={{ "--np-glow": local().color }}
            title={t("nowplaying.to_panel")} aria-label={t("nowplaying.to_panel")} onClick={() => bringMusicPanelForward(local().panelId)}>
            <Show when={local().cover && !linkRefusal(local().cover)} fallback={<span class="orvane-np-note" style={{ color: local().color }}><Icon name="note" size={16} /></span>}>
              <img class="orvane-np-art" src={local().cover} alt="" referrerpolicy="no-referrer" />
            </Show>
          </button>
        )}
      </Show>
      <span class="orvane-np-text">
        <span class="orvane-np-title">{props.np.title ?? ""}</span>
        <span class="orvane-dim orvane-np-artist">{props.np.artist || props.np.serviceName || ""}</span>
      </span>
      <Show when={props.np.live}>
        <span class="orvane-tag">{t("topbar.live")}</span>
      </Show>
      <Show when={!props.np.live && (props.np.duration ?? 0) > 0}>
        <span class="orvane-np-bar orvane-np-seek" onClick={(e) => {
          if (!streaming()) return;
          const r = e.currentTarget.getBoundingClientRect();
          void control("seek", ((e.clientX - r.left) / Math.max(1, r.width)) * (props.np.duration ?? 0));
        }}><i style={{ width: `${progress()}%` }} /></span>
        <span class="orvane-dim" data-field="time">
          {props.local ? `${minutesClock(props.np.position ?? 0)} / ${minutesClock(props.np.duration ?? 0)}` : clockText(props.np.position ?? 0)}
        </span>
      </Show>
      <button type="button" class="orvane-icon-button" aria-label={t("topbar.prev")} onClick={() => void control("prev")}><Icon name="prev" size={14} /></button>
      <button type="button" class="orvane-icon-button" aria-label={t("topbar.play_pause")} onClick={() => void control("toggle")}>
        <Icon name={props.np.playing ? "pause" : "play"} size={14} />
      </button>
      <button type="button" class="orvane-icon-button" aria-label={t("topbar.next")} onClick={() => void control("next")}><Icon name="next" size={14} /></button>
      <Show when={popover() && streaming()}>
        <NowPlayingPopover np={props.np} anchor={pill} onClose={() => setPopover(false)} />
      </Show>
    </div>
  );
}

// ---- URL bar ------------------------------------------------------------------------------------

interface ProjectProfile {
  id: string;
  label?: string;
}

function UrlBar() {
  const [open, setOpen] = createSignal(false);
  const [text, setText] = createSignal("");
  const [profile, setProfile] = createSignal("default");
  let field: HTMLInputElement | undefined;
  let root!: HTMLDivElement;

  const projects = (): ProjectProfile[] =>
    (profiles() ?? []).filter((p) => p.kind === "project").map((p) => ({ id: p.id, label: p.label }));
  const show = () => {
    if (!open()) setProfile("default");
    setOpen(true);
    void reloadProfiles();
    // Before the next event, not on a timer: keys typed right after the click or Ctrl+L (which a busy
    // machine hands over in one go) belong to the field, not to what had the focus.
    queueMicrotask(() => field?.focus());
  };
  const close = () => {
    setOpen(false);
    setText("");
  };
  const chosenProfile = (): BrowserProfile | undefined => {
    const p = profile();
    if (p === "ephemeral") return { kind: "ephemeral" };
    if (p.startsWith("project:")) {
      const id = p.slice("project:".length);
      const label = projects().find((x) => x.id === id)?.label;
      return label && label !== id ? { kind: "project", id, label } : { kind: "project", id };
    }
    return undefined;
  };

  onMount(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "l") {
        e.preventDefault();
        show();
      }
    };
    window.addEventListener("keydown", onKey);
    const stop = onPageEvent(PAGE_EVENTS.openUrlBar, show);
    onCleanup(() => {
      window.removeEventListener("keydown", onKey);
      stop();
    });
  });

  return (
    <div class="orvane-url" data-tour="url" ref={root}>
      <Show
        when={open()}
        fallback={
          <button type="button" class="orvane-url-pill" title={t("topbar.url.open_tip")} onClick={show}>
            {t("topbar.url.open")}
          </button>
        }
      >
        <input
          ref={field}
          class="orvane-url-field"
          type="text"
          placeholder={t("topbar.url.placeholder")}
          aria-label={t("topbar.url.placeholder")}
          value={text()}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && text().trim() !== "") {
              spawnBrowserPanel(text().trim(), undefined, chosenProfile());
              close();
            } else if (e.key === "Escape") close();
          }}
          onBlur={(e) => {
            if (!root.contains(e.relatedTarget as Node | null) && text().trim() === "") close();
          }}
        />
        <select aria-label={t("topbar.url.profile")} title={t("topbar.url.profile")} value={profile()}
          classList={{ "is-accent": profile() !== "default" }} onChange={(e) => setProfile(e.currentTarget.value)}>
          <option value="default">{t("profile.default")}</option>
          <option value="ephemeral">{t("profile.ephemeral")}</option>
          <For each={projects()}>{(p) => <option value={`project:${p.id}`}>{t("profile.project", { name: p.label ?? p.id })}</option>}</For>
        </select>
      </Show>
    </div>
  );
}

// ---- Notifications (demo content) ---------------------------------------------------------------

export const DEMO_NOTIFICATIONS = [
  { name: "payment", icon: "card", colour: "#14A37F", ago: ["time.ago_m", 4] },
  { name: "mail", icon: "mail", colour: "#D6409F", ago: ["time.ago_m", 12] },
  { name: "news", icon: "news", colour: "#3D7BFF", ago: ["time.ago_h", 1] },
  { name: "music", icon: "note", colour: "#1DB97A", ago: ["time.ago_h", 3] },
  { name: "order", icon: "box", colour: "#F2A516", ago: ["time.ago_h", 6] },
  { name: "calendar", icon: "calendar", colour: "#8E4EC6", ago: ["time.ago_d", 1] },
] as const;

export function NotificationsDrawer() {
  return (
    <Show when={notificationsOpen()}>
      <ModalBackdrop blocker="notifications" backdrop="orvane-drawer-backdrop" onDismiss={() => setNotificationsOpen(false)}>
        <aside class="orvane-drawer" data-native-occluder aria-label={t("notif.title")} onClick={(e) => e.stopPropagation()}>
          <header>
            <h3>{t("notif.title")} <Show when={demoMode()}><span class="orvane-tag orvane-demo-tag">{t("notif.demo")}</span></Show></h3>
            <button type="button" class="orvane-icon-button" aria-label={t("common.close")} onClick={() => setNotificationsOpen(false)}><Icon name="close" size={16} /></button>
          </header>
          {/* The entries are made up: only Demo Mode shows them. */}
          <Show when={demoMode()} fallback={<p class="orvane-dim orvane-notif-empty">{t("notif.empty")}</p>}>
          <p class="orvane-dim orvane-demo-note">{t("notif.demo_note")}</p>
          <ul>
            <For each={DEMO_NOTIFICATIONS}>
              {(n, i) => (
                <li style={{ "animation-delay": `${i() * 50}ms` }}>
                  <button type="button" classList={{ "is-unread": !notificationsRead().has(n.name) }}
                    onClick={() => {
                      setNotificationsRead(new Set(notificationsRead()).add(n.name));
                      setNotificationDetail(n.name);
                    }}>
                    <span style={{ color: n.colour }} aria-hidden="true"><Icon name={n.icon} size={16} /></span>
                    <span>{t(`notif.${n.name}.title` as never)}</span>
                    <span class="orvane-dim">{t(n.ago[0], { n: n.ago[1] })}</span>
                  </button>
                </li>
              )}
            </For>
          </ul>
          </Show>
        </aside>
        <Show when={demoMode() && notificationDetail()}>
          {(name) => (
            <div class="orvane-modal orvane-notif-detail" role="dialog" aria-label={t(`notif.${name()}.title` as never)} onClick={(e) => e.stopPropagation()}>
              <h3>{t(`notif.${name()}.title` as never)} <span class="orvane-tag orvane-demo-tag">{t("notif.demo")}</span></h3>
              <p>{t(`notif.${name()}.body` as never)}</p>
              <p class="orvane-dim">{t("notif.demo_note")}</p>
              <button type="button" class="orvane-button" onClick={() => setNotificationDetail(null)}>{t("common.close")}</button>
            </div>
          )}
        </Show>
      </ModalBackdrop>
    </Show>
  );
}

// ---- The bar ------------------------------------------------------------------------------------

export function TopBar() {
  const [discovering, setDiscovering] = createSignal(false);
  onMount(() => {
    if (!inShell()) return;
    const stops = [
      subscribeEvent<{ status?: unknown }>("agent:discovering", ({ payload }) => {
        const s = payload?.status;
        if (s === "searching" || s === "probing") setDiscovering(true);
        else if (s === "found" || s === "none_found") setDiscovering(false);
      }),
      subscribeEvent("agent:response", () => setDiscovering(false)),
      subscribeEvent("agent:action_result", () => setDiscovering(false)),
      subscribeEvent("agent:error", () => setDiscovering(false)),
    ];
    onCleanup(() => stops.forEach((s) => s()));
  });
  const busy = () => status() !== "idle";
  // A page that came back after its process ended says so in the idle line until the next turn.
  const [recovered, setRecovered] = createSignal(recoveredAfterCrash());
  createEffect(on(status, (s) => s !== "idle" && setRecovered(false), { defer: true }));
  const line = () => (recovered() ? t("app.recovered") : t(statusText().key, statusText().params));
  return (
    <header class="orvane-topbar" data-orvane-drag-region>
      <button type="button" class="orvane-icon-button" data-tour="workspace" aria-pressed={workspaceOpen()}
        title={workspaceOpen() ? t("topbar.workspace.hide") : t("topbar.workspace.show")}
        aria-label={workspaceOpen() ? t("topbar.workspace.hide") : t("topbar.workspace.show")}
        onClick={() => setWorkspaceOpen(!workspaceOpen())}>
        <Icon name="menu" />
      </button>
      <div class="orvane-status" data-orvane-drag-region>
        <span class="orvane-orb" classList={{ "is-pulsing": busy(), "is-discovering": discovering() }} aria-hidden="true" />
        <span class="orvane-brand">Orvane</span>
        <span class="orvane-status-text" data-recovered={recovered() || undefined}
          title={recovered() ? line() : statusText().key === "status.unreachable" ? t("status.unreachable_tip") : undefined}>
          {" · "}
          {line()}
        </span>
        <Show when={busy()}>
          <span class="orvane-dots" aria-hidden="true"><i /><i /><i /></span>
        </Show>
      </div>
      <UrlBar />
      <div class="orvane-topbar-gap" data-orvane-drag-region />
      <button type="button" class="orvane-button is-small" data-action="streaming-menu" aria-pressed={streamingMenuOpen()}
        title={t("connectors.menu.tip")} onClick={() => {
          if (streamingMenuOpen()) setStreamingMenuOpen(false);
          else sendPageEvent(PAGE_EVENTS.openConnectors);
        }}>
        {t("connectors.menu.button")}
      </button>
      <AiConnectedPill />
      <Switch>
        <Match when={pluginNowPlaying()}>{(plugin) => <PluginPill plugin={plugin()} />}</Match>
        <Match when={sourceNowPlaying()}>{(now) => <NowPlayingPill np={now().np} local={now().local} />}</Match>
      </Switch>
      <Show when={chatHidden()}>
        <button type="button" class="orvane-button is-small" onClick={() => setChatHidden(false)}>{t("chat.open")}</button>
      </Show>
      <button type="button" class="orvane-icon-button" data-resources-opener aria-pressed={resourcesOpen()} title={t("topbar.resources")}
        aria-label={t("topbar.resources")} onClick={() => setResourcesOpen(!resourcesOpen())}>
        <Icon name="gauge" />
      </button>
      <button type="button" class="orvane-icon-button" data-tour="cart" classList={{ "is-amber": cartCount() > 0 }} aria-pressed={cartOpen()}
        title={t("topbar.cart", { count: cartCount() })} aria-label={t("topbar.cart", { count: cartCount() })} onClick={toggleCart}>
        <Icon name="cart" />
        <Show when={cartCount() > 0}><i class="orvane-count-badge">{cartCount()}</i></Show>
      </button>
      <button type="button" class="orvane-icon-button" data-tour="notifications" aria-pressed={notificationsOpen()} title={t("topbar.notifications")}
        aria-label={t("topbar.notifications")} onClick={() => setNotificationsOpen(!notificationsOpen())}>
        <Icon name="bell" />
        <Show when={demoMode()}><i class="orvane-dot" /></Show>
      </button>
      <button type="button" class="orvane-icon-button" data-tour="theme" title={theme() === "dark" ? t("topbar.theme.light") : t("topbar.theme.dark")}
        aria-label={theme() === "dark" ? t("topbar.theme.light") : t("topbar.theme.dark")} onClick={toggleTheme}>
        <Icon name={theme() === "dark" ? "sun" : "moon"} />
      </button>
      <button type="button" class="orvane-icon-button" data-tour="settings" aria-pressed={settingsOpen()}
        title={updateAvailable() ? t("topbar.settings.update", { version: updateAvailable()!.version }) : t("topbar.settings")}
        aria-label={t("topbar.settings")} onClick={toggleSettings}>
        <Icon name="gear" />
        <Show when={updateAvailable()}><i class="orvane-dot" /></Show>
      </button>
      <button type="button" class="orvane-icon-button" data-tour="help" aria-pressed={welcomeOpen()} title={t("topbar.help")} aria-label={t("topbar.help")}
        onClick={showWelcome}>
        <Icon name="help" />
      </button>
    </header>
  );
}

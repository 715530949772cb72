// The now-playing pill of a player plugin: its cover (or a note in its accent), title, artist and
// progress, and the controls it supports, sent as the plugin's playback action. The cover opens a
// popover with the plugin's compact player, its last error and the way to its panel.
import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { surfaceRects } from "../canvas/native-surfaces";
import { t } from "../i18n/translate";
import { MusicCard } from "../shared/MusicCard";
import { clockText } from "../lib/clock";
import { readPlayback } from "../shared/playback";
import { openPluginPanel } from "../plugins/panels";
import type { PluginSummary } from "../plugins/rules";
import { playbackSender, playbackSupport, pluginCanControl, pluginErrorOf, pluginStateOf, sendPlaybackControl } from "../plugins/store";
import { Icon } from "../icons/icons";
import { placeAnchored } from "../lib/placement";

const POPOVER_WIDTH = 340;
const POPOVER_HEIGHT = 260;

function PluginPopover(props: { plugin: PluginSummary; anchor: HTMLElement; onClose: () => void }) {
  const [pos, setPos] = createSignal({ x: 8, y: 8 });
  let box!: HTMLDivElement;
  const place = () => {
    const a = props.anchor.getBoundingClientRect();
    const height = box?.offsetHeight || POPOVER_HEIGHT;
    const spot = placeAnchored({ width: POPOVER_WIDTH, height }, { x: a.x, y: a.y, width: a.width, height: a.height },
      { width: window.innerWidth, height: window.innerHeight }, surfaceRects());
    setPos({ x: spot.x, y: spot.y });
  };
  const onKey = (e: KeyboardEvent) => e.key === "Escape" && props.onClose();
  const onPress = (e: PointerEvent) => {
    const target = e.target as Node;
    if (!box.contains(target) && !props.anchor.closest(".orvane-nowplaying")?.contains(target)) props.onClose();
  };
  onMount(() => {
    place();
    requestAnimationFrame(place);
    window.addEventListener("resize", place);
    window.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress, true);
  });
  onCleanup(() => {
    window.removeEventListener("resize", place);
    window.removeEventListener("keydown", onKey);
    document.removeEventListener("pointerdown", onPress, true);
  });
  return (
    <div ref={box} class="orvane-popover orvane-plugin-popover" role="dialog" data-native-occluder
      aria-label={t("plugins.pill.title", { app: props.plugin.name })}
      style={{ position: "fixed", left: `${pos().x}px`, top: `${pos().y}px`, width: `${POPOVER_WIDTH}px` }}>
      <p class="orvane-dim">{t("plugins.pill.playing_in", { app: props.plugin.name })}</p>
      <MusicCard data={pluginStateOf(props.plugin.id)} compact appName={props.plugin.name}
        config={props.plugin.accent ? { theme: { accent: props.plugin.accent } } : undefined}
        supports={playbackSupport(props.plugin.id)} onAction={playbackSender(props.plugin.id)} />
      <Show when={pluginErrorOf(props.plugin.id)}>{(e) => <p class="orvane-error-text" role="alert">{e().message}</p>}</Show>
      <div class="orvane-plugin-popover-actions">
        <button type="button" class="orvane-button is-small" onClick={() => { openPluginPanel(props.plugin.id, props.plugin.name); props.onClose(); }}>
          {t("plugins.pill.open")}
        </button>
        <button type="button" class="orvane-button is-small" onClick={props.onClose}>{t("common.close")}</button>
      </div>
    </div>
  );
}

export function PluginPill(props: { plugin: PluginSummary }) {
  const id = () => props.plugin.id;
  const state = () => readPlayback(pluginStateOf(id()));
  const [open, setOpen] = createSignal(false);
  let art!: HTMLButtonElement;
  const control = (c: "previous" | "toggle" | "next") => void sendPlaybackControl(id(), c);
  const progress = () => {
    const s = state();
    const d = s?.item?.duration;
    return s && d ? Math.min(100, (s.position / d) * 100) : undefined;
  };
  return (
    <div class="orvane-nowplaying is-plugin" data-pill-plugin={id()}>
      <button type="button" ref={art} class="orvane-np-art" aria-label={t("plugins.pill.show")} title={t("plugins.pill.show")}
        aria-expanded={open()} onClick={() => setOpen(!open())}>
        <Show when={state()?.item?.artwork} fallback={<span style={{ color: props.plugin.accent ?? "var(--accent-default)" }}><Icon name="note" size={16} /></span>}>
          <img src={state()!.item!.artwork} alt="" width={22} height={22} />
        </Show>
      </button>
      <span class="orvane-np-text">
        <span class="orvane-np-title">{state()?.item?.title ?? ""}</span>
        <span class="orvane-dim orvane-np-artist">{state()?.item?.artist ?? props.plugin.name}</span>
      </span>
      <Show when={progress() !== undefined}>
        <span class="orvane-np-bar"><i style={{ width: `${progress()}%` }} /></span>
        <span class="orvane-dim">{clockText(state()!.position)}</span>
      </Show>
      <button type="button" class="orvane-icon-button" aria-label={t("topbar.prev")} disabled={!pluginCanControl(id(), "previous")}
        onClick={() => control("previous")}><Icon name="prev" size={14} /></button>
      <button type="button" class="orvane-icon-button" aria-label={t("topbar.play_pause")} disabled={!pluginCanControl(id(), "toggle")}
        onClick={() => control("toggle")}><Icon name={state()?.playing ? "pause" : "play"} size={14} /></button>
      <button type="button" class="orvane-icon-button" aria-label={t("topbar.next")} disabled={!pluginCanControl(id(), "next")}
        onClick={() => control("next")}><Icon name="next" size={14} /></button>
      <Show when={open()}><PluginPopover plugin={props.plugin} anchor={art} onClose={() => setOpen(false)} /></Show>
    </div>
  );
}

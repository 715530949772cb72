// The now-playing popover under the pill: for a service playing video in a panel, the service's own
// surface moves into its slot (mini mode) and back out when the popover closes or the source changes.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import { addOverlayBlocker, removeOverlayBlocker } from "../overlays/overlay-blockers";
import { bringToFront, getPanel, showPanel, toggleMinimize } from "../panels/panels";
import { removeSurface, reportSurface } from "../canvas/native-surfaces";
import { t } from "../i18n/translate";
import { clockText } from "../lib/clock";
import { streamingAppOpen, streamingMediaControl, streamingMediaMiniEnter, streamingMediaMiniExit } from "../runtime/api";
import type { NowPlaying } from "../media/coordinator";
import { spawnStreamingPanel } from "./panels";
import { popoverPlace, type PopoverPlace } from "./geometry";
import { panelOfService } from "./surface";
import { Icon } from "../icons/icons";

// Mini-mode calls run strictly one after another, so an exit never overtakes its enter.
let queue: Promise<unknown> = Promise.resolve();
function inOrder<T>(step: () => Promise<T>): Promise<T> {
  const run = queue.then(step, step);
  queue = run.catch(() => undefined);
  return run;
}

function goToPanel(np: NowPlaying): void {
  const id = panelOfService(np.serviceId);
  const panel = id ? getPanel(id) : undefined;
  if (!panel) {
    spawnStreamingPanel(np.serviceId, np.serviceName ?? np.serviceId);
    return;
  }
  if (panel.hidden) showPanel(panel.id);
  if (panel.minimized) toggleMinimize(panel.id);
  bringToFront(panel.id);
}

export function NowPlayingPopover(props: { np: NowPlaying; anchor: HTMLElement; onClose: () => void }) {
  const [place, setPlace] = createSignal<PopoverPlace>(popoverPlace(props.anchor.getBoundingClientRect(), { width: innerWidth, height: innerHeight }));
  const [slotError, setSlotError] = createSignal<string | null>(null);
  let slot: HTMLDivElement | undefined;
  let card: HTMLDivElement | undefined;
  let entered: string | null = null;
  // The move waits a frame for the slot's box; a popover closed before it must not move anything.
  let disposed = false;
  let frame = 0;
  const showsVideo = () => props.np.hasVideo === true && props.np.surface === "mounted";
  const service = () => props.np.serviceName ?? props.np.serviceId;

  const control = (action: string, value?: number) =>
    void streamingMediaControl(props.np.serviceId, action, value).catch((err) =>
      console.warn(`[media] ${action} on ${props.np.serviceId} failed:`, err),
    );

  function exit() {
    const id = entered;
    if (!id) return;
    entered = null;
    removeSurface(`mini:${id}`);
    void inOrder(() => streamingMediaMiniExit(id)).catch((err) => console.warn("[media] mini exit failed:", err));
  }
  function enter(serviceId: string) {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      if (disposed || !slot?.isConnected || entered === serviceId || !showsVideo()) return;
      const r = slot.getBoundingClientRect();
      const rect = { x: Math.round(r.x), y: Math.round(r.y), w: Math.max(1, Math.round(r.width)), h: Math.max(1, Math.round(r.height)) };
      entered = serviceId;
      reportSurface(`mini:${serviceId}`, { x: rect.x, y: rect.y, width: rect.w, height: rect.h });
      setSlotError(null);
      void inOrder(() => streamingMediaMiniEnter(serviceId, rect)).catch((err: unknown) =>
        setSlotError(err instanceof Error ? err.message : String(err)),
      );
    });
  }

  onMount(() => {
    addOverlayBlocker("nowplaying-popover");
    const onResize = () => setPlace(popoverPlace(props.anchor.getBoundingClientRect(), { width: innerWidth, height: innerHeight }));
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && props.onClose();
    const onPress = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!card?.contains(target) && !props.anchor.contains(target)) props.onClose();
    };
    addEventListener("resize", onResize);
    addEventListener("keydown", onKey);
    addEventListener("pointerdown", onPress, true);
    onCleanup(() => {
      removeEventListener("resize", onResize);
      removeEventListener("keydown", onKey);
      removeEventListener("pointerdown", onPress, true);
      disposed = true;
      cancelAnimationFrame(frame);
      exit();
      removeOverlayBlocker("nowplaying-popover");
    });
  });
  // A new source (or one that stops showing video) moves the old surface back first.
  createEffect(
    on(() => [props.np.serviceId, showsVideo()] as const, ([id, video]) => {
      if (entered && entered !== id) exit();
      if (!video) exit();
      else enter(id);
    }),
  );

  const progress = () => {
    const d = props.np.duration ?? 0;
    return d > 0 ? Math.max(0, Math.min(100, ((props.np.position ?? 0) / d) * 100)) : 0;
  };
  const seekable = () => !props.np.live && (props.np.duration ?? 0) > 0;

  return (
    <div ref={card} class="orvane-np-popover" role="dialog" aria-label={t("nowplaying.popover", { service: service() })}
      data-native-occluder style={{ top: `${place().top}px`, left: `${place().left}px`, width: `${place().cardWidth}px` }}>
      <div ref={slot} class="orvane-np-slot" data-np-slot={props.np.serviceId}
        style={{ width: `${place().videoWidth}px`, height: `${place().videoHeight}px` }}>
        <Show when={showsVideo()} fallback={props.np.surface === "window" ? t("nowplaying.in_window", { service: service() }) : t("nowplaying.no_video")}>
          <Show when={slotError()}>{(e) => <span role="alert">{e()}</span>}</Show>
        </Show>
      </div>
      <div class="orvane-np-controls">
        <Show when={props.np.artwork}>{(src) => <img class="orvane-np-art" src={src()} alt="" />}</Show>
        <strong class="orvane-np-title">{props.np.title ?? ""}</strong>
        <span class="orvane-dim">{props.np.artist || service()}</span>
        <Show when={props.np.live}><span class="orvane-tag">{t("topbar.live")}</span></Show>
      </div>
      <Show when={seekable()}>
        <div class="orvane-np-controls">
          <span class="orvane-np-bar orvane-np-seek" role="slider" aria-label={t("nowplaying.seek")} aria-valuenow={Math.round(progress())}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              control("seek", ((e.clientX - r.left) / Math.max(1, r.width)) * (props.np.duration ?? 0));
            }}><i style={{ width: `${progress()}%` }} /></span>
          <span class="orvane-dim">{clockText(props.np.position ?? 0)} / {clockText(props.np.duration ?? 0)}</span>
        </div>
      </Show>
      <div class="orvane-np-controls">
        <Show when={seekable()}>
          <button type="button" class="orvane-icon-button" aria-label={t("nowplaying.back10")} title={t("nowplaying.back10")} onClick={() => control("seekBy", -10)}><Icon name="back10" size={16} /></button>
        </Show>
        <button type="button" class="orvane-icon-button" aria-label={t("topbar.prev")} onClick={() => control("prev")}><Icon name="prev" size={16} /></button>
        <button type="button" class="orvane-icon-button" aria-label={t("topbar.play_pause")} data-action="toggle" onClick={() => control("toggle")}>
          <Icon name={props.np.playing ? "pause" : "play"} size={16} />
        </button>
        <button type="button" class="orvane-icon-button" aria-label={t("topbar.next")} onClick={() => control("next")}><Icon name="next" size={16} /></button>
        <Show when={seekable()}>
          <button type="button" class="orvane-icon-button" aria-label={t("nowplaying.forward10")} title={t("nowplaying.forward10")} onClick={() => control("seekBy", 10)}><Icon name="forward10" size={16} /></button>
        </Show>
        <span class="orvane-streaming-gap" />
        <Show when={props.np.surface === "window"} fallback={
          <button type="button" class="orvane-button is-small" onClick={() => { goToPanel(props.np); props.onClose(); }}>{t("nowplaying.go_panel")}</button>
        }>
          <button type="button" class="orvane-button is-small" onClick={() =>
            void streamingAppOpen(props.np.serviceId).catch((err) => console.warn("[media] could not focus the window:", err))}>
            {t("nowplaying.go_window")}
          </button>
        </Show>
        <button type="button" class="orvane-button is-small" onClick={props.onClose}>{t("common.close")}</button>
      </div>
    </div>
  );
}

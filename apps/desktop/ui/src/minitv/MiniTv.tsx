// The floating Mini TV over the canvas: a title bar with its buttons, the shared player, corner grips,
// and a small card while the mini window plays the video.
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show, untrack } from "solid-js";
import { addOverlayBlocker, removeOverlayBlocker } from "../overlays/overlay-blockers";
import { t } from "../i18n/translate";
import type { Channel } from "../links/channel";
import { registerLocalPlayer, updateLocalPlayer } from "../media/coordinator";
import {
  type Area,
  CORNERS,
  type Corner,
  cycleSize,
  DRAG_THRESHOLD,
  dragged,
  type Geometry,
  placeInCorner,
  presentationFor,
  resized,
  snapToCorner,
  tooSmall,
  withPreset,
} from "./geometry";
import {
  canvasArea,
  channel,
  closeMiniTv,
  commitGeometry,
  currentPlayer,
  error,
  fullscreen,
  geometry,
  lastChannel,
  bringBack,
  mode,
  popOut,
  rememberSnapshot,
  retry,
  setCanvas,
  setError,
  setFullscreen,
  setMode,
  setPlayer,
  setTempGeometry,
  startSnapshot,
  tempGeometry,
} from "./main-tv";
import { MiniTvPlayer, type PlayerError, type PlayerStatus } from "./MiniTvPlayer";
import { initialStateFromSnapshot, sourceTitle, type Snapshot, type Source } from "./state";
import { Icon } from "../icons/icons";

const PLAYER_KEY = "minitv";
// Presses on these never start a drag of the frame.
const NO_DRAG = "button, a, input, select, textarea, video, iframe, [role='slider'], [contenteditable], .orvane-minitv-grip";

/** The provider for embeds, else the address's host without "www.". */
export function secondaryLabel(c: Channel): string {
  if (c.source.kind === "embed") return c.source.provider;
  try {
    return new URL(c.source.url).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

// Line icons of the title bar (the fonts carry no such glyphs).
const ICONS = {
  "top-left": "M5 5h7v7H5z",
  "top-right": "M12 5h7v7h-7z",
  "bottom-left": "M5 12h7v7H5z",
  "bottom-right": "M12 12h7v7h-7z",
  size: "M14 4h6v6M10 20H4v-6M20 4l-7 7M4 20l7-7",
  popout: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5",
  fullscreen: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
  close: "M6 6l12 12M18 6L6 18",
} as const;

function FrameIcon(props: { name: keyof typeof ICONS }) {
  return (
    <svg viewBox="0 0 24 24" width="15" height="15" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
      <path d={ICONS[props.name]} />
    </svg>
  );
}

const channelTitle = (c: Channel | null) => (c ? sourceTitle(c.source as Source) || secondaryLabel(c) : "");

export function MiniTv() {
  const [origin, setOrigin] = createSignal({ left: 0, top: 0 });

  const measure = () => {
    const canvas = document.querySelector<HTMLElement>(".orvane-canvas");
    if (!canvas) return;
    const r = canvas.getBoundingClientRect();
    setOrigin({ left: r.left, top: r.top });
    setCanvas({ width: r.width, height: r.height });
  };

  onMount(() => {
    measure();
    const canvas = document.querySelector<HTMLElement>(".orvane-canvas");
    const observer = new ResizeObserver(() => measure());
    if (canvas) observer.observe(canvas);
    window.addEventListener("resize", measure);
    onCleanup(() => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    });
  });

  // While fullscreen, native surfaces hide and Escape (before anyone else) leaves it.
  createEffect(() => {
    if (!fullscreen() || !channel()) return;
    addOverlayBlocker("minitv-fullscreen");
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setFullscreen(false);
    };
    window.addEventListener("keydown", onKey, true);
    onCleanup(() => {
      window.removeEventListener("keydown", onKey, true);
      removeOverlayBlocker("minitv-fullscreen");
    });
  });

  const style = (g: Geometry) =>
    fullscreen()
      ? { left: "0px", top: "0px", width: "100vw", height: "100vh" }
      : { left: `${origin().left + g.x}px`, top: `${origin().top + g.y}px`, width: `${g.width}px`, height: `${g.height}px` };

  // A press that moves 4 px becomes a drag (or a resize from a grip); the release snaps to a corner.
  const track = (e: PointerEvent, move: (dx: number, dy: number, start: Geometry, area: Area) => Geometry) => {
    const start = geometry();
    if (!start || e.button !== 0) return;
    const target = e.currentTarget as HTMLElement;
    target.setPointerCapture?.(e.pointerId);
    const x0 = e.clientX;
    const y0 = e.clientY;
    let moving = false;
    const onMove = (m: PointerEvent) => {
      const dx = m.clientX - x0;
      const dy = m.clientY - y0;
      if (!moving && Math.abs(dx) < DRAG_THRESHOLD && Math.abs(dy) < DRAG_THRESHOLD) return;
      moving = true;
      setTempGeometry(move(dx, dy, start, canvasArea()));
    };
    const onUp = () => {
      target.removeEventListener("pointermove", onMove);
      target.removeEventListener("pointerup", onUp);
      target.removeEventListener("pointercancel", onUp);
      const moved = tempGeometry();
      if (moving && moved) commitGeometry(snapToCorner(moved, canvasArea()));
      else setTempGeometry(null);
    };
    target.addEventListener("pointermove", onMove);
    target.addEventListener("pointerup", onUp);
    target.addEventListener("pointercancel", onUp);
  };

  const onFramePointerDown = (e: PointerEvent) => {
    if (fullscreen() || (e.target as Element).closest(NO_DRAG)) return;
    track(e, (dx, dy, start, area) => ({ ...dragged(start, dx, dy, area), corner: null }));
  };
  const onGripPointerDown = (grip: Corner) => (e: PointerEvent) => {
    e.stopPropagation();
    track(e, (dx, _dy, start, area) => resized(start, grip, dx, area));
  };

  const presentation = () => presentationFor(geometry()?.width ?? 0);

  const publish = (status: PlayerStatus) => {
    const c = channel();
    const p = currentPlayer();
    if (!c || !p) return;
    const snap = p.snapshot();
    rememberSnapshot(snap);
    updateLocalPlayer(PLAYER_KEY, {
      playing: status === "playing" || status === "stalled",
      present: status !== "error",
      title: channelTitle(c),
      artist: secondaryLabel(c),
      ...(c.source.kind !== "embed" && c.source.poster ? { artwork: c.source.poster } : {}),
      position: snap.currentTime,
      ...(snap.duration !== null ? { duration: snap.duration } : {}),
    });
  };

  let unregister: (() => void) | null = null;
  onCleanup(() => unregister?.());

  // The engine's own picture-in-picture first; the mini window when that is refused or fails.
  const onPopOut = async (snapshot?: Snapshot) => {
    const p = currentPlayer();
    if (!p) return popOut(snapshot);
    const result = await p.requestNativePip();
    if (!result.ok) popOut(snapshot ?? p.snapshot());
  };

  const onPipChange = (active: boolean) => {
    if (active) {
      setMode("native-pip");
      const g = geometry();
      if (g) commitGeometry(withPreset(g, "small", canvasArea()));
    } else if (mode() === "native-pip") {
      setMode("inline");
    }
  };

  const openOriginal = async () => {
    const url = (channel() ?? lastChannel())?.pageUrl;
    if (!url) return;
    const { openUrl } = await import("../runtime/opener");
    await openUrl(url).catch((err) => console.warn("[minitv] could not open the original page:", err));
  };

  const showPlayer = createMemo(() => channel());

  return (
    <>
      <Show when={mode() === "pip-window" && !channel() && lastChannel() && geometry()}>
        {(g) => (
          <div class="orvane-minitv-card" data-native-occluder role="group" aria-label={t("minitv.pip_window")} style={{ left: `${origin().left + g().x}px`, top: `${origin().top + g().y}px` }}>
            <p class="orvane-minitv-card-label">{t("minitv.pip_window")}</p>
            <p class="orvane-minitv-card-title">{channelTitle(lastChannel())}</p>
            <div class="orvane-minitv-card-actions">
              <button type="button" class="orvane-button" onClick={() => void bringBack()}>
                {t("minitv.bring_back")}
              </button>
              <button type="button" class="orvane-minitv-button" aria-label={t("minitv.close")} title={t("minitv.close")} onClick={closeMiniTv}>
                <FrameIcon name="close" />
              </button>
            </div>
          </div>
        )}
      </Show>
      <Show when={showPlayer() && geometry()}>
        {(g) => (
          <div
            class="orvane-minitv"
            // A page view cannot be drawn over: the ones under the frame give way while it is there.
            data-native-occluder
            classList={{ "is-fullscreen": fullscreen(), "is-moving": !!tempGeometry() }}
            data-corner={g().corner ?? ""}
            data-preset={g().preset ?? ""}
            data-mode={mode()}
            style={style(g())}
            onPointerDown={onFramePointerDown}
          >
            <div class="orvane-minitv-bar">
              <span class="orvane-minitv-handle" aria-hidden="true"><Icon name="grip" size={14} /></span>
              <span class="orvane-minitv-title" title={[sourceTitle(channel()!.source as Source), secondaryLabel(channel()!)].filter(Boolean).join(" · ")}>
                {channelTitle(channel())}
              </span>
              <Show when={presentation() === "full" && !fullscreen()}>
                <For each={CORNERS}>
                  {(corner) => (
                    <button type="button" class="orvane-minitv-button" data-corner-button={corner} aria-label={t(`minitv.corner.${corner}`)} title={t(`minitv.corner.${corner}`)}
                      onClick={() => commitGeometry(placeInCorner(g(), corner, canvasArea()))}>
                      <FrameIcon name={corner} />
                    </button>
                  )}
                </For>
              </Show>
              <button type="button" class="orvane-minitv-button" data-action="size" aria-label={t("minitv.size_cycle")} title={t("minitv.size_cycle")}
                onClick={() => commitGeometry(cycleSize(g(), canvasArea()))}>
                <FrameIcon name="size" />
              </button>
              <button type="button" class="orvane-minitv-button" data-action="popout" aria-label={t("minitv.popout")} title={t("minitv.popout")} onClick={() => void onPopOut()}>
                <FrameIcon name="popout" />
              </button>
              <button type="button" class="orvane-minitv-button" data-action="fullscreen" aria-label={t(fullscreen() ? "minitv.exit_fullscreen" : "minitv.fullscreen")}
                title={t(fullscreen() ? "minitv.exit_fullscreen" : "minitv.fullscreen")} onClick={() => setFullscreen(!fullscreen())}>
                <FrameIcon name="fullscreen" />
              </button>
              <button type="button" class="orvane-minitv-button" data-action="close" aria-label={t("minitv.close")} title={t("minitv.close")} onClick={closeMiniTv}>
                <FrameIcon name="close" />
              </button>
            </div>
            <div class="orvane-minitv-body">
              <Show when={!tooSmall(g()) || fullscreen()} fallback={<p class="orvane-minitv-note">{t("minitv.too_small")}</p>}>
                <Show when={showPlayer()} keyed>
                  {(c) => (
                    <MiniTvPlayer
                      source={c.source as Source}
                      initial={untrack(() => {
                        const s = startSnapshot();
                        return s ? initialStateFromSnapshot(s) : undefined;
                      })}
                      presentation={presentation()}
                      controlInset={12}
                      nativePip={false}
                      shortcuts
                      fullscreen={fullscreen()}
                      onRequestFullscreen={setFullscreen}
                      onRequestPopOut={(snapshot) => void onPopOut(snapshot)}
                      onReady={(handle) => {
                        setPlayer(handle);
                        unregister?.();
                        unregister = registerLocalPlayer(PLAYER_KEY, {
                          toggle: () => (handle.snapshot().paused ? handle.play() : handle.pause()),
                          play: handle.play,
                          pause: handle.pause,
                          seek: handle.seek,
                        });
                        publish(handle.status());
                      }}
                      onStatusChange={publish}
                      onError={(e: PlayerError) => {
                        setError({ messageKey: e.messageKey, retryable: e.retryable });
                        publish("error");
                      }}
                      onPipChange={onPipChange}
                      onTeardown={() => {
                        unregister?.();
                        unregister = null;
                      }}
                    />
                  )}
                </Show>
              </Show>
              <Show when={mode() === "native-pip"}>
                <p class="orvane-minitv-note">{t("minitv.native_pip")}</p>
              </Show>
              <Show when={error()}>
                {(e) => (
                  <div class="orvane-minitv-error" role="alert">
                    <p>{t(e().messageKey)}</p>
                    <div class="orvane-minitv-card-actions">
                      <Show when={e().retryable}>
                        <button type="button" class="orvane-button" onClick={retry}>{t("minitv.retry")}</button>
                      </Show>
                      <Show when={(channel() ?? lastChannel())?.pageUrl}>
                        <button type="button" class="orvane-link-button" onClick={() => void openOriginal()}>{t("minitv.open_original")}</button>
                      </Show>
                      <Show when={!e().retryable}>
                        <button type="button" class="orvane-link-button" onClick={() => setError(null)}>{t("minitv.dismiss")}</button>
                      </Show>
                    </div>
                  </div>
                )}
              </Show>
            </div>
            <Show when={!fullscreen()}>
              <For each={CORNERS}>
                {(grip) => <span class="orvane-minitv-grip" data-grip={grip} onPointerDown={onGripPointerDown(grip)} />}
              </For>
            </Show>
          </div>
        )}
      </Show>
    </>
  );
}

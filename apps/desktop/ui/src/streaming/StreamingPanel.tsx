// The body of a streaming panel: a header line, and the area over which the service's native
// surface is kept exactly, or hidden (with a placeholder) whenever anything of the page should show.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import type { Box } from "../canvas/geometry";
import { removeSurface, reportSurface } from "../canvas/native-surfaces";
import { canvasSize, draggingId, getPanel as getCanvasPanel, panels, resizingId, setPanelBox } from "../canvas/panels";
import type { Panel } from "../canvas/types";
import { overlayBlockersActive } from "../canvas/overlay-blockers";
import { t } from "../i18n/translate";
import { watchLayout } from "../browser/layout-watch";
import { placeSurface } from "../browser/placement";
import { popupCovers, watchPopupCovers } from "../browser/popup-covers";
import { fillToggle } from "./geometry";
import { serviceById } from "./services";
import * as surface from "./surface";
import "./streaming.css";

const toBox = (r: DOMRect): Box => ({ x: r.x, y: r.y, width: r.width, height: r.height });

function scaled(frame: HTMLElement): boolean {
  const r = frame.getBoundingClientRect();
  return Math.abs(r.width - frame.offsetWidth) > 1 || Math.abs(r.height - frame.offsetHeight) > 1;
}

export function StreamingPanel(props: { panel: Panel }) {
  const id = props.panel.id;
  const serviceId = props.panel.streamingServiceId ?? "";
  const name = () => serviceById(serviceId)?.name ?? serviceId;
  let host: HTMLDivElement | undefined;
  const [shown, setShown] = createSignal(false);
  let lastSent: Box | null = null;
  let queued = false;
  let remembered: Box | null = null;

  function hideSurface() {
    setShown(false);
    removeSurface(`panel:${id}`);
    if (lastSent !== null) surface.hide(id);
    lastSent = null;
  }

  function show(rect: Box) {
    setShown(true);
    if (lastSent && lastSent.x === rect.x && lastSent.y === rect.y && lastSent.width === rect.width && lastSent.height === rect.height) {
      return;
    }
    lastSent = rect;
    void surface.mount(id, serviceId, { x: rect.x, y: rect.y, w: rect.width, h: rect.height });
  }

  function pass() {
    const panel = getCanvasPanel(id);
    if (!host || !panel) return;
    if (panel.minimized || overlayBlockersActive()) return hideSurface();
    const frame = host.closest<HTMLElement>(".orvane-panel");
    if (frame && scaled(frame)) return hideSurface();
    const above: Box[] = [];
    for (const other of panels()) {
      if (other.id === id || other.hidden || other.minimized || other.zIndex <= panel.zIndex) continue;
      const el = document.querySelector(`[data-panel-id="${CSS.escape(other.id)}"]`);
      if (el) above.push(toBox(el.getBoundingClientRect()));
    }
    const canvas = document.querySelector(".orvane-canvas-wrap")?.getBoundingClientRect();
    const placed = placeSurface({
      minimized: false,
      blocked: false,
      body: toBox(host.getBoundingClientRect()),
      canvas: canvas ? toBox(canvas) : { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight },
      above,
      popupCovers: popupCovers(),
    });
    if (!placed.rect) return hideSurface();
    reportSurface(`panel:${id}`, placed.rect);
    if (!placed.show) {
      setShown(false);
      if (lastSent !== null) surface.hide(id);
      lastSent = null;
      return;
    }
    show(placed.rect);
  }

  function schedule() {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      pass();
    });
  }

  onMount(() => {
    watchPopupCovers();
    const observer = new ResizeObserver(() => pass());
    if (host) observer.observe(host);
    const stopWatching = watchLayout(pass);
    pass();
    onCleanup(() => {
      observer.disconnect();
      stopWatching();
    });
  });
  createEffect(
    on([overlayBlockersActive, popupCovers, () => props.panel.minimized], ([blocked, , minimized]) => {
      if (blocked || minimized) hideSurface();
      else schedule();
    }, { defer: true }),
  );
  createEffect(
    on(() => panels().map((p) => `${p.id}:${p.x},${p.y},${p.width},${p.height},${p.zIndex},${p.hidden},${p.minimized}`).join("|"),
      () => schedule(), { defer: true }),
  );
  createEffect(on([draggingId, resizingId], () => schedule(), { defer: true }));

  onCleanup(() => {
    hideSurface();
    // A folded panel keeps its surface; a closed one closes it.
    if (!getCanvasPanel(id)) surface.close(id);
  });

  const fill = () => {
    const panel = getCanvasPanel(id);
    if (!panel) return;
    const box = { x: panel.x, y: panel.y, width: panel.width, height: panel.height };
    const next = fillToggle(box, canvasSize(), remembered);
    remembered = next.x === 0 && next.y === 0 && next.width === canvasSize().width ? box : null;
    setPanelBox(id, next);
  };

  return (
    <div class="orvane-streaming" data-streaming-panel={serviceId}>
      <div class="orvane-streaming-header">
        <strong>{name()}</strong>
        <span class="orvane-dim">{t("streaming.surface.inside")}</span>
        <span class="orvane-streaming-gap" />
        <button type="button" class="orvane-icon-button" disabled={!surface.tabId(id)}
          title={surface.tabId(id) ? t("devtools.open") : t("streaming.surface.devtools_waiting")}
          aria-label={t("devtools.open")} onClick={() => surface.toggleDevtools(id)}>⌥</button>
        <button type="button" class="orvane-icon-button" title={t("streaming.surface.fill")} aria-label={t("streaming.surface.fill")}
          onClick={fill}>⤢</button>
      </div>
      <Show when={serviceById(serviceId)?.drm}>
        <p class="orvane-streaming-drm" role="note" data-error="drm">{t("video.error.drm")}</p>
      </Show>
      <div class="orvane-streaming-surface" ref={host} data-surface-shown={shown() ? "true" : "false"}>
        <Show when={!shown() || surface.error(id)}>
          <div class="orvane-streaming-placeholder">
            <Show when={surface.error(id)} fallback={<span>{t("streaming.surface.paused", { service: name() })}</span>}>
              {(err) => (
                <p role="alert">
                  {t("streaming.surface.failed", { service: name() })} {err()}
                </p>
              )}
            </Show>
          </div>
        </Show>
      </div>
    </div>
  );
}

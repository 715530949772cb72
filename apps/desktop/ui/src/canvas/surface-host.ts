// Keeps a panel's native view exactly over the panel's body, or hidden whenever anything of the page
// should show there: other panels above it, popups, overlays, a folded or scaled frame. Browser and
// streaming panels share it; each says how its own view is placed and hidden.
import { createEffect, createSignal, on, onCleanup, onMount, type Accessor } from "solid-js";
import type { Box } from "../panels/geometry";
import { removeSurface, reportSurface } from "./native-surfaces";
import { draggingId, getPanel as getCanvasPanel, panels, resizingId } from "../panels/panels";
import { overlayBlockersActive } from "../overlays/overlay-blockers";
import { watchLayout } from "./layout-watch";
import { placeSurface } from "./placement";
import { popupCovers, watchPopupCovers } from "./popup-covers";
import type { Rect } from "../panels/tabs";

export interface NativeView {
  /** Puts the view at `rect`; called only when it differs from the last one sent. */
  place(rect: Rect): void;
  /** Takes the placed view off screen (closing it is the panel kind's, when the panel closes). */
  hide(): void;
}

const toBox = (r: DOMRect): Box => ({ x: r.x, y: r.y, width: r.width, height: r.height });

// A frame drawn scaled (closing into the sidebar, flying in): a native view cannot follow it.
function scaled(frame: HTMLElement): boolean {
  const r = frame.getBoundingClientRect();
  return Math.abs(r.width - frame.offsetWidth) > 1 || Math.abs(r.height - frame.offsetHeight) > 1;
}

const sameBox = (a: Box | null, b: Box) => !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/** Drives `view` for the panel `id` from the element given to `ref`; `shown` says whether it is on screen. */
export function hostNativeSurface(
  id: string,
  minimized: () => boolean | undefined,
  view: NativeView,
): { shown: Accessor<boolean>; ref: (el: HTMLElement) => void } {
  let host: HTMLElement | undefined;
  const [shown, setShown] = createSignal(false);
  let lastSent: Box | null = null;
  let queued = false;

  function hideSurface() {
    setShown(false);
    removeSurface(`panel:${id}`);
    if (lastSent !== null) view.hide();
    lastSent = null;
  }

  // Placed but covered: the panel keeps its reported place.
  function takeOff() {
    setShown(false);
    if (lastSent !== null) view.hide();
    lastSent = null;
  }

  function show(rect: Box) {
    setShown(true);
    if (sameBox(lastSent, rect)) return;
    lastSent = rect;
    view.place({ x: rect.x, y: rect.y, w: rect.width, h: rect.height });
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
    if (!placed.show) return takeOff();
    show(placed.rect);
  }

  // Several changes in one task make one pass, still before the frame is painted.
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

  // Blockers, covers and the panel's own folding: hide at once, else place on the next frame.
  createEffect(
    on([overlayBlockersActive, popupCovers, minimized], ([blocked, , folded]) => {
      if (blocked || folded) hideSurface();
      else schedule();
    }, { defer: true }),
  );
  // Any panel moved, resized, restacked, hidden or folded.
  createEffect(
    on(() => panels().map((p) => `${p.id}:${p.x},${p.y},${p.width},${p.height},${p.zIndex},${p.hidden},${p.minimized}`).join("|"),
      () => schedule(), { defer: true }),
  );
  createEffect(on([draggingId, resizingId], () => schedule(), { defer: true }));

  onCleanup(() => hideSurface());

  return { shown, ref: (el) => (host = el) };
}

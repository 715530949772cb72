// Overlays drawn by the page (menus, dialogs, the tour) register here while open: the web page cannot
// draw over a native surface, so every browser tab and streaming surface hides while any is registered.
import { createSignal } from "solid-js";

const [overlayBlockers, setOverlayBlockers] = createSignal<ReadonlySet<string>>(new Set());

export const overlayBlockersActive = () => overlayBlockers().size > 0;
export function addOverlayBlocker(name: string): void {
  setOverlayBlockers((s) => new Set(s).add(name));
}
export function removeOverlayBlocker(name: string): void {
  setOverlayBlockers((s) => {
    const next = new Set(s);
    next.delete(name);
    return next;
  });
}

// Overlays whose area cannot be measured register here while open, and every browser tab and
// streaming surface hides meanwhile. An overlay with a box of its own marks it data-native-occluder
// instead, so that only the surfaces under that box give way (popup-covers.ts).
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

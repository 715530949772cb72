// Overlays whose area cannot be measured register here while open, and every browser tab and
// streaming surface hides meanwhile. A dialog over a backdrop registers too, through its frame
// (shared/Modal.tsx): a page view beside its card would stay undimmed above the backdrop and take its
// clicks. A popover with a box of its own marks it data-native-occluder instead, so that only the
// surfaces under that box give way (canvas/popup-covers.ts).
import { createSignal, onCleanup } from "solid-js";

// Counted per name: two views of one kind (the sidebar's input bar and the floating one) may hold
// the same name, and the first to close must not clear the other's.
const [overlayBlockers, setOverlayBlockers] = createSignal<ReadonlyMap<string, number>>(new Map());

export const overlayBlockersActive = () => overlayBlockers().size > 0;
export const overlayBlockerNames = (): string[] => [...overlayBlockers().keys()];
export function addOverlayBlocker(name: string): void {
  setOverlayBlockers((m) => new Map(m).set(name, (m.get(name) ?? 0) + 1));
}
export function removeOverlayBlocker(name: string): void {
  setOverlayBlockers((m) => {
    const count = m.get(name);
    if (count === undefined) return m;
    const next = new Map(m);
    if (count > 1) next.set(name, count - 1);
    else next.delete(name);
    return next;
  });
}

/** Holds `name` for as long as the calling component lives (call it while the component is set up). */
export function blockSurfacesWhileMounted(name: string): void {
  addOverlayBlocker(name);
  onCleanup(() => removeOverlayBlocker(name));
}

/** The same as a component, for a view that is loaded later than it opens (its blocker holds at once). */
export function BlockSurfaces(props: { name: string }): null {
  blockSurfacesWhileMounted(props.name);
  return null;
}

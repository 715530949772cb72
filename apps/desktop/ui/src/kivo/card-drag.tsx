// Dragging a card out of its panel: past a few pixels a label follows the pointer, and letting go
// outside the panel hands the card over (the article view opens it as a detail panel beside).
import { createSignal, Show } from "solid-js";
import { Portal } from "solid-js/web";

export const DRAG_THRESHOLD_PX = 8;

/** Whether the pointer has moved far enough from where it went down to start a drag. */
export function pastThreshold(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_THRESHOLD_PX;
}

export function isOutside(rect: { left: number; top: number; right: number; bottom: number }, x: number, y: number): boolean {
  return x < rect.left || x > rect.right || y < rect.top || y > rect.bottom;
}

/**
 * Pointer handlers for a card. `onDropOutside` runs when a drag ends outside the card's panel;
 * the click that ends a drag is swallowed, so a plain click alone still opens the card.
 */
export function useCardDrag(label: () => string, onDropOutside: () => void) {
  const [at, setAt] = createSignal<{ x: number; y: number } | null>(null);
  let start: { x: number; y: number } | null = null;
  let swallowClick = false;

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button, a, input")) return;
    start = { x: e.clientX, y: e.clientY };
    swallowClick = false;
    const card = e.currentTarget as HTMLElement;
    const panel = card.closest(".orvane-panel") ?? card;
    const id = e.pointerId;
    const move = (m: PointerEvent) => {
      if (m.pointerId !== id || !start) return;
      const point = { x: m.clientX, y: m.clientY };
      if (!at() && !pastThreshold(start, point)) return;
      if (!at()) card.setPointerCapture(id);
      setAt(point);
    };
    const end = (u: PointerEvent) => {
      if (u.pointerId !== id) return;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      const dragged = at() !== null;
      setAt(null);
      start = null;
      if (!dragged) return;
      swallowClick = true;
      if (u.type === "pointerup" && isOutside(panel.getBoundingClientRect(), u.clientX, u.clientY)) onDropOutside();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const onClickCapture = (e: MouseEvent) => {
    if (!swallowClick) return;
    swallowClick = false;
    e.stopPropagation();
    e.preventDefault();
  };

  const Ghost = () => (
    <Show when={at()}>
      {(p) => (
        <Portal>
          <div class="orvane-drag-label" style={{ left: `${p().x + 12}px`, top: `${p().y + 8}px` }}>{label()}</div>
        </Portal>
      )}
    </Show>
  );

  return { onPointerDown, onClickCapture, Ghost, dragging: () => at() !== null };
}

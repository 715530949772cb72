// A popover placed beside its anchor by CSS can run past the window's edge when the anchor sits near
// it: this moves it back sideways, keeping a margin.
export const VIEW_MARGIN = 8;

/** The horizontal shift that brings [left, right] inside a window `width` wide (0 when it fits). */
export function shiftIntoView(left: number, right: number, width: number, margin = VIEW_MARGIN): number {
  if (right > width - margin) return Math.max(margin - left, width - margin - right);
  if (left < margin) return margin - left;
  return 0;
}

/** Moves an absolutely placed element sideways into the window once it has its size. */
export function keepInView(el: HTMLElement): void {
  requestAnimationFrame(() => {
    if (!el.isConnected) return;
    const r = el.getBoundingClientRect();
    const shift = shiftIntoView(r.left, r.right, document.documentElement.clientWidth);
    if (shift !== 0) el.style.transform = `translateX(${Math.round(shift)}px)`;
  });
}

// Tells native surfaces that the page's layout may have moved them. A panel body moves without
// changing size when the sidebar opens, the chat column is dragged or the window is resized, so
// watching the body alone misses most moves. Listeners run before the frame is painted: from the
// resize observer (after layout), or from an animation frame while anything animates.
const listeners = new Set<() => void>();
let started = false;
let frame = 0;
let followUntil = 0;

/** How long to keep following after the last animation, transition or scroll began or ended. */
const FOLLOW_MS = 400;

function notify(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      console.warn("[browser] placing a surface failed:", err);
    }
  }
}

// An animation that can move a surface: of a panel, of the canvas or one of its ancestors, or of a
// column beside the canvas. Endless ones (spinners, pulses) never move anything.
function moves(a: Animation): boolean {
  if (a.playState !== "running") return false;
  const effect = a.effect as KeyframeEffect | null;
  const el = effect?.target;
  if (!el || effect.getComputedTiming().iterations === Infinity) return false;
  const canvas = document.querySelector(".orvane-canvas");
  return el.matches(".orvane-panel") || (!!canvas && el.contains(canvas)) || !!el.parentElement?.matches(".orvane-main-row");
}

function animating(): boolean {
  return typeof document.getAnimations === "function" && document.getAnimations().some(moves);
}

function tick(): void {
  frame = 0;
  notify();
  if (animating() || performance.now() < followUntil) frame = requestAnimationFrame(tick);
}

/** Follows the layout every frame until animations settle. */
export function followLayout(): void {
  followUntil = Math.max(followUntil, performance.now() + FOLLOW_MS);
  if (!frame) frame = requestAnimationFrame(tick);
}

function start(): void {
  if (started || typeof document === "undefined") return;
  started = true;
  const resize = new ResizeObserver(() => notify());
  resize.observe(document.documentElement);
  const row = document.querySelector(".orvane-main-row");
  if (row) {
    resize.observe(row);
    for (const child of Array.from(row.children)) resize.observe(child);
    // The sidebar and the floating chat come and go: observe what the row holds now.
    new MutationObserver((records) => {
      for (const record of records) record.addedNodes.forEach((n) => n instanceof Element && resize.observe(n));
      notify();
    }).observe(row, { childList: true });
  }
  window.addEventListener("resize", () => {
    notify();
    followLayout();
  });
  for (const type of ["transitionrun", "transitionend", "transitioncancel", "animationstart", "animationend", "scroll"]) {
    document.addEventListener(type, followLayout, { capture: true, passive: true });
  }
}

/** Calls `listener` whenever the layout may have moved a surface; returns the unsubscribe. */
export function watchLayout(listener: () => void): () => void {
  start();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

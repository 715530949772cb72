// One tooltip for the whole window: every element with a title (or data-orvane-tip) shows it here,
// so the platform's own tooltip, which can appear under native webviews, never does.
import { surfaceRects } from "../canvas/native-surfaces";

export const TIP_ATTR = "data-orvane-tip";
export const SHOW_DELAY_MS = 420;
const GAP = 8;
const MARGIN = 8;

/** Moves an element's title into the tip attribute; the title names the element when nothing else does. */
export function adoptTitle(el: Element): void {
  const title = el.getAttribute("title");
  if (title === null) return;
  el.removeAttribute("title");
  if (title.trim() === "") {
    el.removeAttribute(TIP_ATTR);
    return;
  }
  el.setAttribute(TIP_ATTR, title);
  if (!el.hasAttribute("aria-label") && !el.hasAttribute("aria-labelledby") && (el.textContent ?? "").trim() === "") {
    el.setAttribute("aria-label", title);
  }
}

interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

const meets = (a: Area, left: number, top: number, w: number, h: number) =>
  left < a.x + a.width && a.x < left + w && top < a.y + a.height && a.y < top + h;

/**
 * Where the tip goes: below the anchor, else above it, else beside it, the first spot that fits in the
 * window and stays off every area in `avoid` (native page views, which would draw over it). `covers`
 * says that no spot avoids them, so the view under the tip has to give way.
 */
export function placeTip(
  anchor: DOMRect,
  tip: { width: number; height: number },
  view: { width: number; height: number },
  avoid: Area[] = [],
): { left: number; top: number; covers: boolean } {
  const clampX = (x: number) => Math.max(MARGIN, Math.min(x, view.width - MARGIN - tip.width));
  const clampY = (y: number) => Math.max(MARGIN, Math.min(y, view.height - MARGIN - tip.height));
  const centred = clampX(anchor.left + anchor.width / 2 - tip.width / 2);
  const middle = clampY(anchor.top + anchor.height / 2 - tip.height / 2);
  const below = anchor.bottom + GAP;
  const above = anchor.top - GAP - tip.height;
  const right = anchor.right + GAP;
  const left = anchor.left - GAP - tip.width;
  const spots = [
    { left: centred, top: below, fits: below + tip.height <= view.height - MARGIN },
    { left: centred, top: above, fits: above >= MARGIN },
    { left: right, top: middle, fits: right + tip.width <= view.width - MARGIN },
    { left, top: middle, fits: left >= MARGIN },
  ];
  const free = spots.find((s) => s.fits && !avoid.some((a) => meets(a, s.left, s.top, tip.width, tip.height)));
  if (free) return { left: free.left, top: free.top, covers: false };
  const first = spots.find((s) => s.fits) ?? { left: centred, top: clampY(below) };
  const top = clampY(first.top);
  return { left: first.left, top, covers: avoid.some((a) => meets(a, first.left, top, tip.width, tip.height)) };
}

/** Installs the layer once; returns the remover. */
export function installTooltips(doc: Document = document): () => void {
  const tip = doc.createElement("div");
  tip.className = "orvane-tooltip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.appendChild(tip);
  let current: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame = 0;

  const hide = () => {
    clearTimeout(timer);
    cancelAnimationFrame(frame);
    current = null;
    tip.hidden = true;
    tip.removeAttribute("data-native-occluder");
  };
  const show = (el: Element) => {
    const text = el.getAttribute(TIP_ATTR);
    if (!text) return;
    tip.textContent = text;
    tip.style.visibility = "hidden";
    tip.hidden = false;
    frame = requestAnimationFrame(() => {
      const spot = placeTip(el.getBoundingClientRect(), tip.getBoundingClientRect(), { width: innerWidth, height: innerHeight }, surfaceRects());
      tip.style.left = `${spot.left}px`;
      tip.style.top = `${spot.top}px`;
      tip.style.visibility = "visible";
      // Nowhere free of page views: the one under the tip gives way while it shows.
      if (spot.covers) tip.setAttribute("data-native-occluder", "");
    });
  };
  const target = (node: EventTarget | null): Element | null => {
    const el = node instanceof Element ? node.closest(`[title], [${TIP_ATTR}]`) : null;
    if (el) adoptTitle(el);
    return el && el.hasAttribute(TIP_ATTR) ? el : null;
  };

  const onOver = (e: PointerEvent) => {
    if (e.pointerType !== "mouse") return;
    const el = target(e.target);
    if (el === current) return;
    hide();
    if (!el) return;
    current = el;
    timer = setTimeout(() => show(el), SHOW_DELAY_MS);
  };
  const onFocus = (e: FocusEvent) => {
    const el = target(e.target);
    if (!el || !(e.target as Element).matches?.(":focus-visible")) return;
    hide();
    current = el;
    show(el);
  };
  const onKey = (e: KeyboardEvent) => e.key === "Escape" && hide();
  const onLeave = (e: MouseEvent) => e.relatedTarget === null && hide();

  const listeners: [EventTarget, string, EventListener, boolean][] = [
    [doc, "pointerover", onOver as EventListener, false],
    [doc, "focusin", onFocus as EventListener, false],
    [doc, "pointerdown", hide, true],
    [doc, "focusout", hide, false],
    [doc, "keydown", onKey as EventListener, false],
    [doc, "mouseout", onLeave as EventListener, false],
    [doc, "scroll", hide, true],
    [window, "blur", hide, false],
  ];
  for (const [on, name, fn, capture] of listeners) on.addEventListener(name, fn, capture);
  return () => {
    hide();
    for (const [on, name, fn, capture] of listeners) on.removeEventListener(name, fn, capture);
    tip.remove();
  };
}

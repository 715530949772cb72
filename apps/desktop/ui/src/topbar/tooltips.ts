// One tooltip for the whole window: every element with a title (or data-orvane-tip) shows it here,
// so the platform's own tooltip, which can appear under native webviews, never does.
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

export function placeTip(anchor: DOMRect, tip: { width: number; height: number }, view: { width: number; height: number }) {
  const left = Math.min(Math.max(MARGIN, anchor.left + anchor.width / 2 - tip.width / 2), view.width - MARGIN - tip.width);
  const below = anchor.bottom + GAP;
  const above = anchor.top - GAP - tip.height;
  const fitsBelow = below + tip.height <= view.height - MARGIN;
  const top = !fitsBelow && above >= MARGIN ? above : Math.min(below, view.height - MARGIN - tip.height);
  return { left: Math.max(MARGIN, left), top: Math.max(MARGIN, top) };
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
  };
  const show = (el: Element) => {
    const text = el.getAttribute(TIP_ATTR);
    if (!text) return;
    tip.textContent = text;
    tip.style.visibility = "hidden";
    tip.hidden = false;
    frame = requestAnimationFrame(() => {
      const spot = placeTip(el.getBoundingClientRect(), tip.getBoundingClientRect(), { width: innerWidth, height: innerHeight });
      tip.style.left = `${spot.left}px`;
      tip.style.top = `${spot.top}px`;
      tip.style.visibility = "visible";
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

// Popups of the page (menus, list boxes, dialogs) that sit where a native surface would hide them:
// while one is on screen over a surface, that surface is hidden. Tracked from the moment they
// appear in the document; views may also add covers by hand.
import { createSignal } from "solid-js";
import type { Box } from "../panels/geometry";

const SELECTOR = '[data-native-occluder], [role="menu"], [role="listbox"], [role="dialog"], [role="alertdialog"]';

const [covers, setCovers] = createSignal<ReadonlyMap<string, Box>>(new Map());
export const popupCovers = (): Box[] => [...covers().values()];

const same = (a: Box | undefined, b: Box) =>
  !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export function setCover(key: string, rect: Box | null): void {
  const current = covers().get(key);
  if (rect ? same(current, rect) : !current) return;
  setCovers((m) => {
    const next = new Map(m);
    if (rect) next.set(key, rect);
    else next.delete(key);
    return next;
  });
}

let started = false;
const keys = new WeakMap<Element, string>();
let nextKey = 0;

function isCover(el: Element): boolean {
  if (!(el instanceof HTMLElement) || !el.matches(SELECTOR)) return false;
  const flag = el.getAttribute("data-native-occluder");
  if (flag !== null) return flag !== "off";
  return getComputedStyle(el).position === "fixed";
}

function measure(el: Element): void {
  let key = keys.get(el);
  if (!key) keys.set(el, (key = `popup:${++nextKey}`));
  const r = el.getBoundingClientRect();
  const counts = el.isConnected && isCover(el) && !el.hasAttribute("data-native-placing") && r.width > 0 && r.height > 0;
  setCover(key, counts ? { x: r.x, y: r.y, width: r.width, height: r.height } : null);
}

/** Starts watching the document (once per page). */
export function watchPopupCovers(): void {
  if (started || typeof document === "undefined") return;
  started = true;
  const tracked = new Set<Element>();
  const resize = new ResizeObserver((entries) => entries.forEach((e) => measure(e.target)));
  const track = (el: Element) => {
    if (!tracked.has(el)) {
      tracked.add(el);
      resize.observe(el);
      for (const type of ["transitionend", "animationend"]) el.addEventListener(type, () => measure(el));
    }
    measure(el);
  };
  const scan = (root: ParentNode) => {
    if (root instanceof Element && root.matches(SELECTOR)) track(root);
    root.querySelectorAll(SELECTOR).forEach(track);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        if (record.target instanceof Element && (tracked.has(record.target) || record.target.matches(SELECTOR))) {
          track(record.target);
        }
        continue;
      }
      record.addedNodes.forEach((n) => n instanceof Element && scan(n));
    }
    // Whatever left the document stops covering.
    for (const el of tracked) {
      if (!el.isConnected) {
        tracked.delete(el);
        resize.unobserve(el);
        measure(el);
      }
    }
  }).observe(document.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["role", "data-native-occluder", "data-native-placing", "style", "class"],
  });
  window.addEventListener("resize", () => tracked.forEach(measure));
  scan(document);
}

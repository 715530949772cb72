// The guided tour: a card that walks through the window's controls, dimming everything but the one
// it points at. Steps whose control is not on screen are left out, and counted out.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { setWorkspaceOpen } from "../canvas/ui-state";
import { setCartOpen } from "../cart/store";
import type { TextKey } from "../i18n/translate";
import { t } from "../i18n/translate";
import { PAGE_EVENTS, sendPageEvent, submitQuery } from "../runtime/page-events";
import { STORAGE_KEYS, writeStored } from "../lib/storage";
import { reducedMotion } from "../preferences/preferences";
import { toggleTheme } from "../lib/theme";
import { blockSurfacesWhileMounted } from "../overlays/overlay-blockers";
import { watchLayout } from "../canvas/layout-watch";
import { panels } from "../panels/panels";
import { placeCard, type Box } from "./tour-placement";
import { setNotificationsOpen, setTourIndex, setTourSteps, tourIndex, tourRunning, tourSteps, type TourStep } from "../overlays/ui-state";

const step = (id: string, selector: string, demo?: Omit<NonNullable<TourStep["demo"]>, "labelKey">): TourStep => {
  const base = `tour.${id.replace(/-/g, "_")}`;
  return {
    id,
    selector,
    titleKey: `${base}.title` as TextKey,
    bodyKey: `${base}.body` as TextKey,
    ...(demo ? { demo: { ...demo, labelKey: `${base}.demo` as TextKey } } : {}),
  };
};

function allSteps(): TourStep[] {
  return [
    step("panel", ".orvane-panel"),
    step("panel-chrome", '[data-tour="panel-header"]'),
    step("ask", '[data-tour="input"]', { run: () => submitQuery({ text: t("tour.ask.demo_query") }) }),
    step("mode", '[data-tour="mode"]'),
    step("model", '[data-tour="model"]'),
    step("url", '[data-tour="url"]', { run: () => sendPageEvent(PAGE_EVENTS.openUrlBar) }),
    step("chat", '[data-tour="chat"]'),
    step("workspace", '[data-tour="workspace"]', { run: () => setWorkspaceOpen(true) }),
    step("cart", '[data-tour="cart"]', { run: () => setCartOpen(true), undo: () => setCartOpen(false) }),
    step("notifications", '[data-tour="notifications"]', { run: () => setNotificationsOpen(true), undo: () => setNotificationsOpen(false) }),
    step("theme", '[data-tour="theme"]', { run: toggleTheme }),
    step("settings", '[data-tour="settings"]', {
      run: () => sendPageEvent(PAGE_EVENTS.openSettings, {}),
      undo: () => sendPageEvent(PAGE_EVENTS.closeSettings),
    }),
    step("help", '[data-tour="help"]'),
  ];
}

/** The step's element when it has a size and is at least partly inside the window. */
function targetOf(s: TourStep | undefined): Element | null {
  if (!s) return null;
  // The input bar exists twice (the sidebar's and the floating one); the one on screen counts.
  for (const el of document.querySelectorAll(s.selector)) {
    const r = el.getBoundingClientRect();
    const inside = r.right > 0 && r.bottom > 0 && r.left < window.innerWidth && r.top < window.innerHeight;
    if (r.width > 0 && r.height > 0 && inside) return el;
  }
  return null;
}

const isField = (el: Element | null) =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement | null)?.isContentEditable === true;
/** A field with text in it: the user is typing there. */
const typedInto = (el: Element | null) =>
  isField(el) && ((el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) ? el.value !== "" : (el?.textContent ?? "") !== "");

function markSeen() {
  writeStored(STORAGE_KEYS.tour, "1");
}

function visibleIndices(): number[] {
  return tourSteps().flatMap((s, i) => (targetOf(s) ? [i] : []));
}

/** Starts at the first step on screen; an offered start counts as seen at once. */
export function startTour(offered = false): void {
  setTourSteps(allSteps());
  const first = visibleIndices()[0];
  if (first === undefined || offered) markSeen();
  setTourIndex(first ?? null);
}

function undoCurrent() {
  const i = tourIndex();
  if (i !== null) tourSteps()[i]?.demo?.undo?.();
}

export function endTour(): void {
  undoCurrent();
  markSeen();
  setTourIndex(null);
}

function move(direction: 1 | -1) {
  const i = tourIndex();
  if (i === null) return;
  undoCurrent();
  const visible = visibleIndices();
  const target = direction === 1 ? visible.find((v) => v > i) : [...visible].reverse().find((v) => v < i);
  if (target === undefined) {
    if (direction === 1) endTour();
    return;
  }
  setTourIndex(target);
}

const RING = 6;

function TourLayer() {
  // Page views are native views laid over the UI: the dim layer could not cover them, so they all
  // give way while the tour runs.
  blockSurfacesWhileMounted("tour");
  const [box, setBox] = createSignal<Box | null>(null);
  const [cardPos, setCardPos] = createSignal({ left: 0, top: 0 });
  let card: HTMLDivElement | undefined;
  let primary: HTMLButtonElement | undefined;
  let shown = -1;
  let watched: Element | null = null;
  const current = () => tourSteps()[tourIndex() ?? -1];
  // Measured when something may have moved the target (layout, scroll, animations, the canvas),
  // never on every frame: a tour that waits on the user must cost nothing.
  const targetSize = new ResizeObserver(() => measure());

  const measure = () => {
    const el = targetOf(current());
    if (el !== watched) {
      if (watched) targetSize.unobserve(watched);
      if (el) targetSize.observe(el);
      watched = el;
    }
    const r = el?.getBoundingClientRect();
    const next = r ? { left: r.left - RING, top: r.top - RING, width: r.width + 2 * RING, height: r.height + 2 * RING } : null;
    const last = box();
    const same = last === null || next === null ? last === next
      : last.left === next.left && last.top === next.top && last.width === next.width && last.height === next.height;
    if (!same) setBox(next);
    if (card) {
      const pos = placeCard(next, { width: card.offsetWidth, height: card.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
      const was = cardPos();
      if (pos.left !== was.left || pos.top !== was.top) setCardPos(pos);
    }
    if (tourIndex() !== shown) {
      const first = shown === -1;
      shown = tourIndex() ?? -1;
      el?.scrollIntoView({ block: "center", inline: "center", behavior: reducedMotion() ? "auto" : "smooth" });
      // Opening, the card takes the focus as a dialog does (a field that took it by itself behind
      // the welcome is not the user typing); later steps leave a field the user is typing in.
      if (first ? !typedInto(document.activeElement) : !isField(document.activeElement)) primary?.focus();
    }
  };

  onMount(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") endTour();
    };
    window.addEventListener("keydown", onKey);
    const cardSize = new ResizeObserver(() => measure());
    if (card) cardSize.observe(card);
    const stopWatching = watchLayout(measure);
    measure();
    onCleanup(() => {
      stopWatching();
      cardSize.disconnect();
      targetSize.disconnect();
      window.removeEventListener("keydown", onKey);
    });
  });
  // A new step, or a panel moved, shown or hidden on the canvas.
  createEffect(on([tourIndex, panels], () => measure(), { defer: true }));

  const position = () => {
    const visible = visibleIndices();
    return { n: visible.indexOf(tourIndex() ?? -1) + 1, total: visible.length };
  };
  const isLast = () => !visibleIndices().some((v) => v > (tourIndex() ?? -1));
  const hasPrevious = () => visibleIndices().some((v) => v < (tourIndex() ?? -1));
  const dims = () => {
    const b = box();
    if (!b) return [{ left: 0, top: 0, width: window.innerWidth, height: window.innerHeight }];
    const right = b.left + b.width;
    const bottom = b.top + b.height;
    return [
      { left: 0, top: 0, width: window.innerWidth, height: Math.max(0, b.top) },
      { left: 0, top: bottom, width: window.innerWidth, height: Math.max(0, window.innerHeight - bottom) },
      { left: 0, top: b.top, width: Math.max(0, b.left), height: b.height },
      { left: right, top: b.top, width: Math.max(0, window.innerWidth - right), height: b.height },
    ];
  };
  const px = (r: Box) => ({ left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` });

  return (
    <div class="orvane-tour" data-step={current()?.id}>
      {dims().map((r) => <div class="orvane-tour-dim" style={px(r)} />)}
      <Show when={box()}>{(b) => <div class="orvane-tour-ring" classList={{ "is-still": reducedMotion() }} style={px(b())} />}</Show>
      <div ref={card} class="orvane-tour-card" data-native-occluder role="dialog" aria-modal="true" tabindex="-1" aria-label={t(current()!.titleKey)}
        style={{ left: `${cardPos().left}px`, top: `${cardPos().top}px` }}>
        <div class="orvane-tour-head">
          <span class="orvane-dim">{t("tour.progress", position())}</span>
          <button type="button" class="orvane-icon-button" aria-label={t("common.close")} onClick={endTour}><Icon name="close" size={16} /></button>
        </div>
        <h3>{t(current()!.titleKey)}</h3>
        <p>{t(current()!.bodyKey)}</p>
        <Show when={current()?.demo}>
          {(demo) => (
            <button type="button" class="orvane-button orvane-tour-demo" title={t("tour.demo_tip")} onClick={() => demo().run()}>
              {t(demo().labelKey)}
            </button>
          )}
        </Show>
        <div class="orvane-modal-actions">
          <button type="button" class="orvane-button is-quiet" onClick={endTour}>{t("tour.skip")}</button>
          <Show when={hasPrevious()}>
            <button type="button" class="orvane-button" onClick={() => move(-1)}>{t("tour.back")}</button>
          </Show>
          <button ref={primary} type="button" class="orvane-button is-accent" onClick={() => move(1)}>
            {isLast() ? t("tour.done") : t("tour.next")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Drawn while the tour runs; the app root hides it while the welcome guide is open. */
export function Tour() {
  return (
    <Show when={tourRunning()}>
      <TourLayer />
    </Show>
  );
}

// The body of a browser panel: its toolbar, and the area over which the tab's native webview is
// kept exactly, or hidden (with a placeholder) whenever anything of the page should show there.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import type { Box } from "../canvas/geometry";
import { removeSurface, reportSurface } from "../canvas/native-surfaces";
import { draggingId, getPanel as getCanvasPanel, panels, resizingId } from "../canvas/panels";
import type { Panel } from "../canvas/types";
import { overlayBlockersActive } from "../canvas/overlay-blockers";
import { BookmarkStar } from "../bookmarks/Star";
import { Drawer, SHORTCUT } from "../devtools/Drawer";
import { ErrorBadge } from "../devtools/ErrorInbox";
import * as devtools from "../devtools/store";
import { t } from "../i18n/translate";
import { siteHost, START_PAGE } from "./address";
import { watchLayout } from "./layout-watch";
import { placeSurface } from "./placement";
import { popupCovers, watchPopupCovers } from "./popup-covers";
import * as tabs from "./tabs";
import "./browser.css";

const toBox = (r: DOMRect): Box => ({ x: r.x, y: r.y, width: r.width, height: r.height });

// A frame drawn scaled (closing into the sidebar, flying in): a native view cannot follow it.
function scaled(frame: HTMLElement): boolean {
  const r = frame.getBoundingClientRect();
  return Math.abs(r.width - frame.offsetWidth) > 1 || Math.abs(r.height - frame.offsetHeight) > 1;
}

/** The placeholder's colour: a hue from the host's 32-bit string hash. */
export function hostColour(host: string): string {
  let h = 0;
  for (let i = 0; i < host.length; i++) h = (Math.imul(h, 31) + host.charCodeAt(i)) | 0;
  return `hsl(${Math.abs(h) % 360}, 55%, 48%)`;
}

export function BrowserPanel(props: { panel: Panel }) {
  const id = props.panel.id;
  let host: HTMLDivElement | undefined;
  let input: HTMLInputElement | undefined;
  const [shown, setShown] = createSignal(false);
  const [editing, setEditing] = createSignal<string | null>(null);
  let mounted = false;
  let lastSent: Box | null = null;
  let queued = false;

  const tab = () => tabs.getPanel(id);
  const address = () => tabs.currentUrl(id) ?? props.panel.browserUrl ?? "";
  const pageHost = () => siteHost(address());

  function hideSurface() {
    setShown(false);
    removeSurface(`panel:${id}`);
    if (lastSent !== null && tabs.isOpen(id)) tabs.hide(id);
    lastSent = null;
  }

  function show(rect: Box) {
    setShown(true);
    const r = { x: rect.x, y: rect.y, w: rect.width, h: rect.height };
    if (!mounted) {
      mounted = true;
      lastSent = rect;
      if (tabs.isOpen(id)) tabs.setBounds(id, r);
      else void tabs.mount(id, props.panel.browserUrl ?? START_PAGE, r, props.panel.browserProfile);
      return;
    }
    if (lastSent && lastSent.x === rect.x && lastSent.y === rect.y && lastSent.width === rect.width && lastSent.height === rect.height) {
      return;
    }
    lastSent = rect;
    tabs.setBounds(id, r);
  }

  function pass() {
    const panel = getCanvasPanel(id);
    if (!host || !panel) return;
    if (panel.minimized || overlayBlockersActive()) return hideSurface();
    const frame = host.closest<HTMLElement>(".orvane-panel");
    if (frame && scaled(frame)) return hideSurface();
    const above: Box[] = [];
    for (const other of panels()) {
      if (other.id === id || other.hidden || other.minimized || other.zIndex <= panel.zIndex) continue;
      const el = document.querySelector(`[data-panel-id="${CSS.escape(other.id)}"]`);
      if (el) above.push(toBox(el.getBoundingClientRect()));
    }
    const canvas = document.querySelector(".orvane-canvas-wrap")?.getBoundingClientRect();
    const placed = placeSurface({
      minimized: false,
      blocked: false,
      body: toBox(host.getBoundingClientRect()),
      canvas: canvas ? toBox(canvas) : { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight },
      above,
      popupCovers: popupCovers(),
    });
    if (!placed.rect) return hideSurface();
    reportSurface(`panel:${id}`, placed.rect);
    if (!placed.show) {
      setShown(false);
      if (lastSent !== null && tabs.isOpen(id)) tabs.hide(id);
      lastSent = null;
      return;
    }
    show(placed.rect);
  }

  // Several changes in one task make one pass, still before the frame is painted.
  function schedule() {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      pass();
    });
  }

  onMount(() => {
    watchPopupCovers();
    tabs.startBrowserBridge();
    const observer = new ResizeObserver(() => pass());
    if (host) observer.observe(host);
    const stopWatching = watchLayout(pass);
    pass();
    onCleanup(() => {
      observer.disconnect();
      stopWatching();
    });
  });

  // Blockers, covers and the panel's own folding: hide at once, else place on the next frame.
  createEffect(
    on([overlayBlockersActive, popupCovers, () => props.panel.minimized], ([blocked, , minimized]) => {
      if (blocked || minimized) hideSurface();
      else schedule();
    }, { defer: true }),
  );
  // Any panel moved, resized, restacked, hidden or folded.
  createEffect(
    on(() => panels().map((p) => `${p.id}:${p.x},${p.y},${p.width},${p.height},${p.zIndex},${p.hidden},${p.minimized}`).join("|"),
      () => schedule(), { defer: true }),
  );
  createEffect(on([draggingId, resizingId], () => schedule(), { defer: true }));

  onCleanup(() => {
    hideSurface();
    // A folded panel keeps its tab; a closed one closes it.
    if (!getCanvasPanel(id)) {
      tabs.close(id);
      devtools.forgetTab(id);
    }
  });

  const canBack = () => (tab()?.current ?? 0) > 0;
  const canForward = () => {
    const t = tab();
    return !!t && t.current < t.history.length - 1;
  };
  const title = () => {
    const name = tab()?.title;
    if (!name || name === tabs.NEW_TAB_TITLE) return pageHost() || t("browser.new_tab");
    return name;
  };

  return (
    <div class="orvane-browser" data-browser-tab={id}>
      <div class="orvane-browser-toolbar">
        <button type="button" class="orvane-icon-button" aria-label={t("browser.back")} title={t("browser.back")}
          disabled={!canBack()} onClick={() => tabs.back(id)}>←</button>
        <button type="button" class="orvane-icon-button" aria-label={t("browser.forward")} title={t("browser.forward")}
          disabled={!canForward()} onClick={() => tabs.forward(id)}>→</button>
        <button type="button" class="orvane-icon-button" aria-label={t("browser.reload")}
          title={tab()?.isLoading ? t("common.loading") : t("browser.reload")} onClick={() => tabs.reload(id)}>
          {tab()?.isLoading ? "…" : "↻"}
        </button>
        <input
          ref={input}
          class="orvane-browser-address"
          aria-label={t("browser.address")}
          placeholder={t("browser.address")}
          value={editing() ?? address()}
          onFocus={(e) => {
            setEditing(address());
            e.currentTarget.select();
          }}
          onInput={(e) => setEditing(e.currentTarget.value)}
          onBlur={() => setEditing(null)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              tabs.navigate(id, e.currentTarget.value);
              input?.blur();
            } else if (e.key === "Escape") {
              input?.blur();
            }
          }}
        />
        <BookmarkStar panelId={id} />
        <ErrorBadge tabId={id} />
        <button type="button" class="orvane-icon-button" aria-pressed={devtools.isOpen(id)}
          aria-label={t("devtools.open")} title={`${t("devtools.open")} (${SHORTCUT})`}
          onClick={() => devtools.toggleDrawer(id)}>⌥</button>
      </div>
      <div class="orvane-browser-surface" ref={host} data-surface-shown={shown() ? "true" : "false"}>
        <Show when={!shown()}>
          <div class="orvane-browser-placeholder">
            <span class="orvane-browser-initial" style={{ background: hostColour(pageHost()) }}>
              {(pageHost().charAt(0) || "?").toUpperCase()}
            </span>
            <strong>{title()}</strong>
            <span>{pageHost()}</span>
          </div>
        </Show>
        <Show when={tab()?.openError}>
          {(error) => <p class="orvane-browser-error" role="alert">{t("devmenu.open_failed", { error: error() })}</p>}
        </Show>
      </div>
      <Show when={devtools.isOpen(id)}>
        <Drawer tabId={id} />
      </Show>
    </div>
  );
}

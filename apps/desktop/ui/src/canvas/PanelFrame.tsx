import { createMemo, createSignal, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { Dynamic } from "solid-js/web";
import { status } from "../agent/status";
import { language } from "../i18n/language";
import { t, type TextKey } from "../i18n/translate";
import { submitQuery } from "../runtime/page-events";
import { isShaking, mergePanels, reloadPanel } from "./actions";
import { ArrangeMenu } from "./ArrangeMenu";
import { serviceAccent, serviceLabel } from "./catalogue";
import { trimDetail } from "./status-card";
import { occupied, PANEL_MIN, snapTargetAt, targetRect, workingArea, type Box } from "../panels/geometry";
import { askSearchSentence, familyOf, matchesFilter } from "../panels/items";
import {
  bringToFront,
  canvasSize,
  captureUndo,
  clearRefresh,
  closePanel,
  draggingId,
  endArrangement,
  hidePanel,
  movePanel,
  panels,
  resizePanel,
  resizingId,
  setDraggingId,
  setPanelBox,
  setResizingId,
  setSnapPreview,
  snapPanel,
  snapPreview,
  toggleMinimize,
} from "../panels/panels";
import { isDataPanel, refreshOf, type Panel } from "../panels/types";
import { flyInId, mergeTargetId, panelKind, setMergeTargetId, setWorkspaceOpen, workspaceOpen } from "./ui-state";
import { Icon } from "../icons/icons";
import { holdSelection } from "../lib/hold-selection";

const MINIMIZE_MS = 300;
const CLOSE_TO_SIDEBAR_MS = 330;
const SETTLE_MS = 500;

function canvasRect(): DOMRect | undefined {
  return document.querySelector(".orvane-canvas")?.getBoundingClientRect();
}

function stepKey(): { key: TextKey; service: boolean } {
  switch (status()) {
    case "thinking":
      return { key: "agentic.step.ask", service: false };
    case "discovering":
      return { key: "agentic.step.discover", service: false };
    case "streaming":
      return { key: "agentic.step.compose", service: false };
    default:
      return { key: "agentic.step.fetch_service", service: true };
  }
}

export function PanelFrame(props: { panel: Panel }) {
  const p = () => props.panel;
  const [settled, setSettled] = createSignal(false);
  const [minimizing, setMinimizing] = createSignal(false);
  const [closing, setClosing] = createSignal(false);
  const [expandedFrom, setExpandedFrom] = createSignal<Box | null>(null);
  const [filterOpen, setFilterOpen] = createSignal(false);
  const [query, setQuery] = createSignal("");
  let filterInput: HTMLInputElement | undefined;
  const timers: ReturnType<typeof setTimeout>[] = [];
  const later = (fn: () => void, ms: number) => timers.push(setTimeout(fn, ms));
  onMount(() => later(() => setSettled(true), SETTLE_MS));
  onCleanup(() => timers.forEach(clearTimeout));

  const kind = () => p().kind;
  const parts = () => panelKind(kind());
  const title = () => parts().title?.(p()) ?? p().title;
  const canFilter = () => parts().filterable !== false && p().items.length > 0;
  const canReload = () => isDataPanel(p()) && p().items.length > 0;
  const canExpand = () => kind() !== "streaming";
  const expanded = () => expandedFrom() !== null;
  const filtering = () => filterOpen() && query() !== "";
  const filtered = createMemo(() => {
    if (!filtering()) return { items: p().items, ownEmptyState: false };
    const own = parts().filter;
    if (own) return own(p(), query());
    const q = query().toLowerCase();
    return { items: p().items.filter((i) => matchesFilter(i.data, q)), ownEmptyState: false };
  });
  const shown = () => filtered().items;
  // Views that filter themselves show their own empty state instead of "no results".
  const ownEmptyState = () => filtered().ownEmptyState;
  const serviceName = () => serviceLabel(p().serviceId);
  // Players must not stop because their panel was folded away.
  const keepAlive = () => kind() === "data" && ["music", "video"].includes(familyOf(p().kind, p().items[0]));
  const failedRefresh = () => {
    const refresh = refreshOf(p());
    return refresh?.status === "failed" ? refresh : undefined;
  };

  // ---- Dragging the header, snapping and merging --------------------------------------------------

  function startDrag(event: PointerEvent) {
    if (event.button !== 0 || expanded()) return;
    if ((event.target as Element).closest("button, input, [role=menu]")) return;
    const header = event.currentTarget as HTMLElement;
    const id = p().id;
    const start = { px: event.clientX, py: event.clientY, x: p().x, y: p().y };
    const before = captureUndo();
    let moved = false;
    event.preventDefault();
    header.setPointerCapture(event.pointerId);
    const stopSelecting = holdSelection();
    setDraggingId(id);

    const onMove = (e: PointerEvent) => {
      if (!moved) {
        moved = true;
        endArrangement();
      }
      movePanel(id, start.x + e.clientX - start.px, start.y + e.clientY - start.py);
      const rect = canvasRect();
      if (!rect) return;
      const x = e.clientX - rect.left;
      const y = e.clientY - rect.top;
      const size = canvasSize();
      const target = e.altKey ? null : snapTargetAt(x, y, size);
      const snapRect = target ? targetRect(target, workingArea(size)) : null;
      setSnapPreview(target && snapRect ? { target, rect: snapRect, panelId: id } : null);
      setMergeTargetId(mergeTargetAt(x, y, id));
    };
    const onUp = () => {
      header.removeEventListener("pointermove", onMove);
      header.removeEventListener("pointerup", onUp);
      header.removeEventListener("pointercancel", onUp);
      stopSelecting();
      const preview = snapPreview();
      const mergeInto = mergeTargetId();
      setSnapPreview(null);
      setMergeTargetId(null);
      setDraggingId(null);
      if (preview && preview.panelId === id) snapPanel(id, preview.target, before);
      else if (moved && mergeInto) mergePanels(id, mergeInto);
    };
    header.addEventListener("pointermove", onMove);
    header.addEventListener("pointerup", onUp);
    header.addEventListener("pointercancel", onUp);
  }

  function mergeTargetAt(x: number, y: number, draggedId: string): string | null {
    let best: Panel | null = null;
    for (const other of panels()) {
      if (other.hidden || other.id === draggedId) continue;
      const box = occupied(other);
      if (x < box.x || y < box.y || x >= box.x + box.width || y >= box.y + box.height) continue;
      if (!best || other.zIndex > best.zIndex) best = other;
    }
    return best?.id ?? null;
  }

  // ---- Resizing ------------------------------------------------------------------------------------

  function startResize(event: PointerEvent, axes: "height" | "both") {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    const grip = event.currentTarget as HTMLElement;
    const id = p().id;
    const start = { px: event.clientX, py: event.clientY, w: p().width, h: p().height };
    let moved = false;
    grip.setPointerCapture(event.pointerId);
    const stopSelecting = holdSelection();
    setResizingId(id);
    const onMove = (e: PointerEvent) => {
      if (!moved) {
        moved = true;
        endArrangement();
      }
      const width = axes === "both" ? start.w + e.clientX - start.px : start.w;
      resizePanel(id, Math.max(PANEL_MIN.width, width), Math.max(PANEL_MIN.height, start.h + e.clientY - start.py));
    };
    const onUp = () => {
      grip.removeEventListener("pointermove", onMove);
      grip.removeEventListener("pointerup", onUp);
      grip.removeEventListener("pointercancel", onUp);
      stopSelecting();
      setResizingId(null);
    };
    grip.addEventListener("pointermove", onMove);
    grip.addEventListener("pointerup", onUp);
    grip.addEventListener("pointercancel", onUp);
  }

  // ---- Header buttons ------------------------------------------------------------------------------

  function minimize() {
    if (p().minimized) {
      toggleMinimize(p().id);
      return;
    }
    setMinimizing(true);
    later(() => {
      setMinimizing(false);
      toggleMinimize(p().id);
    }, MINIMIZE_MS);
  }

  function toggleExpand() {
    const from = expandedFrom();
    if (from) {
      setExpandedFrom(null);
      setPanelBox(p().id, from);
      return;
    }
    setExpandedFrom({ x: p().x, y: p().y, width: p().width, height: p().height });
    const size = canvasSize();
    setPanelBox(p().id, { x: 0, y: 0, width: size.width, height: size.height });
    bringToFront(p().id);
  }

  function closeToSidebar() {
    setClosing(true);
    later(() => {
      setClosing(false);
      hidePanel(p().id);
      if (!workspaceOpen()) setWorkspaceOpen(true);
    }, CLOSE_TO_SIDEBAR_MS);
  }

  function toggleFilter() {
    if (filterOpen()) {
      setFilterOpen(false);
      setQuery("");
      return;
    }
    setFilterOpen(true);
    queueMicrotask(() => filterInput?.focus());
  }

  const height = () => (p().minimized || minimizing() ? 36 : p().height);
  const animating = () => settled() && draggingId() !== p().id && resizingId() !== p().id;
  const refreshTime = () =>
    new Date(p().refreshedAt).toLocaleTimeString(language(), { hour: "2-digit", minute: "2-digit" });

  return (
    <section
      class="orvane-panel"
      classList={{
        "is-animated": animating(),
        "is-minimized": p().minimized,
        // Too narrow for every header part at its full size: switches show their mark alone.
        "is-narrow": p().width < 440,
        "is-closing": closing(),
        "is-shaking": isShaking(p().id),
        "is-flying-in": flyInId() === p().id,
        "is-merge-target": mergeTargetId() === p().id && draggingId() !== p().id && !snapPreview(),
      }}
      data-panel-id={p().id}
      data-kind={kind()}
      aria-label={title()}
      style={{
        left: `${p().x}px`,
        top: `${p().y}px`,
        width: `${p().width}px`,
        height: `${height()}px`,
        "z-index": p().zIndex,
        "--accent": serviceAccent(p().serviceId),
      }}
      onPointerDown={() => bringToFront(p().id)}
    >
      <header class="orvane-panel-header" data-tour="panel-header" onPointerDown={startDrag}>
        <span class="orvane-panel-title" title={title()}>
          {title()}
        </span>
        <Show when={p().items.length > 0}>
          <span class="orvane-panel-count">
            {filtering() ? t("panel.count_filtered", { shown: shown().length, total: p().items.length }) : p().items.length}
          </span>
        </Show>
        <div class="orvane-panel-actions">
          <Show when={canFilter() && !p().minimized}>
            <button type="button" class="orvane-icon-button" title={t("panel.filter")} aria-label={t("panel.filter")}
              aria-pressed={filterOpen()} onClick={toggleFilter}>
              <Icon name="search" size={15} />
            </button>
          </Show>
          <Show when={canReload() && !p().minimized}>
            <button type="button" class="orvane-icon-button" title={t("panel.reload")} aria-label={t("panel.reload")}
              disabled={refreshOf(p())?.status === "pending"} onClick={() => reloadPanel(p().id)}>
              <Icon name="reload" size={15} />
            </button>
          </Show>
          <Show when={parts().headerExtras}>{(extras) => <Dynamic component={extras()} panel={p()} />}</Show>
          <Show when={!p().minimized && !expanded()}>
            <ArrangeMenu panelId={p().id} />
          </Show>
          <button type="button" class="orvane-icon-button"
            title={p().minimized ? t("panel.restore") : t("panel.minimize")}
            aria-label={p().minimized ? t("panel.restore") : t("panel.minimize")} onClick={minimize}>
            <Icon name={p().minimized ? "restore" : "minimize"} size={15} />
          </button>
          <Show when={canExpand()}>
            <button type="button" class="orvane-icon-button" title={expanded() ? t("panel.collapse") : t("panel.expand")}
              aria-label={expanded() ? t("panel.collapse") : t("panel.expand")} onClick={toggleExpand}>
              <Icon name={expanded() ? "collapse" : "expand"} size={15} />
            </button>
          </Show>
          <button type="button" class="orvane-icon-button" title={t("panel.hide")} aria-label={t("panel.hide")}
            onClick={closeToSidebar}>
            <Icon name="toSidebar" size={15} />
          </button>
          <button type="button" class="orvane-icon-button" title={t("panel.close")} aria-label={t("panel.close")}
            onClick={() => closePanel(p().id)}>
            <Icon name="close" size={15} />
          </button>
        </div>
      </header>

      <Show when={!p().minimized}>
        <Switch>
          <Match when={refreshOf(p())?.status === "pending"}>
            <div class="orvane-panel-status" role="status">
              <span class="orvane-pulse" />
              {stepKey().service ? t("agentic.step.fetch_service", { service: serviceName() }) : t(stepKey().key)}
            </div>
          </Match>
          <Match when={failedRefresh()}>
            {(refresh) => (
              <div class="orvane-panel-status is-failed" role="alert">
                <span>
                  {refresh().detail
                    ? t("panel.reload_failed_detail", { service: serviceName(), detail: trimDetail(refresh().detail!), time: refreshTime() })
                    : t("panel.reload_failed")}
                </span>
                <button type="button" class="orvane-link-button" onClick={() => clearRefresh(p().id)}>
                  {t("panel.dismiss")}
                </button>
              </div>
            )}
          </Match>
        </Switch>

        <Show when={filterOpen()}>
          <input
            ref={filterInput}
            class="orvane-panel-filter"
            type="search"
            placeholder={t("panel.filter")}
            aria-label={t("panel.filter")}
            value={query()}
            onInput={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setQuery("");
                setFilterOpen(false);
              }
            }}
          />
        </Show>

      </Show>

      <Show when={!p().minimized || keepAlive()}>
        <div class="orvane-panel-body" data-view-mode={p().viewMode} style={{ display: p().minimized ? "none" : undefined }}>
          <Switch fallback={<Dynamic component={parts().body} panel={p()} items={shown()} query={filtering() ? query() : ""} />}>
            <Match when={filtering() && shown().length === 0 && !ownEmptyState()}>
              <div class="orvane-panel-empty">
                <p>{t("panel.no_results")}</p>
                <button type="button" class="orvane-button"
                  onClick={() => submitQuery({ text: askSearchSentence(p().title, query()) })}>
                  {t("panel.ask_orvane_search")}
                </button>
              </div>
            </Match>
          </Switch>
        </div>

      </Show>

      <Show when={!p().minimized}>
        <div class="orvane-resize-edge" aria-hidden="true" onPointerDown={(e) => startResize(e, "height")} />
        <div class="orvane-resize-grip" aria-hidden="true" onPointerDown={(e) => startResize(e, "both")} />
      </Show>

      <Show when={mergeTargetId() === p().id && draggingId() !== p().id && !snapPreview()}>
        <div class="orvane-merge-hint">{t("panel.drop_to_merge")}</div>
      </Show>
    </section>
  );
}

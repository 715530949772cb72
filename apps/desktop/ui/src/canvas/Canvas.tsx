import { For, onCleanup, onMount, Show } from "solid-js";
import { t } from "../i18n/translate";
import { demoMode } from "../preferences/preferences";
import { PanelFrame } from "./PanelFrame";
import { StatusCard } from "./StatusCard";
import { followCanvas, panels, snapPreview, undoArrangement } from "../panels/panels";
import { isMac } from "../runtime/capability";


function inEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.closest) return false;
  return !!el.closest("input, textarea, [contenteditable]:not([contenteditable='false'])");
}

/** Ctrl+Z (Cmd+Z) outside text fields undoes the last snap or layout; without one the key passes. */
export function handleUndoKey(event: KeyboardEvent): void {
  const modifier = isMac() ? event.metaKey : event.ctrlKey;
  if (!modifier || event.shiftKey || event.altKey || event.key.toLowerCase() !== "z") return;
  if (inEditable(event.target)) return;
  if (undoArrangement()) event.preventDefault();
}

export function Canvas() {
  const empty = () => panels().every((p) => p.hidden);

  let canvas: HTMLDivElement | undefined;
  onMount(() => {
    window.addEventListener("keydown", handleUndoKey);
    // A smaller window, an opened sidebar or a wider chat column must not leave panels outside.
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) followCanvas({ width: entry.contentRect.width, height: entry.contentRect.height });
    });
    if (canvas) observer.observe(canvas);
    onCleanup(() => observer.disconnect());
  });
  onCleanup(() => window.removeEventListener("keydown", handleUndoKey));

  return (
    <div class="orvane-canvas" ref={canvas} aria-label={t("canvas.label")}>
      <Show when={empty()}>
        <div class="orvane-canvas-empty">
          <h1>{t("canvas.hello")}</h1>
          <p>{demoMode() ? t("canvas.subtitle.typed") : t("canvas.subtitle.ready")}</p>
        </div>
      </Show>
      <For each={panels()}>{(panel) => <Show when={!panel.hidden}><PanelFrame panel={panel} /></Show>}</For>
      <Show when={snapPreview()}>
        {(preview) => (
          <div
            class="orvane-snap-preview"
            data-target={preview().target}
            style={{
              left: `${preview().rect.x}px`,
              top: `${preview().rect.y}px`,
              width: `${preview().rect.width}px`,
              height: `${preview().rect.height}px`,
            }}
          />
        )}
      </Show>
      <StatusCard />
    </div>
  );
}

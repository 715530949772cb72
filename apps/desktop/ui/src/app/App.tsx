import { createEffect, onCleanup, onMount, Show } from "solid-js";
import { startCanvasBridge } from "../canvas/actions";
import { Canvas } from "../canvas/Canvas";
import { workspaceOpen } from "../canvas/ui-state";
import { WorkspaceSidebar } from "../canvas/WorkspaceSidebar";
import { language } from "../i18n/language";
import { setRendererLocale } from "../i18n/renderer";
import { inShell } from "../runtime/ipc";

// The main window's top view. The top bar, the chat sidebar, the input bar and the overlays join
// this layout as their views arrive; the canvas row is already in its final place.
export function App() {
  createEffect(() => {
    setRendererLocale(language());
    document.documentElement.lang = language();
  });

  onMount(() => {
    // Core events reach the stores only inside the shell, through one subscription per store.
    if (!inShell()) return;
    const stops = [startCanvasBridge()];
    onCleanup(() => stops.forEach((stop) => stop()));
  });

  return (
    <div class="orvane-app">
      <div class="orvane-main-row">
        <Show when={workspaceOpen()}>
          <WorkspaceSidebar />
        </Show>
        <div class="orvane-canvas-wrap">
          <Canvas />
        </div>
      </div>
    </div>
  );
}

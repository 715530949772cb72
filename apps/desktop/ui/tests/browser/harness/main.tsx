// The main page as the shell would show it, over the fake bridge, with the stores reachable from
// the browser tests so that they can set up a canvas and then drive it with real input. With
// "?canvas" only the canvas row is drawn, filling the window, for the geometry tests.
import "../../../src/fonts";
import "../../../src/styles.css";
import { createEffect, onCleanup, onMount, Show } from "solid-js";
import { render } from "solid-js/web";
import * as status from "../../../src/agent/status";
import { App } from "../../../src/app/App";
import * as actions from "../../../src/canvas/actions";
import { Canvas } from "../../../src/canvas/Canvas";
import * as overlayBlockers from "../../../src/overlays/overlay-blockers";
import * as panels from "../../../src/panels/panels";
import * as savedPanels from "../../../src/canvas/saved-panels";
import * as ui from "../../../src/canvas/ui-state";
import { WorkspaceSidebar } from "../../../src/canvas/WorkspaceSidebar";
import * as browse from "../../../src/chat/browse";
import * as chat from "../../../src/chat/messages";
import * as devmode from "../../../src/devmode-state/store";
import * as devtools from "../../../src/devtools/store";
import * as plugins from "../../../src/plugins/store";
import * as selection from "../../../src/canvas/selection";
import { language, setLanguage } from "../../../src/i18n/language";
import { setRendererTranslate } from "../../../src/i18n/renderer";
import { DICTIONARIES, translate } from "../../../src/i18n/translate";
import * as notes from "../../../src/notes/store";
import * as notePanels from "../../../src/notes/panels";
import * as synthesisPanels from "../../../src/synthesis/panels";
import * as browserPanels from "../../../src/panels/browser";
import * as pluginPanels from "../../../src/plugins/panels";
import * as testsPanels from "../../../src/recorded-tests/panels";
import * as dataPanels from "../../../src/kivo/panels";
import * as streamingPanels from "../../../src/streaming/panels";
import { installContextMenuGuard } from "../../../src/runtime/context-menu";
import { installFakeIpc } from "../../../src/runtime/fake-ipc";
import { sanitizeHtml } from "../../../src/kivo/sanitize";
import * as appUi from "../../../src/overlays/ui-state";
import * as updates from "../../../src/settings/updates";
import * as speech from "../../../src/speech/speech";
import * as releases from "../../../src/kivo/release-manifest";
import * as product from "../../../src/kivo/product";
import * as minitv from "../../../src/minitv/main-tv";
import * as channels from "../../../src/links/channel";
import * as pickers from "../../../src/runtime/api/pickers";
import * as models from "../../../src/preferences/models";

const fake = installFakeIpc();
// The canvas as the tests drive it: its panel state with the spawners of the kinds they open.
const store = { ...panels, ...overlayBlockers, ...savedPanels, ...dataPanels, ...notePanels, ...synthesisPanels, ...browserPanels, ...pluginPanels, ...testsPanels, ...streamingPanels };
installContextMenuGuard();
setRendererTranslate(translate);
// The Tests panel's store loads with the panel; the benchmarks reach it through this.
const testsStore = () => import("../../../src/recorded-tests/store");
Object.assign(window, {
  __orvane: { testsStore, fake, status, actions, store, ui, chat, browse, selection, notes, devmode, devtools, plugins, language, setLanguage, DICTIONARIES, sanitizeHtml, appUi, updates, speech, releases, product, pickers, models, minitv: { ...minitv, ...channels } },
});

function CanvasOnly() {
  onMount(() => onCleanup(actions.startCanvasBridge()));
  createEffect(() => (document.documentElement.lang = language()));
  return (
    <div class="orvane-app">
      <div class="orvane-main-row">
        <Show when={ui.workspaceOpen()}>
          <WorkspaceSidebar />
        </Show>
        <div class="orvane-canvas-wrap">
          <Canvas />
        </div>
      </div>
    </div>
  );
}

const canvasOnly = new URLSearchParams(location.search).has("canvas");
render(() => (canvasOnly ? <CanvasOnly /> : <App />), document.getElementById("root")!);

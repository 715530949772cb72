// The browser's panel kinds: a web page, and the notice shown for a panel an older version saved.
import type { Component } from "solid-js";
import { registerPanelKind } from "../canvas/ui-state";
import type { PanelOf } from "../panels/types";
import { BrowserPanel } from "./BrowserPanel";
import { LegacyWebviewNotice } from "./LegacyWebviewNotice";

/** Registers both kinds; the controls in a page panel's header are put together by the app. */
export function registerBrowserPanels(headerExtras: Component<{ panel: PanelOf<"browser"> }>): void {
  registerPanelKind("browser", { body: BrowserPanel, headerExtras });
  registerPanelKind("webview", { body: LegacyWebviewNotice, filterable: false });
}

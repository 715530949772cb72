// The browser's panel kinds: a web page, and the notice shown for a panel an older version saved.
import { registerPanelKind } from "../canvas/ui-state";
import * as devtools from "../devtools/store";
import { whenPanelCloses } from "../panels/panels";
import * as tabs from "../panels/tabs";
import { BrowserHeaderExtras } from "./BrowserHeaderExtras";
import { BrowserPanel } from "./BrowserPanel";
import { LegacyWebviewNotice } from "./LegacyWebviewNotice";

/** Registers both kinds. */
export function registerBrowserPanels(): void {
  registerPanelKind("browser", { body: BrowserPanel, headerExtras: BrowserHeaderExtras });
  whenPanelCloses("browser", (panel) => {
    tabs.close(panel.id);
    devtools.forgetTab(panel.id);
  });
  registerPanelKind("webview", { body: LegacyWebviewNotice, filterable: false });
}

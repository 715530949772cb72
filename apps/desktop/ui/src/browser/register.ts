// Browser panels draw their body with the browser view.
import { registerPanelBody } from "../canvas/ui-state";
import { BrowserPanel } from "./BrowserPanel";

registerPanelBody("browser", BrowserPanel);

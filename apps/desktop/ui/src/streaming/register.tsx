// The streaming panel's kind, listed in a group of its own in the workspace sidebar.
import { registerPanelKind } from "../canvas/ui-state";
import { whenPanelCloses } from "../panels/panels";
import { StreamingSidebarRow } from "./SidebarRow";
import { StreamingHeaderExtras } from "./StreamingHeaderExtras";
import { StreamingPanel } from "./StreamingPanel";
import * as surface from "./surface";

registerPanelKind("streaming", {
  body: StreamingPanel,
  headerExtras: StreamingHeaderExtras,
  filterable: false,
  sidebar: { title: "workspace.streaming", family: "streaming", Row: StreamingSidebarRow },
});
whenPanelCloses("streaming", (panel) => surface.close(panel.id));

// The plugin panel's kind, listed in a group of its own in the workspace sidebar. The panel loads
// with the first plugin panel: the first frame does not need it.
import { lazy } from "solid-js";
import { registerPanelKind } from "../canvas/ui-state";
import { PluginSidebarRow } from "./SidebarRow";

const PluginPanel = lazy(() => import("./PluginPanel").then((m) => ({ default: m.PluginPanel })));

registerPanelKind("plugin", {
  body: PluginPanel,
  filterable: false,
  sidebar: { title: "workspace.plugins", family: "plugins", Row: PluginSidebarRow },
});

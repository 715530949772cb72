import type { PanelOf } from "../panels/types";
import { openPluginPanel } from "./panels";

/** A plugin panel's row in the workspace sidebar: its title opens the plugin's panel again. */
export function PluginSidebarRow(props: { panel: PanelOf<"plugin"> }) {
  return (
    <button type="button" class="orvane-ws-title" onClick={() => openPluginPanel(props.panel.pluginId ?? "", props.panel.title)}>
      {props.panel.title}
    </button>
  );
}

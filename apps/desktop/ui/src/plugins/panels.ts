// A plugin's panel: one per plugin; asking again brings the existing one back.
import { addPanel, canvasEnvironment, findPlace, panels, panelSize, reopenPanel } from "../panels/panels";

export function openPluginPanel(pluginId: string, name: string): string {
  const existing = panels().find((p) => p.kind === "plugin" && p.pluginId === pluginId);
  if (existing) return reopenPanel(existing);
  const { preferred, minimum } = panelSize("plugin");
  const box = findPlace(preferred, minimum);
  return addPanel({ id: `plugin-${pluginId}-${canvasEnvironment().now()}`, serviceId: `plugin:${pluginId}`, title: name, kind: "plugin", pluginId, ...box });
}

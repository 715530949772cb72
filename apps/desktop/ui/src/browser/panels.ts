// Browser panels: one web page each, centred in the canvas.
import { PANEL_MIN, round, workingArea } from "../canvas/geometry";
import { addPanel, canvasEnvironment, getPanel } from "../canvas/panels";
import type { BrowserProfile } from "../canvas/types";

export function spawnBrowserPanel(address?: string, id?: string, profile?: BrowserProfile): string {
  const env = canvasEnvironment();
  if (id && getPanel(id)) return id;
  // Inside the canvas: a tab sticking out of it sideways would have to stay hidden.
  const area = workingArea(env.canvasSize());
  const width = Math.max(PANEL_MIN.width, Math.min(900, area.width));
  const height = Math.max(PANEL_MIN.height, Math.min(650, area.height));
  const now = env.now();
  const panelId = id ?? `browser-${now}-${Math.floor(env.random() * 1000)}`;
  return addPanel({
    id: panelId,
    serviceId: "browser",
    title: address ?? "",
    kind: "browser",
    browserUrl: address,
    browserProfile: profile,
    x: area.x + round((area.width - width) / 2),
    y: area.y + round((area.height - height) / 2),
    width,
    height,
  });
}

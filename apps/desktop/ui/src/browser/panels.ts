// Browser panels: one web page each, centred in the canvas.
import { CASCADE_X, CASCADE_Y, PANEL_MIN, round, workingArea } from "../canvas/geometry";
import { addPanel, canvasEnvironment, getPanel, panels } from "../canvas/panels";
import type { BrowserProfile } from "../canvas/types";
import { t } from "../i18n/translate";

export function spawnBrowserPanel(address?: string, id?: string, profile?: BrowserProfile): string {
  const env = canvasEnvironment();
  if (id && getPanel(id)) return id;
  // Inside the canvas: a tab sticking out of it sideways would have to stay hidden.
  const area = workingArea(env.canvasSize());
  const width = Math.max(PANEL_MIN.width, Math.min(900, area.width));
  const height = Math.max(PANEL_MIN.height, Math.min(650, area.height));
  const now = env.now();
  const panelId = id ?? `browser-${now}-${Math.floor(env.random() * 1000)}`;
  let x = area.x + round((area.width - width) / 2);
  let y = area.y + round((area.height - height) / 2);
  // A new panel exactly on an earlier one would hide it: step down and right while there is room.
  const taken = (px: number, py: number) => panels().some((p) => !p.hidden && p.x === px && p.y === py);
  while (taken(x, y) && x + CASCADE_X + width <= area.x + area.width && y + CASCADE_Y + height <= area.y + area.height) {
    x += CASCADE_X;
    y += CASCADE_Y;
  }
  return addPanel({
    id: panelId,
    serviceId: "browser",
    title: address || t("browser.new_tab"),
    kind: "browser",
    browserUrl: address,
    browserProfile: profile,
    x,
    y,
    width,
    height,
  });
}

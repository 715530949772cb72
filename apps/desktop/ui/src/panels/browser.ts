// Browser panels: one web page each, centred in the canvas.
import { cascade, PANEL_MIN, round, workingArea, type Box } from "./geometry";
import { addPanel, canvasEnvironment, getPanel, panels } from "./panels";
import type { BrowserProfile } from "./types";
import { t } from "../i18n/translate";
import { START_PAGE } from "../lib/address";

/** Where the next browser panel for a matching address goes instead of the middle of the canvas. */
interface Placement {
  matches: (address: string) => boolean;
  box: () => Box | undefined;
}
let placement: Placement | undefined;

/**
 * Places the next browser panel whose address `matches` at the box `box` gives when it is spawned
 * (once), so that a tab the core opens for a view appears where that view wants it, never first in
 * the middle. The returned function withdraws it.
 */
export function placeNextBrowserPanel(matches: (address: string) => boolean, box: () => Box | undefined): () => void {
  const mine: Placement = { matches, box };
  placement = mine;
  return () => {
    if (placement === mine) placement = undefined;
  };
}

export function spawnBrowserPanel(address?: string, id?: string, profile?: BrowserProfile): string {
  const env = canvasEnvironment();
  if (id && getPanel(id)) return id;
  const wanted = placement && address !== undefined && placement.matches(address) ? placement : undefined;
  if (wanted) placement = undefined;
  const placed = wanted?.box();
  // Inside the canvas: a tab sticking out of it sideways would have to stay hidden.
  const area = workingArea(env.canvasSize());
  const width = Math.max(PANEL_MIN.width, Math.min(900, area.width));
  const height = Math.max(PANEL_MIN.height, Math.min(650, area.height));
  const now = env.now();
  const panelId = id ?? `browser-${now}-${Math.floor(env.random() * 1000)}`;
  const centred = { x: area.x + round((area.width - width) / 2), y: area.y + round((area.height - height) / 2), width, height };
  // A new panel exactly on an earlier one would hide it.
  const box = placed ?? cascade(centred, area, (x, y) => panels().some((p) => !p.hidden && p.x === x && p.y === y));
  return addPanel({
    id: panelId,
    serviceId: "browser",
    title: address || t("browser.new_tab"),
    kind: "browser",
    // A new tab's record holds the page it opens, so a window closed before that page answered
    // brings the tab back there.
    browserUrl: address || START_PAGE,
    browserProfile: profile,
    ...box,
  });
}

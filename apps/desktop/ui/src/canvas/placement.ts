// Where a native surface (browser tab, streaming surface) goes over its panel, as one pure step, so
// the rules can be checked as a table. Rectangles are in window coordinates.
import { overlaps, round, type Box } from "../panels/geometry";

export interface PlacementInput {
  minimized: boolean;
  /** An overlay blocker is registered. */
  blocked: boolean;
  /** The panel body's rectangle. */
  body: Box;
  /** The canvas wrapper's rectangle. */
  canvas: Box;
  /** Other visible, not minimised panels stacked above this one. */
  above: Box[];
  popupCovers: Box[];
}

export type Placement =
  | { show: false; rect: null }
  /** Placed here, but a popup covers it: reported for popup placement, kept hidden. */
  | { show: false; rect: Box }
  | { show: true; rect: Box };

/** How far a surface may stick out of the canvas sideways before it is hidden. */
export const SIDE_TOLERANCE = 8;

const hidden: Placement = { show: false, rect: null };

export function placeSurface(input: PlacementInput): Placement {
  if (input.minimized || input.blocked) return hidden;
  const r = input.body;
  if (input.above.some((b) => overlaps(b, r))) return hidden;
  const c = input.canvas;
  if (c.x - r.x > SIDE_TOLERANCE || r.x + r.width - (c.x + c.width) > SIDE_TOLERANCE) return hidden;
  const top = Math.max(r.y, c.y);
  const bottom = Math.min(r.y + r.height, c.y + c.height);
  if (r.width <= 0 || bottom - top <= 0) return hidden;
  const rect = { x: round(r.x), y: round(top), width: Math.max(1, round(r.width)), height: Math.max(1, round(bottom - top)) };
  if (input.popupCovers.some((p) => overlaps(p, rect))) return { show: false, rect };
  return { show: true, rect };
}

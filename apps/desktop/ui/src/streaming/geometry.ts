// Where the now-playing popover and a streaming panel's fill button put things.
import type { Box } from "../panels/geometry";

export interface PopoverPlace {
  top: number;
  left: number;
  videoWidth: number;
  videoHeight: number;
  cardWidth: number;
}

/** Where the popover goes under a pill, in a viewport of the given size. */
export function popoverPlace(pill: { left: number; right: number; bottom: number }, viewport: { width: number; height: number }): PopoverPlace {
  const top = pill.bottom + 6;
  const videoWidth = Math.round(Math.max(160, Math.min(320, viewport.width - 36, ((viewport.height - top - 8 - 96 - 20) * 16) / 9)));
  const videoHeight = Math.round((videoWidth * 9) / 16);
  const cardWidth = videoWidth + 20;
  const centre = (pill.left + pill.right) / 2;
  const left = Math.max(8, Math.min(viewport.width - cardWidth - 8, centre - cardWidth / 2));
  return { top, left, videoWidth, videoHeight, cardWidth };
}

/** The panel's box when it fills the canvas, and the box it shrinks back to without a remembered one. */
export function fillToggle(panel: Box, canvas: { width: number; height: number }, remembered: Box | null): Box {
  const fills = panel.x <= 1 && panel.y <= 1 && Math.abs(panel.width - canvas.width) <= 2 && Math.abs(panel.height - canvas.height) <= 2;
  if (!fills) return { x: 0, y: 0, width: canvas.width, height: canvas.height };
  if (remembered) return remembered;
  const width = Math.max(Math.min(360, canvas.width), Math.min(960, Math.round(0.8 * canvas.width)));
  const height = Math.max(Math.min(240, canvas.height), Math.min(600, Math.round(0.8 * canvas.height)));
  return { x: Math.round((canvas.width - width) / 2), y: Math.round((canvas.height - height) / 2), width, height };
}


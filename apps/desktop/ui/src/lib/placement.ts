// Where an anchored popover goes: the first of a few candidate spots that covers neither its
// anchor nor any obstacle (native surfaces), each kept inside the viewport.
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const MARGIN = 8;
const GAP = 6;

const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

export function placeAnchored(
  size: { width: number; height: number },
  anchor: Rect,
  viewport: { width: number; height: number },
  obstacles: readonly Rect[] = [],
  frame?: Rect,
): { x: number; y: number; overlapping: boolean } {
  const clamp = (x: number, y: number): Rect => ({
    x: Math.min(Math.max(MARGIN, x), viewport.width - MARGIN - size.width),
    y: Math.min(Math.max(MARGIN, y), viewport.height - MARGIN - size.height),
    ...size,
  });
  const below = anchor.y + anchor.height + GAP;
  const candidates = [
    clamp(anchor.x + anchor.width - size.width, below),
    clamp(anchor.x, below),
    ...(frame ? [clamp(frame.x + frame.width + GAP, frame.y), clamp(frame.x - GAP - size.width, frame.y)] : []),
    clamp(anchor.x + anchor.width - size.width, anchor.y - GAP - size.height),
  ];
  const free = candidates.find((c) => !overlaps(c, anchor) && !obstacles.some((o) => overlaps(c, o)));
  const chosen = free ?? candidates[0]!;
  return { x: chosen.x, y: chosen.y, overlapping: !free };
}

// Pure geometry of the canvas: working area, slots and layouts, placement, arrival plans, snapping.
// Everything is in canvas coordinates (the canvas element's top-left corner is 0, 0).

export const GAP = 16;
export const AREA_INSET = 10;
export const TILE_MIN = { width: 360, height: 300 } as const;
export const MAX_TILE_COLUMNS = 3;
export const STACK_MIN_WIDTH = 620;
export const MINIMIZED_HEIGHT = 36;
export const CASCADE_X = 28;
export const CASCADE_Y = 36;
export const SNAP_EDGE = 24;
export const CORNER_ZONE = 0.3;
export const PANEL_MIN = { width: 280, height: 200 } as const;
export const ARRIVAL_PLAN_TTL_MS = 30_000;

export interface Size {
  width: number;
  height: number;
}
export interface Box extends Size {
  x: number;
  y: number;
}

/** A panel as the geometry sees it. */
export interface PanelBox extends Box {
  minimized?: boolean;
  hidden?: boolean;
}

export const round = (v: number) => Math.round(v);

export function workingArea(canvas: Size): Box {
  return {
    x: AREA_INSET,
    y: AREA_INSET,
    width: canvas.width - 2 * AREA_INSET,
    height: canvas.height - 2 * AREA_INSET,
  };
}

/** The box a panel occupies on screen: minimised panels count as their header only. */
export function occupied(p: PanelBox): Box {
  return { x: p.x, y: p.y, width: p.width, height: p.minimized ? MINIMIZED_HEIGHT : p.height };
}

export function overlaps(a: Box, b: Box): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function keepsGap(a: Box, b: Box): boolean {
  return (
    a.x + a.width + GAP <= b.x || b.x + b.width + GAP <= a.x || a.y + a.height + GAP <= b.y || b.y + b.height + GAP <= a.y
  );
}

export function atLeast(box: Size, min: Size): boolean {
  return box.width >= min.width && box.height >= min.height;
}

// ---- Slots and layouts --------------------------------------------------------------------------

export type SlotId =
  | "fill"
  | "left"
  | "right"
  | "top"
  | "bottom"
  | "top-left"
  | "top-right"
  | "bottom-left"
  | "bottom-right"
  | "left-third"
  | "centre-third"
  | "right-third";

const SLOTS: Record<SlotId, [number, number, number, number]> = {
  fill: [0, 0, 1, 1],
  left: [0, 0, 1 / 2, 1],
  right: [1 / 2, 0, 1 / 2, 1],
  top: [0, 0, 1, 1 / 2],
  bottom: [0, 1 / 2, 1, 1 / 2],
  "top-left": [0, 0, 1 / 2, 1 / 2],
  "top-right": [1 / 2, 0, 1 / 2, 1 / 2],
  "bottom-left": [0, 1 / 2, 1 / 2, 1 / 2],
  "bottom-right": [1 / 2, 1 / 2, 1 / 2, 1 / 2],
  "left-third": [0, 0, 1 / 3, 1],
  "centre-third": [1 / 3, 0, 1 / 3, 1],
  "right-third": [2 / 3, 0, 1 / 3, 1],
};

/** A slot's rectangle: fractions of the area widened by one gap, so neighbours sit one gap apart. */
export function slotRect(slot: SlotId, area: Box): Box {
  const [fx, fy, fw, fh] = SLOTS[slot];
  const w = area.width + GAP;
  const h = area.height + GAP;
  const x0 = round(fx * w);
  const y0 = round(fy * h);
  const x1 = round((fx + fw) * w);
  const y1 = round((fy + fh) * h);
  return {
    x: area.x + x0,
    y: area.y + y0,
    width: Math.max(1, x1 - x0 - GAP),
    height: Math.max(1, y1 - y0 - GAP),
  };
}

export type LayoutId = "fill" | "two-up" | "stacked-two" | "three-up" | "focus-left" | "quadrants";

export const LAYOUTS: readonly { id: LayoutId; slots: SlotId[] }[] = [
  { id: "fill", slots: ["fill"] },
  { id: "two-up", slots: ["left", "right"] },
  { id: "stacked-two", slots: ["top", "bottom"] },
  { id: "three-up", slots: ["left-third", "centre-third", "right-third"] },
  { id: "focus-left", slots: ["left", "top-right", "bottom-right"] },
  { id: "quadrants", slots: ["top-left", "top-right", "bottom-left", "bottom-right"] },
];

export function layoutCells(id: LayoutId, area: Box): Box[] {
  const layout = LAYOUTS.find((l) => l.id === id);
  return layout ? layout.slots.map((s) => slotRect(s, area)) : [];
}

export function layoutFeasible(id: LayoutId, area: Box): boolean {
  const cells = layoutCells(id, area);
  return cells.length > 0 && cells.every((c) => atLeast(c, TILE_MIN));
}

export type SnapTarget = Exclude<SlotId, "left-third" | "centre-third" | "right-third">;

export const MOVE_TARGETS: readonly SnapTarget[] = [
  "left",
  "right",
  "top",
  "bottom",
  "top-left",
  "top-right",
  "bottom-left",
  "bottom-right",
  "fill",
];

/** The target a rectangle may snap to, or null when it would be too small to be useful. */
export function targetRect(target: SnapTarget, area: Box): Box | null {
  const rect = slotRect(target, area);
  return atLeast(rect, TILE_MIN) ? rect : null;
}

// ---- Snapping while dragging --------------------------------------------------------------------

/** The snap target for a pointer at (x, y) relative to the canvas, or null. */
export function snapTargetAt(x: number, y: number, canvas: Size): SnapTarget | null {
  const left = x <= SNAP_EDGE;
  const right = x >= canvas.width - SNAP_EDGE;
  const top = y <= SNAP_EDGE;
  const bottom = y >= canvas.height - SNAP_EDGE;
  if (!left && !right && !top && !bottom) return null;
  const zoneW = CORNER_ZONE * canvas.width;
  const zoneH = CORNER_ZONE * canvas.height;
  const upper = y <= zoneH;
  const lower = y >= canvas.height - zoneH;
  const leftZone = x <= zoneW;
  const rightZone = x >= canvas.width - zoneW;
  if ((left && upper) || (top && leftZone)) return "top-left";
  if ((right && upper) || (top && rightZone)) return "top-right";
  if ((left && lower) || (bottom && leftZone)) return "bottom-left";
  if ((right && lower) || (bottom && rightZone)) return "bottom-right";
  if (left) return "left";
  if (right) return "right";
  if (top) return "top";
  return "bottom";
}

// ---- Placing one panel --------------------------------------------------------------------------

export interface Arrangement {
  layout: LayoutId;
  canvas: Size;
  /** The panels in the layout's cells, in cell order. */
  panelIds: string[];
}

export interface PlaceContext {
  canvas: Size;
  /** Visible panels in list order (creation order). */
  panels: PanelBox[];
  arrangement: Arrangement | null;
}

/** Fits a preferred size into a cell: wide enough to read, centred, at the cell's top. */
export function fitIntoCell(size: Size, cell: Box): Box {
  const width = Math.min(cell.width, Math.max(size.width, STACK_MIN_WIDTH));
  const height = Math.min(cell.height, size.height);
  return { x: cell.x + round((cell.width - width) / 2), y: cell.y, width, height };
}

function freeSpot(size: Size, area: Box, others: Box[]): Box | null {
  const fitsX = (x: number) => x >= area.x && x + size.width <= area.x + area.width;
  const fitsY = (y: number) => y >= area.y && y + size.height <= area.y + area.height;
  const xs = new Set<number>([area.x]);
  const ys = new Set<number>([area.y]);
  for (const p of others) {
    xs.add(p.x + p.width + GAP);
    xs.add(p.x - size.width - GAP);
    ys.add(p.y + p.height + GAP);
    ys.add(p.y - size.height - GAP);
  }
  const sortedX = [...xs].filter(fitsX).sort((a, b) => a - b);
  const sortedY = [...ys].filter(fitsY).sort((a, b) => a - b);
  for (const y of sortedY) {
    for (const x of sortedX) {
      const box = { x, y, width: size.width, height: size.height };
      if (others.every((p) => keepsGap(box, p))) return box;
    }
  }
  return null;
}

function clampSize(size: Size, area: Box): Size {
  return { width: Math.min(size.width, area.width), height: Math.min(size.height, area.height) };
}

export function activeArrangementCells(ctx: PlaceContext): Box[] | null {
  if (!ctx.arrangement) return null;
  const area = workingArea(ctx.canvas);
  return layoutFeasible(ctx.arrangement.layout, area) ? layoutCells(ctx.arrangement.layout, area) : null;
}

/** Where a new panel of preferred size `preferred` (never smaller than `minimum`) goes. */
export function placePanel(preferred: Size, minimum: Size, ctx: PlaceContext): Box {
  const area = workingArea(ctx.canvas);
  const others = ctx.panels.filter((p) => !p.hidden).map(occupied);
  const size = clampSize(preferred, area);

  const cells = activeArrangementCells(ctx);
  if (cells) {
    const free = cells.find((c) => others.every((p) => !overlaps(c, p)));
    if (free) return fitIntoCell(size, free);
  }

  const spot = freeSpot(size, area, others);
  if (spot) return spot;

  const min = clampSize(minimum, area);
  if (min.width < size.width || min.height < size.height) {
    const small = freeSpot(min, area, others);
    if (small) return small;
  }

  const last = others[others.length - 1];
  if (!last) return { x: area.x, y: area.y, ...size };
  let x = Math.min(last.x + CASCADE_X, area.x + area.width - size.width);
  let y = Math.min(last.y + CASCADE_Y, area.y + area.height - size.height);
  if (x <= last.x && y <= last.y) {
    x = area.x;
    y = area.y;
  }
  const box = { x: Math.max(area.x, x), y: Math.max(area.y, y), ...size };
  return cascade(box, area, (px, py) => others.some((p) => p.x === px && p.y === py));
}

/**
 * A new panel whose corner another visible panel already has steps right and down from there, as a
 * window manager cascades its windows: near an edge it shrinks to stay inside `area`, and once it
 * would be smaller than half its size the cascade starts again half a step further on. `taken` says
 * whether a visible panel has its corner at a point.
 */
export function cascade(start: Box, area: Box, taken: (x: number, y: number) => boolean): Box {
  const least = { width: Math.max(PANEL_MIN.width, round(start.width / 2)), height: Math.max(PANEL_MIN.height, round(start.height / 2)) };
  const fitted = (x: number, y: number, size: Size): Box => ({
    x,
    y,
    width: Math.min(size.width, area.x + area.width - x),
    height: Math.min(size.height, area.y + area.height - y),
  });
  for (let pass = 0; pass < 8; pass++) {
    let box = fitted(start.x + round((pass * CASCADE_X) / 2), start.y + round((pass * CASCADE_Y) / 2), start);
    while (atLeast(box, least)) {
      if (!taken(box.x, box.y)) return box;
      box = fitted(box.x + CASCADE_X, box.y + CASCADE_Y, box);
    }
  }
  return { ...start };
}

// ---- Arrival plans ------------------------------------------------------------------------------

export interface ArrivalPlan {
  cells: Box[];
  taken: number;
  mustBeClear: boolean;
  plannedAt: number;
}

function gridIn(region: Box, n: number): Box[] | null {
  let columns = Math.max(1, Math.min(MAX_TILE_COLUMNS, Math.floor((region.width + GAP) / (TILE_MIN.width + GAP))));
  const rows = Math.ceil(n / Math.min(n, columns));
  const maxRows = Math.max(1, Math.floor((region.height + GAP) / (TILE_MIN.height + GAP)));
  if (rows > maxRows) return null;
  columns = Math.ceil(n / rows);
  const cellW = Math.floor((region.width - (columns - 1) * GAP) / columns);
  const cellH = Math.floor((region.height - (rows - 1) * GAP) / rows);
  const cells: Box[] = [];
  for (let row = 0; row < rows; row++) {
    const inRow = Math.min(columns, n - row * columns);
    const rowWidth = inRow * cellW + (inRow - 1) * GAP;
    const x0 = region.x + round((region.width - rowWidth) / 2);
    for (let col = 0; col < inRow; col++) {
      cells.push({ x: x0 + col * (cellW + GAP), y: region.y + row * (cellH + GAP), width: cellW, height: cellH });
    }
  }
  return cells;
}

/** Cells for `n` panels about to arrive from one answer; null when n < 2. */
export function planArrival(n: number, ctx: PlaceContext, now: number): ArrivalPlan | null {
  if (n < 2) return null;
  const area = workingArea(ctx.canvas);
  const others = ctx.panels.filter((p) => !p.hidden).map(occupied);

  const arranged = activeArrangementCells(ctx);
  if (arranged) {
    const free = arranged.filter((c) => others.every((p) => !overlaps(c, p)));
    if (free.length >= n) return { cells: free, taken: 0, mustBeClear: true, plannedAt: now };
  }

  const regions: Box[] = [];
  if (others.length > 0) {
    const rightmost = Math.max(...others.map((p) => p.x + p.width));
    const lowest = Math.max(...others.map((p) => p.y + p.height));
    const strips = [
      { x: rightmost + GAP, y: area.y, width: area.x + area.width - (rightmost + GAP), height: area.height },
      { x: area.x, y: lowest + GAP, width: area.width, height: area.y + area.height - (lowest + GAP) },
    ].filter((r) => r.width > 0 && r.height > 0);
    strips.sort((a, b) => b.width * b.height - a.width * a.height);
    regions.push(...strips);
  }
  regions.push(area);

  for (let i = 0; i < regions.length; i++) {
    const region = regions[i]!;
    const whole = i === regions.length - 1;
    const cells = gridIn(region, n);
    if (!cells) continue;
    if (!whole && !cells.every((c) => atLeast(c, TILE_MIN))) continue;
    return { cells, taken: 0, mustBeClear: !(whole && others.length > 0), plannedAt: now };
  }

  // Nothing tiles: stack the arrivals so that each header stays visible.
  const prefW = Math.min(620, round(0.5 * ctx.canvas.width));
  const prefH = round(0.86 * ctx.canvas.height);
  const width = Math.min(area.width, Math.max(prefW, STACK_MIN_WIDTH));
  const height = Math.max(Math.min(320, area.height), Math.min(prefH, Math.max(1, area.height - (n - 1) * CASCADE_Y)));
  const steps = Math.max(0, Math.floor((area.height - height) / CASCADE_Y));
  const x = area.x + round((area.width - width) / 2);
  const cells: Box[] = [];
  for (let i = 0; i < n; i++) cells.push({ x, y: area.y + (i % (steps + 1)) * CASCADE_Y, width, height });
  return { cells, taken: 0, mustBeClear: false, plannedAt: now };
}

/** The next cell of a live plan for a new panel, advancing the plan; null when it has none left. */
export function takeArrivalCell(plan: ArrivalPlan, visible: PanelBox[]): Box | null {
  const others = visible.filter((p) => !p.hidden).map(occupied);
  while (plan.taken < plan.cells.length) {
    const cell = plan.cells[plan.taken++]!;
    if (plan.mustBeClear && others.some((p) => overlaps(cell, p))) continue;
    return cell;
  }
  return null;
}

// ---- Popup placement near native surfaces -------------------------------------------------------

export interface PopupPlacement extends Box {
  overlapping: boolean;
}

/**
 * Places a popup of `size` next to `anchor`: below-end, below-start, outside the frame right, outside
 * left, above-end; each clamped into the window; the first that covers neither the anchor nor a native
 * surface wins (native webviews would draw over it), else the first, marked overlapping.
 */
export function placePopup(size: Size, anchor: Box, frame: Box, viewport: Size, surfaces: Box[]): PopupPlacement {
  const margin = 8;
  const gap = 6;
  const clamp = (b: Box): Box => ({
    ...b,
    x: Math.max(margin, Math.min(b.x, viewport.width - margin - b.width)),
    y: Math.max(margin, Math.min(b.y, viewport.height - margin - b.height)),
  });
  const candidates = [
    { x: anchor.x + anchor.width - size.width, y: anchor.y + anchor.height + gap },
    { x: anchor.x, y: anchor.y + anchor.height + gap },
    { x: frame.x + frame.width + gap, y: frame.y },
    { x: frame.x - size.width - gap, y: frame.y },
    { x: anchor.x + anchor.width - size.width, y: anchor.y - size.height - gap },
  ].map((c) => clamp({ ...c, ...size }));
  for (const c of candidates) {
    if (!overlaps(c, anchor) && surfaces.every((s) => !overlaps(c, s))) return { ...c, overlapping: false };
  }
  return { ...candidates[0]!, overlapping: true };
}

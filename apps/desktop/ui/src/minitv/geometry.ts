// Where the main window's Mini TV sits over the canvas: 16:9 sizes, presets, corners, snapping and the
// saved placement. Pure functions over canvas coordinates, so the frame and the tests share them.

export type Corner = "top-left" | "top-right" | "bottom-left" | "bottom-right";
export type Preset = "small" | "medium" | "large";

export interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
  corner: Corner | null;
  preset: Preset | null;
}

export interface Area {
  width: number;
  height: number;
}

export const CORNERS: readonly Corner[] = ["top-left", "top-right", "bottom-left", "bottom-right"];
export const PRESET_WIDTHS: Record<Preset, number> = { small: 320, medium: 480, large: 720 };
export const MIN_WIDTH = 256;
export const AREA_INSET = 10;
export const SNAP_DISTANCE = 72;
export const DRAG_THRESHOLD = 4;
export const TITLE_BAR = 36;

const isCorner = (v: unknown): v is Corner => typeof v === "string" && (CORNERS as readonly string[]).includes(v);
const isPreset = (v: unknown): v is Preset => typeof v === "string" && v in PRESET_WIDTHS;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The working area: the canvas inset on each side. */
function inner(canvas: Area) {
  return {
    left: AREA_INSET,
    top: AREA_INSET,
    width: Math.max(0, canvas.width - 2 * AREA_INSET),
    height: Math.max(0, canvas.height - 2 * AREA_INSET),
  };
}

export const heightFor = (width: number) => Math.round((width * 9) / 16);

/** The largest width that fits the working area, never below the minimum. */
export function maxWidth(canvas: Area): number {
  const a = inner(canvas);
  return Math.max(MIN_WIDTH, Math.min(a.width, Math.floor((a.height * 16) / 9)));
}

export const clampWidth = (width: number, canvas: Area) => Math.min(maxWidth(canvas), Math.max(MIN_WIDTH, width));

export function placeInCorner(g: Geometry, corner: Corner, canvas: Area): Geometry {
  const a = inner(canvas);
  const x = corner.endsWith("left") ? a.left : a.left + a.width - g.width;
  const y = corner.startsWith("top") ? a.top : a.top + a.height - g.height;
  return { ...g, x, y, corner };
}

/** Keeps the frame inside the working area (its size first, then its position). */
export function clampGeometry(g: Geometry, canvas: Area): Geometry {
  const a = inner(canvas);
  const width = Math.min(g.width, a.width);
  const height = Math.min(g.height, a.height);
  const x = Math.min(Math.max(g.x, a.left), a.left + a.width - width);
  const y = Math.min(Math.max(g.y, a.top), a.top + a.height - height);
  return { ...g, x: Math.max(a.left, x), y: Math.max(a.top, y), width, height };
}

function sized(g: Geometry, width: number, canvas: Area): Geometry {
  const w = clampWidth(width, canvas);
  return { ...g, width: w, height: heightFor(w) };
}

export function defaultGeometry(canvas: Area): Geometry {
  const base = sized({ x: 0, y: 0, width: 0, height: 0, corner: "bottom-right", preset: "medium" }, PRESET_WIDTHS.medium, canvas);
  return placeInCorner(base, "bottom-right", canvas);
}

/** A saved value, or the default when it is missing, unreadable or of another version. */
export function readSavedGeometry(raw: string | null | undefined, canvas: Area): Geometry {
  let value: unknown;
  try {
    value = JSON.parse(raw ?? "null");
  } catch {
    return defaultGeometry(canvas);
  }
  const v = value as { v?: unknown; geometry?: unknown } | null;
  if (!v || typeof v !== "object" || v.v !== 1 || !v.geometry || typeof v.geometry !== "object") return defaultGeometry(canvas);
  const g = v.geometry as Record<string, unknown>;
  const preset = isPreset(g.preset) ? g.preset : null;
  const width = finite(g.width) ? g.width : PRESET_WIDTHS[preset ?? "medium"];
  const corner = isCorner(g.corner) ? g.corner : null;
  const base = sized({ x: finite(g.x) ? g.x : 0, y: finite(g.y) ? g.y : 0, width: 0, height: 0, corner, preset }, width, canvas);
  return corner ? placeInCorner(base, corner, canvas) : clampGeometry(base, canvas);
}

export const savedValue = (g: Geometry) => JSON.stringify({ v: 1, geometry: g });

/** After a canvas resize or an open: corner frames go back to their corner at their preset size. */
export function refit(g: Geometry, canvas: Area): Geometry {
  if (g.corner) return placeInCorner(sized(g, g.preset ? PRESET_WIDTHS[g.preset] : g.width, canvas), g.corner, canvas);
  return clampGeometry(sized(g, g.width, canvas), canvas);
}

/** The nearest corner whose placement lies within the snap distance, or a free frame. */
export function snapToCorner(g: Geometry, canvas: Area): Geometry {
  let best: { geometry: Geometry; distance: number } | null = null;
  for (const corner of CORNERS) {
    const placed = placeInCorner(g, corner, canvas);
    const distance = Math.max(Math.abs(placed.x - g.x), Math.abs(placed.y - g.y));
    if (distance <= SNAP_DISTANCE && (!best || distance < best.distance)) best = { geometry: placed, distance };
  }
  return best ? best.geometry : { ...clampGeometry(g, canvas), corner: null };
}

/** Follows the pointer while dragging, kept inside the area. */
export function dragged(start: Geometry, dx: number, dy: number, canvas: Area): Geometry {
  return clampGeometry({ ...start, x: start.x + dx, y: start.y + dy, corner: null }, canvas);
}

/** Resizing by a corner grip: the opposite corner stays put and the height follows the width. */
export function resized(start: Geometry, grip: Corner, dx: number, canvas: Area): Geometry {
  const width = clampWidth(start.width + (grip.endsWith("left") ? -dx : dx), canvas);
  const height = heightFor(width);
  const x = grip.endsWith("left") ? start.x + start.width - width : start.x;
  const y = grip.startsWith("top") ? start.y + start.height - height : start.y;
  return clampGeometry({ ...start, x, y, width, height, preset: null, corner: null }, canvas);
}

const NEXT_PRESET: Record<Preset, Preset> = { small: "medium", medium: "large", large: "small" };

/** The size button: small, medium, large and round again; the frame keeps its corner. */
export function cycleSize(g: Geometry, canvas: Area): Geometry {
  const preset = g.preset ? NEXT_PRESET[g.preset] : "small";
  const next = sized({ ...g, preset }, PRESET_WIDTHS[preset], canvas);
  return next.corner ? placeInCorner(next, next.corner, canvas) : clampGeometry(next, canvas);
}

export const withPreset = (g: Geometry, preset: Preset, canvas: Area): Geometry => {
  const next = sized({ ...g, preset }, PRESET_WIDTHS[preset], canvas);
  return next.corner ? placeInCorner(next, next.corner, canvas) : clampGeometry(next, canvas);
};

export type Presentation = "full" | "compact" | "bare";

export const presentationFor = (width: number): Presentation => (width < MIN_WIDTH ? "bare" : width >= 468 ? "full" : "compact");

/** Too small to show a picture: narrower than the minimum or less than half of it left for video. */
export const tooSmall = (g: Geometry) => g.width < MIN_WIDTH || g.height - 2 * TITLE_BAR < g.height / 2;

export const sameGeometry = (a: Geometry, b: Geometry) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.corner === b.corner && a.preset === b.preset;

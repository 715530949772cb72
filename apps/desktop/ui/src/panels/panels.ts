// The panel state: every panel of the main window, where new ones go, and the arrangement
// around them. All operations are synchronous; views re-render from the reactive state. Each kind
// of panel is opened by the module of its feature (kivo/panels.ts, notes/panels.ts, ...); browser
// panels, which many features open, by panels/browser.ts.
import { batch, createSignal } from "solid-js";
import { createStore, produce } from "solid-js/store";
import {
  ARRIVAL_PLAN_TTL_MS,
  MINIMIZED_HEIGHT,
  PANEL_MIN,
  layoutCells,
  layoutFeasible,
  placePanel,
  planArrival,
  round,
  takeArrivalCell,
  workingArea,
  type Arrangement,
  type ArrivalPlan,
  type Box,
  type LayoutId,
  type PanelBox,
  type Size,
  type SnapTarget,
  targetRect,
} from "./geometry";
import type { ViewMode } from "./items";
import { DATA_KINDS, type Panel, type PanelKind, type PanelOf } from "./types";

// ---- Environment (measured from the page; replaced in tests) ------------------------------------

export interface CanvasEnvironment {
  /** The canvas element's size. */
  canvasSize(): Size;
  /** The window's inner size. */
  windowSize(): Size;
  now(): number;
  random(): number;
}

export const FIRST_Z = 10;

const domEnvironment: CanvasEnvironment = {
  canvasSize() {
    const el = typeof document !== "undefined" ? document.querySelector(".orvane-canvas") : null;
    const rect = el?.getBoundingClientRect();
    if (rect && rect.width >= 1 && rect.height >= 1) return { width: rect.width, height: rect.height };
    const win = this.windowSize();
    return { width: Math.max(320, win.width - 320), height: Math.max(320, win.height - 180) };
  },
  windowSize() {
    return typeof window !== "undefined" ? { width: window.innerWidth, height: window.innerHeight } : { width: 1280, height: 800 };
  },
  now: () => Date.now(),
  random: () => Math.random(),
};

let env: CanvasEnvironment = domEnvironment;

export function setCanvasEnvironment(next?: Partial<CanvasEnvironment>): void {
  env = next ? { ...domEnvironment, ...next } : domEnvironment;
}

export const canvasSize = () => env.canvasSize();
export const canvasEnvironment = (): CanvasEnvironment => env;

// ---- State --------------------------------------------------------------------------------------

const [state, setState] = createStore<{ panels: Panel[]; nextZ: number }>({ panels: [], nextZ: FIRST_Z });

export interface UndoSnapshot {
  boxes: { id: string; x: number; y: number; width: number; height: number }[];
  arrangement: Arrangement | null;
}

export interface SnapPreview {
  target: SnapTarget;
  rect: Box;
  panelId: string;
}

let arrivalPlan: ArrivalPlan | null = null;
// The box a free panel had before a canvas too small for it pulled it in: it goes back there once the
// canvas has room again. A move, resize or arrangement of the panel forgets it.
const ownBoxes = new Map<string, Box>();
const [arrangement, setArrangement] = createSignal<Arrangement | null>(null);
const [undoSnapshot, setUndoSnapshot] = createSignal<UndoSnapshot | null>(null);
const [snapPreview, setSnapPreview] = createSignal<SnapPreview | null>(null);
const [draggingId, setDraggingId] = createSignal<string | null>(null);
const [resizingId, setResizingId] = createSignal<string | null>(null);

export { arrangement, undoSnapshot, snapPreview, setSnapPreview, draggingId, setDraggingId, resizingId, setResizingId };

export const panels = () => state.panels;
export const nextZ = () => state.nextZ;
export const items = () => state.panels.flatMap((p) => p.items);
export const getPanel = (id: string) => state.panels.find((p) => p.id === id);

/** The panel, if it is one of `kinds`. */
export function getPanelOf<K extends PanelKind>(id: string, ...kinds: K[]): PanelOf<K> | undefined {
  const p = getPanel(id);
  return p && (kinds as PanelKind[]).includes(p.kind) ? (p as PanelOf<K>) : undefined;
}

// ---- Opening panels (for the modules of each kind) -----------------------------------------------

const base36 = (n: number) =>
  Array.from({ length: n }, () => Math.floor(env.random() * 36).toString(36)).join("");

/** Four random characters that keep ids of panels opened in the same millisecond apart. */
export const idSuffix = () => base36(4);

/** Changes one panel in place. */
export function updatePanel(id: string, fn: (p: Panel) => void): void {
  setState("panels", (p) => p.id === id, produce(fn));
}

/** Changes one panel in place, if it is one of `kinds`. */
export function updatePanelOf<K extends PanelKind>(id: string, kinds: readonly K[], fn: (p: PanelOf<K>) => void): void {
  setState("panels", (p) => p.id === id && (kinds as readonly PanelKind[]).includes(p.kind), produce((p) => fn(p as PanelOf<K>)));
}

export { DATA_KINDS };

/** Marks the panel as being refreshed from now on. */
export function beginRefresh(id: string): void {
  updatePanelOf(id, DATA_KINDS, (p) => {
    p.refresh = { status: "pending", startedAt: canvasEnvironment().now() };
  });
}

/** Marks a pending refresh failed; one that was already settled or forgotten stays so. */
export function failRefresh(id: string, reason: "timeout" | "agent", detail?: string): void {
  updatePanelOf(id, DATA_KINDS, (p) => {
    if (p.refresh?.status !== "pending") return;
    p.refresh = { status: "failed", startedAt: p.refresh.startedAt, reason, ...(detail ? { detail } : {}) };
  });
}

/** Forgets the panel's last refresh (its failure notice was dismissed). */
export function clearRefresh(id: string): void {
  updatePanelOf(id, DATA_KINDS, (p) => {
    delete p.refresh;
  });
}

function takeZ(): number {
  const z = state.nextZ;
  setState("nextZ", z + 1);
  return z;
}

function visibleBoxes(): PanelBox[] {
  return state.panels.filter((p) => !p.hidden);
}

function placeContext() {
  return { canvas: env.canvasSize(), panels: visibleBoxes(), arrangement: arrangement() };
}

/** A free box for a new panel, as close to its preferred size as the canvas allows. */
export function findPlace(preferred: Size, minimum: Size): Box {
  return placePanel(preferred, minimum, placeContext());
}

const dimension = (min: number, max: number, value: number) => Math.max(min, Math.min(max, round(value)));

type SizedKind = "data" | "detail" | "synthesis" | "chart" | "note-editor" | "plugin" | "tests";

/** Preferred and minimum size of a new panel of each kind, from the window size. */
export function panelSize(kind: SizedKind): { preferred: Size; minimum: Size } {
  const { width: W, height: H } = env.windowSize();
  switch (kind) {
    case "data":
      return {
        preferred: { width: Math.min(W - 20, Math.max(360, Math.min(480, round(0.32 * W)))), height: dimension(320, 720, 0.72 * H) },
        minimum: { width: 360, height: 320 },
      };
    case "detail":
      return { preferred: { width: dimension(420, 560, 0.36 * W), height: dimension(420, 760, 0.78 * H) }, minimum: { width: 420, height: 420 } };
    case "synthesis":
      return { preferred: { width: dimension(420, 620, 0.38 * W), height: dimension(420, 780, 0.82 * H) }, minimum: { width: 420, height: 420 } };
    case "chart":
      return { preferred: { width: dimension(460, 620, 0.38 * W), height: dimension(440, 780, 0.78 * H) }, minimum: { width: 460, height: 440 } };
    case "note-editor":
      return { preferred: { width: dimension(380, 500, 0.3 * W), height: dimension(350, 600, 0.55 * H) }, minimum: { width: 380, height: 350 } };
    case "plugin":
      return { preferred: { width: dimension(380, 520, 0.32 * W), height: dimension(420, 680, 0.7 * H) }, minimum: { width: 360, height: 360 } };
    case "tests":
      return { preferred: { width: dimension(400, 560, 0.34 * W), height: dimension(440, 760, 0.8 * H) }, minimum: { width: 380, height: 400 } };
  }
}

// What a new panel may leave out, for the defaults below.
type Defaulted = "items" | "viewMode" | "hints" | "refreshedAt" | "minimized" | "hidden" | "zIndex";
type NewOf<P> = P extends Panel ? Omit<P, Defaulted> & Partial<Pick<P, Defaulted>> : never;
export type NewPanel = NewOf<Panel>;

function newPanel(fields: NewPanel): Panel {
  return {
    items: [],
    viewMode: "list",
    hints: {},
    refreshedAt: env.now(),
    minimized: false,
    hidden: false,
    zIndex: takeZ(),
    ...fields,
  };
}

/** Adds a panel in front of the others, with the defaults for what `fields` leaves out. */
export function addPanel(fields: NewPanel): string {
  const panel = newPanel(fields);
  setState("panels", (list) => [...list, panel]);
  return panel.id;
}

// ---- Arrival plans ------------------------------------------------------------------------------

export function beginArrival(count: number): void {
  arrivalPlan = planArrival(count, placeContext(), env.now());
}

export function endArrival(): void {
  arrivalPlan = null;
}

/** The next cell of the arrival plan, if one is in force and still has room. */
export function arrivalCell(): Box | null {
  if (!arrivalPlan) return null;
  if (env.now() - arrivalPlan.plannedAt > ARRIVAL_PLAN_TTL_MS) {
    arrivalPlan = null;
    return null;
  }
  const cell = takeArrivalCell(arrivalPlan, visibleBoxes());
  if (!cell) arrivalPlan = null;
  return cell;
}

// ---- Panel operations ---------------------------------------------------------------------------

export function bringToFront(id: string): void {
  const panel = getPanel(id);
  if (!panel || panel.zIndex === state.nextZ - 1) return;
  const z = takeZ();
  updatePanel(id, (p) => {
    p.zIndex = z;
  });
}

/** Brings back a panel of a kind that exists once (plugin, tests) instead of opening another. */
export function reopenPanel(panel: Panel): string {
  batch(() => {
    updatePanel(panel.id, (p) => {
      p.hidden = false;
      p.minimized = false;
    });
    bringToFront(panel.id);
  });
  return panel.id;
}

export function movePanel(id: string, x: number, y: number): void {
  ownBoxes.delete(id);
  updatePanel(id, (p) => {
    p.x = x;
    p.y = y;
  });
}

export function resizePanel(id: string, width: number, height: number): void {
  ownBoxes.delete(id);
  updatePanel(id, (p) => {
    p.width = Math.max(PANEL_MIN.width, width);
    p.height = Math.max(PANEL_MIN.height, height);
  });
}

/** Sets a panel's whole box at once (snapping, layouts, expand, undo). */
export function setPanelBox(id: string, box: Box): void {
  ownBoxes.delete(id);
  updatePanel(id, (p) => {
    p.x = box.x;
    p.y = box.y;
    p.width = box.width;
    p.height = box.height;
  });
}

export function toggleMinimize(id: string): void {
  updatePanel(id, (p) => {
    p.minimized = !p.minimized;
  });
}

/**
 * Pulls every shown panel back into a canvas of `size`, shrinking those larger than it (never below
 * the panel minimum), so that a smaller window leaves no header or page under the columns around it.
 * A panel pulled in keeps its own box: when the canvas has room again it goes back to it.
 */
export function keepPanelsInside(size: Size): void {
  const w = round(size.width);
  const h = round(size.height);
  if (w < 1 || h < 1) return;
  batch(() => {
    for (const p of state.panels) {
      if (p.hidden) continue;
      const own = ownBoxes.get(p.id) ?? { x: p.x, y: p.y, width: p.width, height: p.height };
      const width = Math.min(own.width, Math.max(PANEL_MIN.width, w));
      const height = Math.min(own.height, Math.max(PANEL_MIN.height, h));
      const x = Math.max(0, Math.min(own.x, w - width));
      const y = Math.max(0, Math.min(own.y, h - (p.minimized ? MINIMIZED_HEIGHT : height)));
      const fits = x === own.x && y === own.y && width === own.width && height === own.height;
      if (x !== p.x || y !== p.y || width !== p.width || height !== p.height) {
        updatePanel(p.id, (q) => {
          q.x = x;
          q.y = y;
          q.width = width;
          q.height = height;
        });
      }
      if (fits) ownBoxes.delete(p.id);
      else ownBoxes.set(p.id, own);
    }
  });
}

/** The box the panel has when the canvas has room for it: its own box while it is pulled in. */
export function panelOwnBox(p: Panel): Box {
  return ownBoxes.get(p.id) ?? { x: p.x, y: p.y, width: p.width, height: p.height };
}

export function hidePanel(id: string): void {
  updatePanel(id, (p) => {
    p.hidden = true;
    p.minimized = false;
  });
}

export function showPanel(id: string): void {
  batch(() => {
    updatePanel(id, (p) => {
      p.hidden = false;
    });
    bringToFront(id);
  });
}

// What a kind lets go of once its panel has left the canvas (a browser tab, a streaming surface),
// however it was closed: a hidden panel has no body whose cleanup would do it.
const closers = new Map<PanelKind, (panel: Panel) => void>();
export function whenPanelCloses<K extends PanelKind>(kind: K, letGoOf: (panel: PanelOf<K>) => void): void {
  closers.set(kind, letGoOf as (panel: Panel) => void);
}
function letGo(panel: Panel): void {
  closers.get(panel.kind)?.(panel);
}

export function closePanel(id: string): void {
  const panel = getPanel(id);
  ownBoxes.delete(id);
  setState("panels", (list) => list.filter((p) => p.id !== id));
  if (panel) letGo(panel);
}

export function setViewMode(id: string, mode: ViewMode): void {
  updatePanel(id, (p) => {
    p.viewMode = mode;
  });
}

export function clear(): void {
  const gone = [...state.panels];
  batch(() => {
    setState({ panels: [], nextZ: FIRST_Z });
    ownBoxes.clear();
    arrivalPlan = null;
    setArrangement(null);
    setUndoSnapshot(null);
    setSnapPreview(null);
  });
  for (const panel of gone) letGo(panel);
}

// ---- Arrangement, snapping and undo -------------------------------------------------------------

/** The boxes of the visible panels and the active arrangement, as undo would put them back. */
export function captureUndo(): UndoSnapshot {
  return {
    boxes: visibleBoxes().map((p) => ({ id: (p as Panel).id, x: p.x, y: p.y, width: p.width, height: p.height })),
    arrangement: arrangement(),
  };
}

function saveUndo(): void {
  setUndoSnapshot(captureUndo());
}

/** A move or resize by hand ends the active arrangement. */
export function endArrangement(): void {
  if (arrangement()) setArrangement(null);
}

/**
 * Moves a panel into a snap target (drop on the preview or the menu's move entries). A drop passes
 * the state from before its drag: undo then puts the panel back where the drag started, not where
 * the pointer let go of it.
 */
export function snapPanel(id: string, target: SnapTarget, before?: UndoSnapshot): boolean {
  const rect = targetRect(target, workingArea(env.canvasSize()));
  if (!rect || !getPanel(id)) return false;
  batch(() => {
    setUndoSnapshot(before ?? captureUndo());
    setArrangement(null);
    setPanelBox(id, rect);
    bringToFront(id);
  });
  return true;
}

export function layoutIsFeasible(layout: LayoutId): boolean {
  return layoutFeasible(layout, workingArea(env.canvasSize()));
}

/** The chosen panel takes the first cell, the other visible panels the next ones, front first. */
export function applyLayout(id: string, layout: LayoutId): boolean {
  const canvas = env.canvasSize();
  const area = workingArea(canvas);
  if (!getPanel(id) || !layoutFeasible(layout, area)) return false;
  const cells = layoutCells(layout, area);
  const others = state.panels
    .filter((p) => !p.hidden && p.id !== id)
    .sort((a, b) => b.zIndex - a.zIndex)
    .map((p) => p.id);
  const arranged = [id, ...others].slice(0, cells.length);
  batch(() => {
    saveUndo();
    arranged.forEach((pid, i) => setPanelBox(pid, cells[i]!));
    setArrangement({ layout, canvas, panelIds: arranged });
    bringToFront(id);
  });
  return true;
}

/**
 * The canvas changed size (the window, the sidebar, the chat column): an active layout is laid out
 * again over the new canvas; while the canvas is too small for it the panels are only kept inside,
 * and the layout comes back once there is room again (unless a panel was moved by hand meanwhile).
 */
export function followCanvas(size: Size): void {
  const active = arrangement();
  const canvas = env.canvasSize();
  batch(() => {
    if (active && (round(canvas.width) !== round(active.canvas.width) || round(canvas.height) !== round(active.canvas.height))) {
      const area = workingArea(canvas);
      if (layoutFeasible(active.layout, area)) {
        const cells = layoutCells(active.layout, area);
        active.panelIds.forEach((pid, i) => {
          if (getPanel(pid) && cells[i]) setPanelBox(pid, cells[i]!);
        });
      }
      setArrangement({ ...active, canvas });
    }
    keepPanelsInside(size);
  });
}

/** The layout the panels are in now: none while the canvas is too small for the active one. */
export function currentLayout(): LayoutId | null {
  const active = arrangement();
  return active && layoutIsFeasible(active.layout) ? active.layout : null;
}

/** Restores the boxes saved before the last snap or layout; false when there is nothing to undo. */
export function undoArrangement(): boolean {
  const snapshot = undoSnapshot();
  if (!snapshot) return false;
  batch(() => {
    for (const box of snapshot.boxes) if (getPanel(box.id)) setPanelBox(box.id, box);
    setArrangement(snapshot.arrangement);
    setUndoSnapshot(null);
  });
  return true;
}

/** Replaces every panel at once (a saved list put back), ending any plan and arrangement. */
export function replacePanels(list: Panel[], next: number): void {
  batch(() => {
    setState({ panels: list, nextZ: next });
    ownBoxes.clear();
    arrivalPlan = null;
    setArrangement(null);
    setUndoSnapshot(null);
  });
}

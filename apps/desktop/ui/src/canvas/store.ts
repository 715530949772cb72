// The canvas store: every panel of the main window, where new ones go, and the arrangement state
// around them. All operations are synchronous; views re-render from the reactive state.
import { batch, createSignal } from "solid-js";
import { createStore, produce, unwrap } from "solid-js/store";
import * as v from "valibot";
import { t, type TextKey } from "../i18n/translate";
import { serviceLabel } from "./catalogue";
import {
  ARRIVAL_PLAN_TTL_MS,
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
import { extractObjects, guessKivoType, viewModeFor, type Json, type ViewMode } from "./items";

// ---- Records (stored as JSON: the key names are a saved format) ---------------------------------

export interface Item {
  id: string;
  serviceId: string;
  kivoType: string;
  data: unknown;
  receivedAt: number;
}

export type PanelKind =
  | "data"
  | "detail"
  | "synthesis"
  | "note-editor"
  | "browser"
  | "streaming"
  | "plugin"
  | "tests"
  | "webview";

export interface BrowserProfile {
  kind: "default" | "ephemeral" | "project";
  id?: string;
  label?: string;
}

export interface Synthesis {
  action: string;
  markdown: string;
  sourceIds: string[];
  status: "streaming" | "done" | "error";
  error?: string;
  chatHistory: unknown[];
}

export type Refresh =
  | { status: "pending"; startedAt: number }
  | { status: "failed"; startedAt: number; reason: "timeout" | "agent"; detail?: string };

export interface Panel {
  id: string;
  serviceId: string;
  title: string;
  items: Item[];
  viewMode: ViewMode;
  hints: Json;
  declaredHints?: Json;
  language?: Json;
  provider?: Json;
  navigation?: unknown;
  manifestI18n?: unknown;
  contentLanguages?: string[];
  markUrl?: string;
  links?: unknown;
  node?: unknown;
  refreshedAt: number;
  refresh?: Refresh;
  x: number;
  y: number;
  width: number;
  height: number;
  minimized: boolean;
  hidden: boolean;
  zIndex: number;
  kind?: PanelKind;
  browserUrl?: string;
  browserProfile?: BrowserProfile;
  streamingServiceId?: string;
  pluginId?: string;
  synthesis?: Synthesis;
  webviewUrl?: string;
}

export type AddOutcome = "empty" | "charted" | "reused" | "created";

export interface AddResult {
  panelId: string | null;
  itemCount: number;
  surfaced: boolean;
  outcome: AddOutcome;
}

export interface AddExtras {
  navigation?: unknown;
  i18n?: unknown;
  contentLanguages?: string[];
  markUrl?: string;
  links?: unknown;
  node?: unknown;
}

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
const [arrangement, setArrangement] = createSignal<Arrangement | null>(null);
const [undoSnapshot, setUndoSnapshot] = createSignal<UndoSnapshot | null>(null);
const [snapPreview, setSnapPreview] = createSignal<SnapPreview | null>(null);
const [draggingId, setDraggingId] = createSignal<string | null>(null);
const [resizingId, setResizingId] = createSignal<string | null>(null);
const [overlayBlockers, setOverlayBlockers] = createSignal<ReadonlySet<string>>(new Set());

export { arrangement, undoSnapshot, snapPreview, setSnapPreview, draggingId, setDraggingId, resizingId, setResizingId };

export const panels = () => state.panels;
export const nextZ = () => state.nextZ;
export const items = () => state.panels.flatMap((p) => p.items);
export const getPanel = (id: string) => state.panels.find((p) => p.id === id);

/** Overlay blockers hide every native surface while any is registered. */
export const overlayBlockersActive = () => overlayBlockers().size > 0;
export function addOverlayBlocker(name: string): void {
  setOverlayBlockers((s) => new Set(s).add(name));
}
export function removeOverlayBlocker(name: string): void {
  setOverlayBlockers((s) => {
    const next = new Set(s);
    next.delete(name);
    return next;
  });
}

// ---- Helpers ------------------------------------------------------------------------------------

const base36 = (n: number) =>
  Array.from({ length: n }, () => Math.floor(env.random() * 36).toString(36)).join("");

function update(id: string, fn: (p: Panel) => void): void {
  setState("panels", (p) => p.id === id, produce(fn));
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

function place(preferred: Size, minimum: Size): Box {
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

function newPanel(fields: Partial<Panel> & Pick<Panel, "id" | "serviceId" | "title"> & Box): Panel {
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

function addPanel(panel: Panel): string {
  setState("panels", (list) => [...list, panel]);
  return panel.id;
}

function cut(text: string, keep: number, longerThan: number): string {
  return text.length > longerThan ? `${text.slice(0, keep)}…` : text;
}

const itemKey = (item: Item) => {
  const data = item.data as Json | null;
  return data && typeof data === "object" && data.id !== undefined && data.id !== null ? String(data.id) : item.id;
};

// ---- Arrival plans ------------------------------------------------------------------------------

export function beginArrival(count: number): void {
  arrivalPlan = planArrival(count, placeContext(), env.now());
}

export function endArrival(): void {
  arrivalPlan = null;
}

function arrivalCell(): Box | null {
  if (!arrivalPlan) return null;
  if (env.now() - arrivalPlan.plannedAt > ARRIVAL_PLAN_TTL_MS) {
    arrivalPlan = null;
    return null;
  }
  const cell = takeArrivalCell(arrivalPlan, visibleBoxes());
  if (!cell) arrivalPlan = null;
  return cell;
}

// ---- Service data -------------------------------------------------------------------------------

export function addRawData(
  serviceId: string,
  payload: unknown,
  hints?: Json,
  declaredHints?: Json,
  language?: Json,
  provider?: Json,
  extras: AddExtras = {},
): AddResult {
  const objects = extractObjects(payload);
  if (objects.length === 0) return { panelId: null, itemCount: 0, surfaced: false, outcome: "empty" };

  const now = env.now();
  const all: Item[] = objects.map((data, index) => ({
    id: `${serviceId}-${now}-${index}`,
    serviceId,
    kivoType: guessKivoType(data),
    data,
    receivedAt: now,
  }));
  const isChart = (i: Item) => i.kivoType === "kivo:chart" && typeof (i.data as Json)?.markdown === "string";
  const charts = all.filter(isChart);
  const fresh = all.filter((i) => !isChart(i));

  let panelId: string | null = null;
  let surfaced = false;
  let outcome: AddOutcome = "charted";

  batch(() => {
    for (const chart of charts) spawnChartPanel(chart);
    if (fresh.length === 0) return;

    const existing = state.panels.find((p) => p.serviceId === serviceId && (p.kind === undefined || p.kind === "data"));
    if (existing) {
      panelId = existing.id;
      outcome = "reused";
      surfaced = existing.hidden || existing.minimized;
      const win = env.windowSize();
      const newKeys = new Set(fresh.map(itemKey));
      update(existing.id, (p) => {
        p.items = [...fresh, ...p.items.filter((old) => !newKeys.has(itemKey(old)))];
        if (hints) p.hints = hints;
        p.declaredHints = declaredHints;
        if (language) p.language = language;
        if (provider !== undefined) p.provider = provider;
        p.links = extras.links;
        p.node = extras.node;
        if (extras.navigation !== undefined) p.navigation = extras.navigation;
        if (extras.i18n !== undefined) p.manifestI18n = extras.i18n;
        if (extras.contentLanguages !== undefined) p.contentLanguages = extras.contentLanguages;
        if (extras.markUrl !== undefined) p.markUrl = extras.markUrl;
        delete p.refresh;
        p.refreshedAt = now;
        if (surfaced) {
          // Bring it back where the user can see it, whatever the window size is now.
          p.hidden = false;
          p.minimized = false;
          p.x = Math.max(0, Math.min(p.x, win.width - 120));
          p.y = Math.max(0, Math.min(p.y, win.height - 80));
        }
      });
      if (surfaced) bringToFront(existing.id);
      return;
    }

    const { preferred, minimum } = panelSize("data");
    const box = arrivalCell() ?? place(preferred, minimum);
    outcome = "created";
    panelId = addPanel(
      newPanel({
        id: `panel-${serviceId}-${now}`,
        serviceId,
        title: serviceLabel(serviceId),
        items: fresh,
        viewMode: viewModeFor((payload as Json | null)?.default_view),
        hints: hints ?? {},
        declaredHints,
        language,
        provider,
        navigation: extras.navigation,
        manifestI18n: extras.i18n,
        contentLanguages: extras.contentLanguages,
        markUrl: extras.markUrl,
        links: extras.links,
        node: extras.node,
        refreshedAt: now,
        kind: "data",
        ...box,
      }),
    );
  });
  return { panelId, itemCount: all.length, surfaced, outcome };
}

// ---- Refresh and language -----------------------------------------------------------------------

export function beginRefresh(id: string): void {
  update(id, (p) => {
    p.refresh = { status: "pending", startedAt: env.now() };
  });
}

export function failRefresh(id: string, reason: "timeout" | "agent", detail?: string): void {
  update(id, (p) => {
    if (p.refresh?.status !== "pending") return;
    p.refresh = { status: "failed", startedAt: p.refresh.startedAt, reason, ...(detail ? { detail } : {}) };
  });
}

export function clearRefresh(id: string): void {
  update(id, (p) => {
    delete p.refresh;
  });
}

export function setPanelLanguage(id: string, report: Json): void {
  update(id, (p) => {
    p.language = report;
  });
}

export function applyTranslatedItems(id: string, objects: unknown[]): void {
  const byId = new Map<string, unknown>();
  for (const o of objects) if (o && typeof o === "object" && (o as Json).id !== undefined) byId.set(String((o as Json).id), o);
  update(id, (p) => {
    for (const item of p.items) {
      const replacement = byId.get(itemKey(item));
      if (replacement !== undefined) item.data = replacement;
    }
  });
}

// ---- Spawning panels ----------------------------------------------------------------------------

export function spawnDetailPanel(item: Item, sourcePanelId?: string): string {
  const { preferred, minimum } = panelSize("detail");
  const source = sourcePanelId ? getPanel(sourcePanelId) : undefined;
  const win = env.windowSize();
  const box: Box = source
    ? {
        x: Math.min(source.x + source.width + 16, win.width - preferred.width - 20),
        y: source.y,
        ...preferred,
      }
    : place(preferred, minimum);
  const data = (item.data ?? {}) as Json;
  const named = [data.title, data.label, data.headline, data.subject].find((v) => typeof v === "string" && v !== "");
  const title = typeof named === "string" ? cut(named, 45, 48) : t("panel.detail");
  const now = env.now();
  return addPanel(
    newPanel({ id: `panel-detail-${now}-${base36(4)}`, serviceId: item.serviceId, title, items: [item], kind: "detail", ...box }),
  );
}

const ACTION_LABELS: Record<string, TextKey> = {
  summarize: "synthesis.summary",
  compare: "synthesis.comparison",
  join: "synthesis.combined",
  speech: "action.speech",
  chart: "chart.untitled",
  translate: "synthesis.translation",
  ask: "synthesis.answer",
};

function synthesisTitle(action: string, sourceCount: number): string {
  const label = ACTION_LABELS[action] ? t(ACTION_LABELS[action]!) : action;
  const sources = sourceCount === 1 ? t("synthesis.sources_one") : t("synthesis.sources", { count: sourceCount });
  return `${label} · ${sources}`;
}

export function spawnSynthesisPanel(action: string, sources: Item[], title?: string, titleSuffix = ""): string {
  const { preferred, minimum } = panelSize("synthesis");
  const box = place(preferred, minimum);
  const now = env.now();
  return addPanel(
    newPanel({
      id: `panel-synth-${now}-${base36(4)}`,
      serviceId: "orvane",
      title: (title ?? synthesisTitle(action, sources.length)) + titleSuffix,
      items: sources,
      kind: "synthesis",
      synthesis: { action, markdown: "", sourceIds: sources.map((s) => s.id), status: "streaming", chatHistory: [] },
      ...box,
    }),
  );
}

function spawnChartPanel(item: Item): string {
  const { preferred, minimum } = panelSize("chart");
  const box = place(preferred, minimum);
  const data = item.data as Json;
  const chartTitle = typeof data.title === "string" && data.title !== "" ? data.title : t("common.untitled");
  const now = env.now();
  return addPanel(
    newPanel({
      id: `panel-chart-${now}-${base36(4)}`,
      serviceId: "orvane",
      title: `${t("chart.untitled")} · ${chartTitle}`,
      items: [item],
      kind: "synthesis",
      synthesis: {
        action: "chart",
        markdown: String(data.markdown),
        sourceIds: [item.id],
        status: "done",
        chatHistory: [],
      },
      ...box,
    }),
  );
}

export function updateSynthesis(id: string, patch: Partial<Synthesis>): void {
  update(id, (p) => {
    if (p.synthesis) Object.assign(p.synthesis, patch);
  });
}

export function appendSynthesisMarkdown(id: string, text: string): void {
  update(id, (p) => {
    if (p.synthesis) p.synthesis.markdown += text;
  });
}

export function spawnNotePanel(noteId: string, title: string, body: string): string {
  const id = `panel-note-${noteId}`;
  if (getPanel(id)) {
    showPanel(id);
    return id;
  }
  const { preferred, minimum } = panelSize("note-editor");
  const box = place(preferred, minimum);
  const now = env.now();
  return addPanel(
    newPanel({
      id,
      serviceId: "orvane",
      title: cut(title, 42, 45),
      items: [{ id: noteId, serviceId: "orvane", kivoType: "note", data: { id: noteId, title, body }, receivedAt: now }],
      kind: "note-editor",
      ...box,
    }),
  );
}

export function spawnBrowserPanel(address?: string, id?: string, profile?: BrowserProfile): string {
  if (id && getPanel(id)) return id;
  // Inside the canvas: a tab sticking out of it sideways would have to stay hidden.
  const area = workingArea(env.canvasSize());
  const width = Math.max(PANEL_MIN.width, Math.min(900, area.width));
  const height = Math.max(PANEL_MIN.height, Math.min(650, area.height));
  const now = env.now();
  const panelId = id ?? `browser-${now}-${Math.floor(env.random() * 1000)}`;
  return addPanel(
    newPanel({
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
    }),
  );
}

export function spawnStreamingPanel(serviceId: string, title: string): string {
  const canvas = env.canvasSize();
  const now = env.now();
  return addPanel(
    newPanel({
      id: `streaming-${serviceId}-${now}`,
      serviceId: `streaming:${serviceId}`,
      title,
      kind: "streaming",
      streamingServiceId: serviceId,
      x: 0,
      y: 0,
      width: canvas.width,
      height: canvas.height,
    }),
  );
}

/** Plugin and Tests panels are singletons: asking again brings the existing one back. */
function reopen(panel: Panel): string {
  batch(() => {
    update(panel.id, (p) => {
      p.hidden = false;
      p.minimized = false;
    });
    bringToFront(panel.id);
  });
  return panel.id;
}

export function openPluginPanel(pluginId: string, name: string): string {
  const existing = state.panels.find((p) => p.kind === "plugin" && p.pluginId === pluginId);
  if (existing) return reopen(existing);
  const { preferred, minimum } = panelSize("plugin");
  const box = place(preferred, minimum);
  return addPanel(
    newPanel({ id: `plugin-${pluginId}-${env.now()}`, serviceId: `plugin:${pluginId}`, title: name, kind: "plugin", pluginId, ...box }),
  );
}

export function openTestsPanel(title: string): string {
  const existing = state.panels.find((p) => p.kind === "tests");
  if (existing) return reopen(existing);
  const { preferred, minimum } = panelSize("tests");
  const box = place(preferred, minimum);
  return addPanel(newPanel({ id: `tests-${env.now()}`, serviceId: "orvane:tests", title, kind: "tests", ...box }));
}

// ---- Panel operations ---------------------------------------------------------------------------

export function bringToFront(id: string): void {
  const panel = getPanel(id);
  if (!panel || panel.zIndex === state.nextZ - 1) return;
  const z = takeZ();
  update(id, (p) => {
    p.zIndex = z;
  });
}

export function movePanel(id: string, x: number, y: number): void {
  update(id, (p) => {
    p.x = x;
    p.y = y;
  });
}

export function resizePanel(id: string, width: number, height: number): void {
  update(id, (p) => {
    p.width = Math.max(PANEL_MIN.width, width);
    p.height = Math.max(PANEL_MIN.height, height);
  });
}

/** Sets a panel's whole box at once (snapping, layouts, expand, undo). */
export function setPanelBox(id: string, box: Box): void {
  update(id, (p) => {
    p.x = box.x;
    p.y = box.y;
    p.width = box.width;
    p.height = box.height;
  });
}

export function toggleMinimize(id: string): void {
  update(id, (p) => {
    p.minimized = !p.minimized;
  });
}

export function hidePanel(id: string): void {
  update(id, (p) => {
    p.hidden = true;
    p.minimized = false;
  });
}

export function showPanel(id: string): void {
  batch(() => {
    update(id, (p) => {
      p.hidden = false;
    });
    bringToFront(id);
  });
}

export function closePanel(id: string): void {
  setState("panels", (list) => list.filter((p) => p.id !== id));
}

export function setViewMode(id: string, mode: ViewMode): void {
  update(id, (p) => {
    p.viewMode = mode;
  });
}

export function clear(): void {
  batch(() => {
    setState({ panels: [], nextZ: FIRST_Z });
    arrivalPlan = null;
    setArrangement(null);
    setUndoSnapshot(null);
    setSnapPreview(null);
  });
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
  batch(() => {
    saveUndo();
    [id, ...others].slice(0, cells.length).forEach((pid, i) => setPanelBox(pid, cells[i]!));
    setArrangement({ layout, canvas });
    bringToFront(id);
  });
  return true;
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

// ---- Saved state --------------------------------------------------------------------------------

const PROJECT_PROFILE_ID = /^[a-z0-9][a-z0-9._-]{0,63}$/;

function validProfile(profile: unknown): BrowserProfile {
  const p = profile as Json | null | undefined;
  if (p?.kind === "ephemeral") return { kind: "ephemeral" };
  if (p?.kind === "project" && typeof p.id === "string") {
    const id = p.id.toLowerCase();
    const label = typeof p.label === "string" ? p.label.trim() : undefined;
    if (PROJECT_PROFILE_ID.test(id) && (label === undefined || label.length <= 80)) {
      return label ? { kind: "project", id, label } : { kind: "project", id };
    }
  }
  return { kind: "default" };
}

/** The panels worth saving: browser panels on ephemeral profiles leave nothing behind. */
export function persistablePanels(): { panels: Panel[]; nextZ: number } {
  const list = unwrap(state.panels).filter((p) => !(p.kind === "browser" && p.browserProfile?.kind === "ephemeral"));
  return { panels: structuredClone(list), nextZ: state.nextZ };
}

/** Puts back a saved panel list; records are checked and unusable ones dropped. */
export function restorePanels(list: unknown, savedNextZ: unknown): void {
  const restored: Panel[] = [];
  const seen = new Set<string>();
  for (const raw of Array.isArray(list) ? list : []) {
    const panel = restoreOne(raw);
    if (panel && !seen.has(panel.id)) {
      seen.add(panel.id);
      restored.push(panel);
    }
  }
  const highest = restored.reduce((z, p) => Math.max(z, p.zIndex + 1), FIRST_Z);
  const next = typeof savedNextZ === "number" && Number.isFinite(savedNextZ) ? Math.max(savedNextZ, highest) : highest;
  batch(() => {
    setState({ panels: restored, nextZ: next });
    arrivalPlan = null;
    setArrangement(null);
    setUndoSnapshot(null);
  });
}

const finiteNumber = v.pipe(v.number(), v.finite());

// What a saved panel must have to be shown again; anything else falls back to its default.
const SavedPanel = v.looseObject({
  id: v.pipe(v.string(), v.minLength(1)),
  serviceId: v.string(),
  title: v.fallback(v.string(), ""),
  items: v.fallback(v.array(v.unknown()), []),
  viewMode: v.fallback(v.picklist(["list", "cards", "carousel", "table"]), "list"),
  hints: v.fallback(v.record(v.string(), v.unknown()), {}),
  refreshedAt: v.fallback(finiteNumber, 0),
  x: finiteNumber,
  y: finiteNumber,
  width: finiteNumber,
  height: finiteNumber,
  minimized: v.fallback(v.boolean(), false),
  hidden: v.fallback(v.boolean(), false),
  zIndex: v.fallback(finiteNumber, FIRST_Z),
});

const SavedItem = v.looseObject({
  id: v.string(),
  serviceId: v.fallback(v.string(), ""),
  kivoType: v.fallback(v.string(), "generic"),
  data: v.unknown(),
  receivedAt: v.fallback(finiteNumber, 0),
});

function restoreOne(raw: unknown): Panel | null {
  const parsed = v.safeParse(SavedPanel, raw);
  if (!parsed.success) return null;
  const panel = structuredClone(parsed.output) as unknown as Panel;
  panel.items = parsed.output.items.flatMap((item) => {
    const checked = v.safeParse(SavedItem, item);
    return checked.success ? [structuredClone(checked.output) as Item] : [];
  });
  panel.width = Math.max(PANEL_MIN.width, panel.width);
  panel.height = Math.max(PANEL_MIN.height, panel.height);
  // A refresh in flight belonged to the previous run.
  if (panel.refresh?.status === "pending") delete panel.refresh;
  if (panel.kind === "browser") panel.browserProfile = validProfile(panel.browserProfile);
  if (panel.synthesis?.status === "streaming") {
    panel.synthesis.status = "error";
    panel.synthesis.error = t("synthesis.interrupted");
  }
  return panel;
}

// The panels' records. They are saved as JSON between runs: the key names are a saved format.
import type { Json, ViewMode } from "./items";

export interface Item {
  id: string;
  serviceId: string;
  kivoType: string;
  data: unknown;
  receivedAt: number;
}

export const PANEL_KINDS = ["data", "detail", "synthesis", "note-editor", "browser", "streaming", "plugin", "tests", "webview"] as const;
export type PanelKind = (typeof PANEL_KINDS)[number];

/** The kinds that show service data and can be refreshed. */
export const DATA_KINDS = ["data", "detail"] as const;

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

/** What every panel has, whatever its kind. `items`, `viewMode`, `hints` and `refreshedAt` are saved
 *  for every kind; the kinds that do not use them keep their defaults. */
interface PanelBase {
  id: string;
  serviceId: string;
  title: string;
  items: Item[];
  viewMode: ViewMode;
  hints: Json;
  refreshedAt: number;
  x: number;
  y: number;
  width: number;
  height: number;
  minimized: boolean;
  hidden: boolean;
  zIndex: number;
}

/** A service's items ("data") or one of them ("detail"), as the agent sent them. */
export interface DataPanel extends PanelBase {
  kind: "data" | "detail";
  declaredHints?: Json;
  language?: Json;
  provider?: Json;
  navigation?: unknown;
  manifestI18n?: unknown;
  contentLanguages?: string[];
  markUrl?: string;
  links?: unknown;
  node?: unknown;
  refresh?: Refresh;
}

interface BrowserPanel extends PanelBase {
  kind: "browser";
  browserUrl?: string;
  browserProfile?: BrowserProfile;
}

interface SynthesisPanel extends PanelBase {
  kind: "synthesis";
  synthesis?: Synthesis;
}

interface StreamingPanel extends PanelBase {
  kind: "streaming";
  streamingServiceId?: string;
}

interface PluginPanel extends PanelBase {
  kind: "plugin";
  pluginId?: string;
}

/** A page view saved by an old version; it only offers its address in a browser panel. */
interface WebviewPanel extends PanelBase {
  kind: "webview";
  webviewUrl?: string;
}

interface NoteEditorPanel extends PanelBase {
  kind: "note-editor";
}

interface TestsPanel extends PanelBase {
  kind: "tests";
}

export type Panel = DataPanel | BrowserPanel | SynthesisPanel | StreamingPanel | PluginPanel | WebviewPanel | NoteEditorPanel | TestsPanel;

/** The panel variant(s) that `K` kinds take. */
export type PanelOf<K extends PanelKind> = VariantOf<Panel, K>;
type VariantOf<P, K> = P extends { kind: infer PK } ? ([Extract<PK, K>] extends [never] ? never : P) : never;

export const isDataPanel = (p: Panel): p is DataPanel => (DATA_KINDS as readonly PanelKind[]).includes(p.kind);

/** The refresh of a data or detail panel; other kinds are not refreshed. */
export const refreshOf = (p: Panel | undefined): Refresh | undefined => (p && isDataPanel(p) ? p.refresh : undefined);

// The canvas's records. They are saved as JSON between runs: the key names are a saved format.
import type { Json, ViewMode } from "./items";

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

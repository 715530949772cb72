// View state of the canvas shared between its components (not saved).
import { createSignal, type Component } from "solid-js";
import type { TextKey } from "../i18n/translate";
import type { Panel, PanelKind, PanelOf } from "../panels/types";

/** The panel under the pointer while another one is dragged: releasing there merges. */
export const [mergeTargetId, setMergeTargetId] = createSignal<string | null>(null);

/** The panel playing the fly-in animation after the workspace sidebar brought it back. */
export const [flyInId, setFlyInId] = createSignal<string | null>(null);

/** Whether the workspace sidebar is open (the top bar and hiding a panel open it). */
export const [workspaceOpen, setWorkspaceOpen] = createSignal(false);
/** The sidebar's width in CSS pixels (styles.css gives it the same). */
export const WORKSPACE_WIDTH = 260;

// What a panel shows inside its body belongs to the view of its kind; views register here. `items`
// are those the panel filter keeps; `query` is the filter text ("" when not filtering).
export type PanelBody<P extends Panel = Panel> = Component<{ panel: P; items: Panel["items"]; query?: string }>;

/** The parts of a panel that belong to its kind; the frame draws the rest the same for every kind. */
export interface PanelKindParts<P extends Panel = Panel> {
  body?: PanelBody<P>;
  /** The header's title, for kinds whose title follows the interface language rather than the
   *  one saved with the panel. */
  title?: (panel: P) => string;
  /** Controls of the kind in the header, before the arrange menu. */
  headerExtras?: Component<{ panel: P }>;
  /** Whether the header offers the filter (true unless said otherwise). */
  filterable?: boolean;
  /** The items a filter text keeps, and whether the body then says "nothing matches" itself; the
   *  frame's own filter searches the items' data. */
  filter?: (panel: P, query: string) => { items: Panel["items"]; ownEmptyState: boolean };
  /** Where the workspace sidebar lists the kind's panels: with their family (when left out), in a
   *  group of the kind's own whose rows draw `Row` (groups in the order their kinds registered), or
   *  not among the panels, since a section of the sidebar lists them. */
  sidebar?: SidebarGroup<P> | "section";
}

export interface SidebarGroup<P extends Panel = Panel> {
  title: TextKey;
  /** The group's `data-family`. */
  family: string;
  /** A row's controls; `bringBack` shows the panel again as the other rows do. */
  Row: Component<{ panel: P; bringBack: () => void }>;
}
const kinds = new Map<PanelKind, PanelKindParts>();
export function registerPanelKind<K extends PanelKind>(kind: K, parts: PanelKindParts<PanelOf<K>>): void {
  // The registry hands each kind's parts only panels of that kind.
  kinds.set(kind, parts as unknown as PanelKindParts);
}
/** The parts registered for the panel's kind, which take that panel. */
export function panelKind(kind: PanelKind): PanelKindParts {
  return kinds.get(kind) ?? {};
}
/** The kinds with a sidebar group of their own, in the order they registered. */
export function sidebarGroups(): [PanelKind, SidebarGroup][] {
  return [...kinds].flatMap(([kind, parts]) => (typeof parts.sidebar === "object" ? [[kind, parts.sidebar] as [PanelKind, SidebarGroup]] : []));
}

// Sections the workspace sidebar lists below the panels (tests, bookmarks, notes), in order.
const sections: Component[] = [];
export function registerWorkspaceSection(section: Component): void {
  sections.push(section);
}
export const workspaceSections = (): readonly Component[] => sections;

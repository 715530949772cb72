// View state of the canvas shared between its components (not saved).
import { createSignal, type Component } from "solid-js";
import type { Panel, PanelKind } from "./types";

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
export type PanelBody = Component<{ panel: Panel; items: Panel["items"]; query?: string }>;
const bodies = new Map<PanelKind, PanelBody>();
export function registerPanelBody(kind: PanelKind, body: PanelBody): void {
  bodies.set(kind, body);
}
export function panelBody(kind: PanelKind): PanelBody | undefined {
  return bodies.get(kind);
}

// Sections the workspace sidebar lists below the panels (tests, bookmarks, notes), in order.
const sections: Component[] = [];
export function registerWorkspaceSection(section: Component): void {
  sections.push(section);
}
export const workspaceSections = (): readonly Component[] => sections;

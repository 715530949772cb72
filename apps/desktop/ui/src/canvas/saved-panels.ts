// The canvas as saved between runs: which panels are worth keeping, and how a saved list is checked
// before it is shown again.
import { unwrap } from "solid-js/store";
import * as v from "valibot";
import { t } from "../i18n/translate";
import { PANEL_MIN } from "../panels/geometry";
import type { Json } from "../panels/items";
import { FIRST_Z, nextZ, panelOwnBox, panels, replacePanels } from "../panels/panels";
import { isDataPanel, PANEL_KINDS, type BrowserProfile, type Item, type Panel } from "../panels/types";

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

/**
 * The panels worth saving: browser panels on ephemeral profiles leave nothing behind. A panel that a
 * small canvas pulled in is saved with its own box, which the next start pulls in again if need be.
 */
export function persistablePanels(): { panels: Panel[]; nextZ: number } {
  const list = unwrap(panels()).filter((p) => !(p.kind === "browser" && p.browserProfile?.kind === "ephemeral"));
  return { panels: list.map((p) => ({ ...structuredClone(p), ...panelOwnBox(p) })), nextZ: nextZ() };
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
  replacePanels(restored, next);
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

const SAVED_KIND = v.picklist(PANEL_KINDS);

function restoreOne(raw: unknown): Panel | null {
  const parsed = v.safeParse(SavedPanel, raw);
  if (!parsed.success) return null;
  // Early versions saved data panels without a kind.
  const kind = v.safeParse(v.optional(SAVED_KIND, "data"), parsed.output.kind);
  if (!kind.success) return null;
  const panel = { ...structuredClone(parsed.output), kind: kind.output } as unknown as Panel;
  panel.items = parsed.output.items.flatMap((item) => {
    const checked = v.safeParse(SavedItem, item);
    return checked.success ? [structuredClone(checked.output) as Item] : [];
  });
  panel.width = Math.max(PANEL_MIN.width, panel.width);
  panel.height = Math.max(PANEL_MIN.height, panel.height);
  // A refresh in flight belonged to the previous run.
  if (isDataPanel(panel) && panel.refresh?.status === "pending") delete panel.refresh;
  if (panel.kind === "browser") panel.browserProfile = validProfile(panel.browserProfile);
  if (panel.kind === "synthesis" && panel.synthesis?.status === "streaming") {
    panel.synthesis.status = "error";
    panel.synthesis.error = t("synthesis.interrupted");
  }
  return panel;
}

// Data panels (a service's items): how they open and take new data, and how they and detail panels
// are refreshed and translated. Charts that arrive with the data open as synthesis panels.
import { batch } from "solid-js";
import { serviceLabel } from "../canvas/catalogue";
import { extractObjects, guessKivoType, viewModeFor, type Json } from "../panels/items";
import {
  addPanel,
  arrivalCell,
  bringToFront,
  canvasEnvironment,
  findPlace,
  panels,
  panelSize,
  DATA_KINDS,
  updatePanel,
  updatePanelOf,
} from "../panels/panels";
import type { Item } from "../panels/types";
import { spawnChartPanel } from "../synthesis/panels";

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

const itemKey = (item: Item) => {
  const data = item.data as Json | null;
  return data && typeof data === "object" && data.id !== undefined && data.id !== null ? String(data.id) : item.id;
};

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

  const env = canvasEnvironment();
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

    const existing = panels().find((p) => p.serviceId === serviceId && p.kind === "data");
    if (existing) {
      panelId = existing.id;
      outcome = "reused";
      surfaced = existing.hidden || existing.minimized;
      const win = env.windowSize();
      const newKeys = new Set(fresh.map(itemKey));
      updatePanelOf(existing.id, ["data"], (p) => {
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
    const box = arrivalCell() ?? findPlace(preferred, minimum);
    outcome = "created";
    panelId = addPanel({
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
    });
  });
  return { panelId, itemCount: all.length, surfaced, outcome };
}

// ---- Refresh and language -----------------------------------------------------------------------

export function setPanelLanguage(id: string, report: Json): void {
  updatePanelOf(id, DATA_KINDS, (p) => {
    p.language = report;
  });
}

export function applyTranslatedItems(id: string, objects: unknown[]): void {
  const byId = new Map<string, unknown>();
  for (const o of objects) if (o && typeof o === "object" && (o as Json).id !== undefined) byId.set(String((o as Json).id), o);
  updatePanel(id, (p) => {
    for (const item of p.items) {
      const replacement = byId.get(itemKey(item));
      if (replacement !== undefined) item.data = replacement;
    }
  });
}

// The streaming surface controller: one native surface per streaming panel, mounted through the core
// (which answers the surface's tab id) and then placed, hidden and closed like a browser tab.
// Mounts of one panel run one after another.
import { createStore } from "solid-js/store";
import * as api from "../runtime/api";
import type { Rect } from "../panels/tabs";

interface SurfaceState {
  serviceId: string;
  tabId: string | null;
  error: string | null;
}

const [surfaces, setSurfaces] = createStore<Record<string, SurfaceState | undefined>>({});
const inFlight = new Map<string, Promise<void>>();

export const get = (panelId: string): SurfaceState | undefined => surfaces[panelId];
export const tabId = (panelId: string): string | null => surfaces[panelId]?.tabId ?? null;
export const error = (panelId: string): string | null => surfaces[panelId]?.error ?? null;

const ignore = () => {};
const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function mount(panelId: string, serviceId: string, rect: Rect): Promise<void> {
  if (tabId(panelId)) return setBounds(panelId, rect);
  const pending = inFlight.get(panelId);
  if (pending) {
    await pending;
    return setBounds(panelId, rect);
  }
  setSurfaces(panelId, { serviceId, tabId: null, error: null });
  const run = api
    .streamingAppMount(serviceId, rect)
    .then((id) => setSurfaces(panelId, { serviceId, tabId: id, error: null }))
    .catch((err: unknown) => {
      setSurfaces(panelId, { serviceId, tabId: null, error: message(err) });
      console.warn("[streaming] mount failed:", err);
    })
    .finally(() => inFlight.delete(panelId));
  inFlight.set(panelId, run);
  await run;
}

export function setBounds(panelId: string, rect: Rect): void {
  const id = tabId(panelId);
  if (id) void api.browserTabSetBounds({ tabId: id, ...rect }).catch(ignore);
}

export function hide(panelId: string): void {
  const id = tabId(panelId);
  if (id) void api.browserTabHide(id).catch(ignore);
}

export function toggleDevtools(panelId: string): void {
  const id = tabId(panelId);
  if (id) void api.browserTabToggleDevtools(id).catch(ignore);
}

export function close(panelId: string): void {
  const id = tabId(panelId);
  const pending = inFlight.get(panelId);
  setSurfaces(panelId, undefined);
  if (id) void api.browserTabClose(id).catch(ignore);
  // A surface still being mounted is closed once the core has said which tab it is.
  else if (pending) {
    void pending.then(() => {
      const late = tabId(panelId);
      setSurfaces(panelId, undefined);
      if (late) void api.browserTabClose(late).catch(ignore);
    });
  }
}

/** The streaming panel that shows a service, if any. */
export function panelOfService(serviceId: string): string | undefined {
  return Object.entries(surfaces).find(([, s]) => s?.serviceId === serviceId)?.[0];
}

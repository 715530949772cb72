// Panel actions that reach beyond the store: reloading through the agent, merging into a synthesis,
// and matching agent errors to panels.
import { createSignal } from "solid-js";
import { fail, markReachable } from "../agent/status";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { subscribeEvent } from "../runtime/ipc";
import { submitQuery } from "../runtime/page-events";
import { serviceLabel } from "./catalogue";
import type { Json } from "../panels/items";
import { beginRefresh, failRefresh, getPanel, panels } from "../panels/panels";
import { isDataPanel, refreshOf, type Item } from "../panels/types";

export const REFRESH_TIMEOUT_MS = 45_000;
export const SHAKE_MS = 320;
export const MERGE_LIMIT = 20;

const [shaking, setShaking] = createSignal<ReadonlySet<string>>(new Set());
export const isShaking = (id: string) => shaking().has(id);

function shake(id: string): void {
  setShaking((s) => new Set(s).add(id));
  setTimeout(() => {
    setShaking((s) => {
      const next = new Set(s);
      next.delete(id);
      return next;
    });
  }, SHAKE_MS);
}

function placeOf(panelId: string): string {
  const panel = getPanel(panelId);
  const node = (panel && isDataPanel(panel) ? panel.node : undefined) as Json | undefined;
  const label = node && (node.label ?? node.title);
  return typeof label === "string" && label !== "" ? label : (panel?.title ?? "");
}

/** Asks the agent for the panel's data again; a language change asks for it in that language. */
export function reloadPanel(panelId: string, inLanguage?: string): void {
  const panel = getPanel(panelId);
  if (!panel) return;
  beginRefresh(panelId);
  const startedAt = refreshOf(getPanel(panelId))?.startedAt;
  setTimeout(() => {
    // Only the refresh this timer belongs to may time out.
    if (refreshOf(getPanel(panelId))?.startedAt === startedAt) failRefresh(panelId, "timeout");
  }, REFRESH_TIMEOUT_MS);
  const place = placeOf(panelId);
  const service = serviceLabel(panel.serviceId);
  const text = inLanguage
    ? t("panel.reload_language_intent", { place, service, language: inLanguage })
    : t("panel.reload_intent", { place, service });
  submitQuery({ text, refreshManifest: true, language: inLanguage ?? language(), panelId });
}

// The panel whose Reload asked for the chat turn now in flight. The core's agent:error says why a turn
// found nothing, not for which panel, so the error of that turn is the failure of that panel's refresh.
let reloadTurnPanel: string | undefined;

/** Marks the turn about to be sent as `panelId`'s reload; the returned function ends the mark. */
export function beginReloadTurn(panelId: string): () => void {
  reloadTurnPanel = panelId;
  return () => {
    if (reloadTurnPanel === panelId) reloadTurnPanel = undefined;
  };
}

/** Fails a pending refresh at once with the turn's reason and shakes its panel. */
export function failReload(panelId: string, detail?: string): void {
  if (refreshOf(getPanel(panelId))?.status !== "pending") return;
  shake(panelId);
  failRefresh(panelId, "agent", detail);
}

// Starting a synthesis (its panel and its stream) belongs to the synthesis view, which the app root
// registers before the first frame; until then a merge starts nothing.
type SynthesisStarter = (action: string, items: Item[]) => void;
let startSynthesis: SynthesisStarter = () => {};
export function setSynthesisStarter(starter?: SynthesisStarter): void {
  startSynthesis = starter ?? (() => {});
}

/** Dropping one panel on another joins their items: the dragged panel's first, at most 20. */
export function mergePanels(draggedId: string, targetId: string): boolean {
  const dragged = getPanel(draggedId);
  const target = getPanel(targetId);
  if (!dragged || !target || draggedId === targetId) return false;
  const items = [...dragged.items, ...target.items].slice(0, MERGE_LIMIT);
  if (items.length < 2) return false;
  startSynthesis("join", items);
  return true;
}

// ---- agent:error --------------------------------------------------------------------------------

export interface AgentErrorInfo {
  detail?: string;
  panelId?: string;
  serviceId?: string;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);

export function readAgentError(payload: unknown): AgentErrorInfo {
  if (typeof payload === "string") return { detail: text(payload) };
  if (!payload || typeof payload !== "object") return {};
  const p = payload as Json;
  return {
    detail: text(p.message) ?? text(p.detail),
    panelId: text(p.panel_id) ?? text(p.panelId),
    serviceId: text(p.service_id) ?? text(p.serviceId),
  };
}

/** Records the failure for the status card and lets the panels it names show it. */
export function handleAgentError(payload: unknown): void {
  const info = readAgentError(payload);
  const kind = payload && typeof payload === "object" ? (payload as Json).kind : undefined;
  fail(info.detail, kind === "services_unreachable" || kind === "web_search_unavailable");
  if (reloadTurnPanel) failReload(reloadTurnPanel, info.detail);
  if (!info.panelId && !info.serviceId) return;
  for (const panel of panels()) {
    if (panel.id === info.panelId || panel.serviceId === info.serviceId) {
      shake(panel.id);
      failRefresh(panel.id, "agent", info.detail);
    }
  }
}

/** Subscribes the canvas to the core's events; call once from the app root, inside the shell. */
export function startCanvasBridge(): () => void {
  const stops = [
    subscribeEvent("agent:error", ({ payload }) => handleAgentError(payload)),
    subscribeEvent("agent:response", () => markReachable()),
    subscribeEvent("agent:action_result", () => markReachable()),
  ];
  return () => stops.forEach((stop) => stop());
}

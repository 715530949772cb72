// How the agent's events become the chat: the reply being written, its progress phases, the
// status line and, through the canvas store, result panels. Handlers take the event payload as the
// core sent it and check every field before use.
import { isObj } from "../lib/read";
import { batch, createSignal } from "solid-js";
import { fail, setStatus } from "../agent/status";
import { serviceLabel } from "../canvas/catalogue";
import type { Json } from "../panels/items";
import { addRawData } from "../kivo/panels";
import { beginArrival, endArrival } from "../panels/panels";
import { t, type TextKey } from "../i18n/translate";
import { GATEWAY_URL } from "../runtime/config";
import {
  addMessage,
  finalizePhases,
  getMessage,
  messages,
  patchPhase,
  readUsage,
  setVariant,
  updateContent,
  appendContent,
  upsertPhase,
  type PhaseType,
  type Usage,
} from "./messages";

const [streaming, setStreaming] = createSignal(false);
const [currentId, setCurrentId] = createSignal<string | null>(null);
export { streaming, currentId };

let fetchPhase: string | null = null;
let discoverPhase: string | null = null;
let phaseCounter = 0;

const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function newPhaseId(type: PhaseType): string {
  phaseCounter += 1;
  return `${type}-${phaseCounter}`;
}

function startPhase(messageId: string, type: PhaseType, label: TextKey, params?: Json, detail?: string, status: "active" | "done" | "error" = "active"): string {
  const id = newPhaseId(type);
  upsertPhase(messageId, {
    id,
    type,
    label,
    ...(params ? { labelParams: params as Record<string, string | number> } : {}),
    ...(detail !== undefined ? { detail } : {}),
    status,
    timestamp: Date.now(),
  });
  return id;
}

/**
 * Called whenever the message list changes: an empty assistant message at the end (not a browser
 * turn) is the reply the next events fill.
 */
export function adoptCurrentMessage(): void {
  const list = messages();
  const last = list[list.length - 1];
  if (!last || last.role !== "assistant" || last.content !== "" || last.browser) return;
  if (currentId() === last.id) return;
  batch(() => {
    setCurrentId(last.id);
    setStreaming(true);
    fetchPhase = null;
    discoverPhase = null;
    upsertPhase(last.id, {
      id: `identify-${last.id}`,
      type: "identify",
      label: "phase.identify",
      status: "active",
      timestamp: Date.now(),
    });
  });
}

/** The message that takes an answer: the current one, else the last assistant message without a browser turn. */
function target(): string | null {
  const current = currentId();
  if (current && getMessage(current)) return current;
  const list = messages();
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i]!;
    if (m.role === "assistant" && !m.browser) return m.id;
  }
  return null;
}

function endTurn(): void {
  setStreaming(false);
  setCurrentId(null);
  fetchPhase = null;
  discoverPhase = null;
}

// ---- agent:token --------------------------------------------------------------------------------

export function onToken(payload: unknown): void {
  if (!isObj(payload) || payload.done !== false) return;
  const id = currentId();
  setStreaming(true);
  setStatus("streaming");
  if (id && typeof payload.token === "string") appendContent(id, payload.token);
}

// ---- agent:searching ----------------------------------------------------------------------------

export function onSearching(payload: unknown): void {
  const p = isObj(payload) ? payload : {};
  setStatus("fetching", { services: texts(p.services) });
  const id = currentId();
  if (!id) return;
  batch(() => {
    patchPhase(id, `identify-${id}`, { status: "done" });
    updateContent(id, "");
    const query = typeof p.query === "string" ? p.query : "";
    fetchPhase = startPhase(id, "fetch", "phase.searching", { services: texts(p.services).join(", ") }, `"${query}"`);
  });
}

// ---- agent:discovering --------------------------------------------------------------------------

export function onDiscovering(payload: unknown): void {
  if (!isObj(payload)) return;
  const id = currentId();
  const domains = texts(payload.domains);
  switch (payload.status) {
    case "searching":
      setStatus("discovering");
      if (!id) return;
      updateContent(id, "");
      discoverPhase = startPhase(id, "discover", "phase.discover");
      return;
    case "probing":
      setStatus("discovering", { domains });
      if (!id || domains.length === 0) return;
      if (discoverPhase) patchPhase(id, discoverPhase, { label: "phase.probing", detail: domains.slice(0, 3).join(", ") });
      else discoverPhase = startPhase(id, "discover", "phase.probing", undefined, domains.slice(0, 3).join(", "));
      return;
    case "found": {
      setStatus("fetching");
      if (!id) return;
      if (discoverPhase) patchPhase(id, discoverPhase, { status: "done" });
      const count = typeof payload.count === "number" && Number.isFinite(payload.count) ? payload.count : 0;
      startPhase(id, "discover", count === 1 ? "phase.found_one" : "phase.found", { count }, undefined, "done");
      return;
    }
    case "none_found":
      if (id && discoverPhase) patchPhase(id, discoverPhase, { status: "done" });
      return;
  }
}

// ---- agent:action_result ------------------------------------------------------------------------

// Demonstration pairs: when the first answered and the second did not, the summary suggests the second.
export const TIP_PAIRS: readonly (readonly [string, string])[] = [
  ["dailo", "vidora"],
  ["tunely", "vidora"],
  ["mailo", "calendo"],
  ["ledgo", "shopio"],
];

function serviceOf(result: Json): string {
  if (typeof result.service === "string" && result.service !== "") return result.service;
  if (typeof result.action === "string" && result.action !== "") return result.action;
  if (isObj(result.action) && typeof result.action.service_id === "string") return result.action.service_id;
  return "unknown";
}

function resolveMarkUrl(v: unknown): string | undefined {
  if (typeof v !== "string" || v === "") return undefined;
  try {
    return new URL(v, `${GATEWAY_URL}/`).href;
  } catch {
    return undefined;
  }
}

const capitalise = (s: string) => (s === "" ? s : s.charAt(0).toUpperCase() + s.slice(1));

function joinNames(names: string[]): string {
  const unique = [...new Set(names)].map(capitalise);
  if (unique.length <= 1) return unique.join("");
  return `${unique.slice(0, -1).join(", ")} ${t("chat.summary.and")} ${unique[unique.length - 1]}`;
}

export function onActionResult(payload: unknown): void {
  if (!isObj(payload) || !Array.isArray(payload.results)) return;
  const results = payload.results.filter(isObj);
  const usable = results.filter((r) => r.success === true && r.data !== undefined && r.data !== null);
  setStatus("fetching");
  let itemCount = 0;
  const services: string[] = [];
  const answered: string[] = [];
  batch(() => {
    beginArrival(usable.length);
    for (const result of usable) {
      const service = serviceOf(result);
      const declared = isObj(result.hints) ? result.hints : undefined;
      const rendering = declared && isObj(declared.rendering) ? declared.rendering : {};
      const hints: Json = { ...(declared && declared.category !== undefined ? { category: declared.category } : {}), ...rendering };
      const added = addRawData(
        service,
        result.data,
        hints,
        declared,
        isObj(result.language) ? result.language : undefined,
        result.publisher as Json | undefined,
        {
          navigation: result.navigation,
          i18n: result.i18n,
          contentLanguages: Array.isArray(result.content_languages) ? texts(result.content_languages) : undefined,
          markUrl: resolveMarkUrl(result.mark_url),
        },
      );
      itemCount += added.itemCount;
      services.push(service);
      if (added.itemCount > 0) answered.push(service);
    }
    endArrival();
  });

  const id = currentId();
  batch(() => {
    if (id) {
      if (fetchPhase) patchPhase(id, fetchPhase, { status: "done" });
      if (discoverPhase) patchPhase(id, discoverPhase, { status: "done" });
      if (services.length > 0) {
        startPhase(id, "parse", itemCount === 1 ? "phase.parsed_one" : "phase.parsed", { count: itemCount }, [...new Set(services)].join(", "), "done");
      }
    }
    const to = target();
    if (to && services.length > 0) {
      let summary: string;
      if (itemCount === 0) summary = t("chat.summary.none", { services: joinNames(services.map(serviceLabel)) });
      else {
        const names = joinNames((answered.length > 0 ? answered : services).map(serviceLabel));
        summary =
          itemCount === 1
            ? t("chat.summary.found_one", { services: names })
            : itemCount > 5
              ? t("chat.summary.found_many", { count: itemCount, services: names })
              : t("chat.summary.found", { count: itemCount, services: names });
        const pair = TIP_PAIRS.find(([first, second]) => answered.includes(first) && !answered.includes(second));
        summary += pair ? ` ${t(`chat.summary.tip.${pair[1]}` as TextKey)}` : ".";
      }
      const length = JSON.stringify(payload.results).length;
      const total = Math.ceil(length / 4);
      const usage: Usage = {
        prompt_tokens: Math.ceil(0.3 * total),
        completion_tokens: Math.ceil(0.7 * total),
        total_tokens: total,
        services_called: [...new Set(services)],
        result_count: itemCount,
      };
      updateContent(to, summary, usage);
      finalizePhases(to);
    }
    endTurn();
    setStatus("idle");
  });
}

// ---- agent:response -----------------------------------------------------------------------------

function holdsRealText(content: string): boolean {
  if (content === "" || content.startsWith("Searching")) return false;
  for (let i = 1; i <= 5; i++) if (content.startsWith(t(`thinking.${i}` as TextKey))) return false;
  return true;
}

export function onResponse(payload: unknown): void {
  if (!isObj(payload) || typeof payload.text !== "string") return;
  const reply = payload.text;
  const to = target();
  batch(() => {
    if (to) {
      const existing = getMessage(to)?.content ?? "";
      if (holdsRealText(existing) && (reply.includes("Check the panels") || reply === "Done.")) {
        finalizePhases(to);
      } else {
        updateContent(to, reply, readUsage(payload.usage));
        startPhase(to, "synthesize", "phase.synthesize", undefined, undefined, "done");
        finalizePhases(to);
      }
    }
    endTurn();
    setStatus("idle");
  });
}

// ---- agent:error --------------------------------------------------------------------------------

const TRANSPORT_STEPS = new Set(["fetch", "parse", "auth", "tool-call", "tool-result"]);

export function onError(payload: unknown): void {
  const p = isObj(payload) ? payload : {};
  const detail = typeof payload === "string" ? text(payload) : (text(p.message) ?? text(p.detail));
  const names = text(p.panel_id) ?? text(p.panelId) ?? text(p.service_id) ?? text(p.serviceId);
  let declared: "notice" | "error" | undefined;
  if (p.kind === "services_unreachable") declared = "notice";
  else if (p.severity === "notice" || p.severity === "error") declared = p.severity;
  else if (p.tone === "notice" || p.tone === "error") declared = p.tone;
  const id = currentId();
  const phases = id ? (getMessage(id)?.phases ?? []) : [];
  const tone =
    declared ??
    (!detail || names || phases.some((ph) => TRANSPORT_STEPS.has(ph.type)) ? "error" : "notice");
  batch(() => {
    if (id) {
      finalizePhases(id);
      if (tone === "error") startPhase(id, "error", "phase.error", undefined, detail, "error");
    }
    const shown =
      tone === "notice" && detail ? detail : detail ? t("error.prefixed", { detail }) : t("error.generic");
    const current = id ? getMessage(id) : undefined;
    if (current && current.content === "") {
      updateContent(current.id, shown);
      if (tone === "notice") setVariant(current.id, "notice");
    } else {
      addMessage("assistant", shown, tone === "notice" ? "notice" : undefined);
    }
    endTurn();
  });
}

/**
 * A send that failed before any event: the reply waiting for it takes the error, so the chat never
 * keeps a placeholder that nothing will fill.
 */
export function onSendFailed(detail: string): void {
  const shown = t("error.prefixed", { detail });
  const id = currentId();
  batch(() => {
    const current = id ? getMessage(id) : undefined;
    if (current && current.content === "") {
      finalizePhases(current.id);
      startPhase(current.id, "error", "phase.error", undefined, detail, "error");
      updateContent(current.id, shown);
    } else addMessage("assistant", shown);
    endTurn();
  });
  fail(shown);
}

/** For a cleared chat. */
export function resetTurn(): void {
  endTurn();
}

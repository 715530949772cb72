// The chat message store: the conversation of the chat sidebar, saved by the app root. One per
// window. Texts that come from the core or the model stay plain strings here; views render them as
// text, never as markup.
import { isObj } from "../lib/read";
import { createStore, produce, unwrap } from "solid-js/store";
import type { TextKey, TextParams } from "../i18n/translate";

export type PhaseType =
  | "identify"
  | "discover"
  | "fetch"
  | "parse"
  | "synthesize"
  | "auth"
  | "tool-call"
  | "tool-result"
  | "error";
export type PhaseStatus = "pending" | "active" | "done" | "error";

export interface Phase {
  id: string;
  type: PhaseType;
  /** A text key, so the trace follows the interface language. */
  label: TextKey;
  labelParams?: TextParams;
  detail?: string;
  status: PhaseStatus;
  timestamp: number;
}

export interface Usage {
  prompt_tokens: number;
  completion_tokens: number;
  total_tokens: number;
  cost_usd?: number;
  response_time_ms?: number;
  result_count?: number;
  pages_crawled?: number;
  llm_calls?: number;
  model?: string;
  requested_model?: string;
  byok_fallback?: string;
  provider?: string;
  search_mode?: "kivo" | "web";
  services_called?: string[];
  search_queries?: string[];
}

export type StepStatus = "running" | "ok" | "error";

export interface BrowserStep {
  index: number;
  tool: string;
  args: string;
  status: StepStatus;
  result?: string;
  errorCode?: string;
  tabId?: string;
  ts: number;
}

export type TurnStatus = "running" | "done" | "error" | "stopped";

export interface BrowserTurn {
  chatId: string;
  status: TurnStatus;
  steps: BrowserStep[];
  turnId?: string | null;
  errorCode?: string;
  errorDetail?: string;
  model?: string;
  toolCalls?: number;
}

export interface Message {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: number;
  variant?: "notice";
  /** Material sent with a user's question but not written in it (a report of a tab's activity). */
  context?: string;
  usage?: Usage;
  phases?: Phase[];
  browser?: BrowserTurn;
}

const [state, setState] = createStore<{ messages: Message[] }>({ messages: [] });

export const messages = () => state.messages;
export const getMessage = (id: string) => state.messages.find((m) => m.id === id);

function newId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 9).padEnd(7, "0")}`;
}

function update(id: string, fn: (m: Message) => void): void {
  setState("messages", (m) => m.id === id, produce(fn));
}

export function addMessage(role: Message["role"], content: string, variant?: "notice", context?: string): string {
  const message: Message = {
    id: newId(), role, content, timestamp: Date.now(), ...(variant ? { variant } : {}), ...(context ? { context } : {}),
  };
  setState("messages", (list) => [...list, message]);
  return message.id;
}

export function updateContent(id: string, content: string, usage?: Usage): void {
  update(id, (m) => {
    m.content = content;
    if (usage) m.usage = usage;
  });
}

export function appendContent(id: string, text: string): void {
  update(id, (m) => {
    m.content += text;
  });
}

export function setVariant(id: string, variant: "notice" | undefined): void {
  update(id, (m) => {
    if (variant) m.variant = variant;
    else delete m.variant;
  });
}

export function setUsage(id: string, usage: Usage): void {
  update(id, (m) => {
    m.usage = usage;
  });
}

/** Replaces the phase with the same id, or appends it. */
export function upsertPhase(id: string, phase: Phase): void {
  update(id, (m) => {
    const list = m.phases ?? [];
    const at = list.findIndex((p) => p.id === phase.id);
    if (at >= 0) list[at] = phase;
    else list.push(phase);
    m.phases = list;
  });
}

export function patchPhase(messageId: string, phaseId: string, patch: Partial<Phase>): void {
  update(messageId, (m) => {
    const phase = m.phases?.find((p) => p.id === phaseId);
    if (phase) Object.assign(phase, patch);
  });
}

/** Every phase still active is done. */
export function finalizePhases(id: string): void {
  update(id, (m) => {
    for (const p of m.phases ?? []) if (p.status === "active") p.status = "done";
  });
}

export function addBrowserTurn(chatId: string): string {
  const message: Message = {
    id: newId(),
    role: "assistant",
    content: "",
    timestamp: Date.now(),
    browser: { chatId, status: "running", steps: [] },
  };
  setState("messages", (list) => [...list, message]);
  return message.id;
}

export function updateBrowserTurn(id: string, fn: (turn: BrowserTurn, message: Message) => void): void {
  update(id, (m) => {
    if (m.browser) fn(m.browser, m);
  });
}

export function clearMessages(): void {
  setState("messages", []);
}

/** A copy of the list for saving. */
export function snapshotMessages(): Message[] {
  return structuredClone(unwrap(state.messages));
}


/**
 * Puts a saved conversation back. Entries that are not messages are dropped; a browser turn that
 * was still running belonged to the previous run, so it shows as stopped.
 */
export function restoreMessages(list: unknown): void {
  const restored: Message[] = [];
  for (const raw of Array.isArray(list) ? list : []) {
    if (!isObj(raw) || typeof raw.id !== "string" || (raw.role !== "user" && raw.role !== "assistant")) continue;
    const message = structuredClone(raw) as unknown as Message;
    if (typeof message.content !== "string") message.content = "";
    if (typeof message.timestamp !== "number") message.timestamp = 0;
    if (message.context !== undefined && (typeof message.context !== "string" || message.context === "")) delete message.context;
    if (message.phases !== undefined && !Array.isArray(message.phases)) delete message.phases;
    if (message.usage !== undefined) {
      const usage = readUsage(message.usage);
      if (usage) message.usage = usage;
      else delete message.usage;
    }
    const turn = message.browser;
    if (turn !== undefined && (!isObj(turn) || !Array.isArray(turn.steps))) delete message.browser;
    else if (turn && turn.status === "running") {
      turn.status = "stopped";
      turn.errorCode = "stopped";
      for (const step of turn.steps) {
        if (step.status === "running") {
          step.status = "error";
          step.errorCode = "not_run";
        }
      }
    }
    restored.push(message);
  }
  setState("messages", restored);
}

export const totalTokens = () => state.messages.reduce((sum, m) => sum + (m.usage?.total_tokens ?? 0), 0);
export const totalCost = () => state.messages.reduce((sum, m) => sum + (m.usage?.cost_usd ?? 0), 0);

// ---- Usage records ------------------------------------------------------------------------------

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";
const textList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

/** The usage record of `agent:response`: each field only when it has its type. */
export function readUsage(raw: unknown): Usage | undefined {
  if (!isObj(raw)) return undefined;
  const prompt = finite(raw.prompt_tokens) ? raw.prompt_tokens : 0;
  const completion = finite(raw.completion_tokens) ? raw.completion_tokens : 0;
  const usage: Usage = {
    prompt_tokens: prompt,
    completion_tokens: completion,
    total_tokens: finite(raw.total_tokens) ? raw.total_tokens : prompt + completion,
  };
  for (const key of ["cost_usd", "response_time_ms", "result_count", "pages_crawled", "llm_calls"] as const) {
    if (finite(raw[key])) usage[key] = raw[key] as number;
  }
  for (const key of ["model", "requested_model", "byok_fallback", "provider"] as const) {
    if (nonEmpty(raw[key])) usage[key] = raw[key] as string;
  }
  if (raw.search_mode === "kivo" || raw.search_mode === "web") usage.search_mode = raw.search_mode;
  if (textList(raw.services_called)) usage.services_called = [...raw.services_called];
  if (textList(raw.search_queries)) usage.search_queries = [...raw.search_queries];
  return usage;
}

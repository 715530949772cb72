// The agent status store: what the in-app agent is doing for the current turn, as the input bar,
// the chat and the canvas's status card see it. One per window.
import { createSignal } from "solid-js";
import type { TextKey, TextParams } from "../i18n/translate";

export type AgentStatus = "idle" | "thinking" | "fetching" | "streaming" | "discovering";

export interface StatusText {
  key: TextKey;
  params?: TextParams;
}

export interface Failure {
  at: number;
  detail?: string;
}

const TEXT_KEYS: Record<AgentStatus, TextKey> = {
  idle: "status.idle",
  thinking: "status.thinking",
  fetching: "status.fetching",
  streaming: "status.streaming",
  discovering: "status.discovering",
};

const [status, setStatusValue] = createSignal<AgentStatus>("idle");
const [statusText, setStatusText] = createSignal<StatusText>({ key: "status.idle" });
const [failure, setFailure] = createSignal<Failure | null>(null);
// The last turn found no service it could reach; an idle line says so until one answers again.
const [unreachable, setUnreachable] = createSignal(false);
// The ids of the services a fetch goes to, when the agent named them.
const [fetchingFrom, setFetchingFrom] = createSignal<string[]>([]);

export { status, statusText, failure, fetchingFrom, unreachable };

export function setStatus(
  next: AgentStatus,
  options: { query?: string; domains?: string[]; services?: string[] } = {},
): void {
  setStatusValue(next);
  setFetchingFrom(next === "fetching" ? (options.services ?? []).filter((s) => s !== "") : []);
  if (next === "thinking") {
    // A new turn: whatever failed before no longer applies.
    setFailure(null);
    const query = options.query ?? "";
    setStatusText({ key: "status.thinking", params: { query: query.length > 30 ? `${query.slice(0, 30)}...` : query } });
    return;
  }
  if (next === "discovering" && options.domains && options.domains.length > 0) {
    setStatusText({ key: "status.discovering_domains", params: { domains: options.domains.slice(0, 3).join(", ") } });
    return;
  }
  setStatusText({ key: next === "idle" && unreachable() ? "status.unreachable" : TEXT_KEYS[next] });
}

/** Records that the turn failed and returns to idle; `offline` when no service could be reached. */
export function fail(detail?: string, offline = false): void {
  setFailure({ at: Date.now(), ...(detail ? { detail } : {}) });
  setUnreachable(offline);
  setStatus("idle");
}

/** A service answered: the idle line is "ready" again. */
export function markReachable(): void {
  if (!unreachable()) return;
  setUnreachable(false);
  if (status() === "idle") setStatus("idle");
}

export function clearFailure(): void {
  setFailure(null);
}

import type { AgentStatus } from "../agent/status";

// A card that only flickers is worse than none: it waits a moment before showing and, once shown,
// stays long enough to be read.
export const GRACE_MS = 240;
export const MIN_SHOW_MS = 480;

export type StepState = "done" | "active" | "pending";

export function stepStates(s: AgentStatus): [StepState, StepState, StepState] {
  switch (s) {
    case "thinking":
      return ["active", "pending", "pending"];
    case "discovering":
    case "fetching":
      return ["done", "active", "pending"];
    case "streaming":
      return ["done", "done", "active"];
    default:
      return ["done", "done", "done"];
  }
}

/** Trailing blanks, dots and ellipses would clash with the sentence around the detail. */
export function trimDetail(detail: string): string {
  return detail.replace(/[\s.…]+$/u, "");
}


// Asks the core what the server of a video address answers, for the player's error text: the engine
// reports a refused connection, a missing file and an unknown codec all as "not supported".
import { invoke } from "../runtime/ipc";
import type { SourceProbe } from "./player-model";

const FAILURES = new Set(["refused", "timeout", "unreachable", "invalid"]);

function readProbe(answer: unknown): SourceProbe | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  const message = typeof a.message === "string" ? a.message : undefined;
  if (a.reached === true && typeof a.status === "number" && Number.isInteger(a.status)) {
    return {
      reached: true,
      status: a.status,
      ...(typeof a.contentType === "string" ? { contentType: a.contentType } : {}),
      ...(typeof a.allowOrigin === "string" ? { allowOrigin: a.allowOrigin } : {}),
    };
  }
  if (a.reached === false && typeof a.failure === "string" && FAILURES.has(a.failure)) {
    return { reached: false, failure: a.failure as "refused", ...(message ? { message } : {}) };
  }
  return null;
}

/** The probe's answer; null when the core cannot be asked (outside the shell) or answers nonsense. */
export async function probeSource(url: string): Promise<SourceProbe | null> {
  try {
    return readProbe(await invoke<unknown>("video_source_probe", { url }));
  } catch (err) {
    console.warn("[minitv] video_source_probe failed:", err);
    return null;
  }
}

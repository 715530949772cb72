// Verified effect: a platform call that "succeeds" is not trusted until its effect is observed.
// Used for the mini window, the player's picture-in-picture and encrypted-media support.

export type Verdict = "usable" | "unsupported" | "announced-but-unusable";

export interface CapabilityReport<T = unknown> {
  verdict: Verdict;
  announced: boolean;
  confirmed: boolean;
  value?: T;
  detail: string;
}

export interface CapabilityProbe<T> {
  announce: () => T | Promise<T>;
  confirm: (value: T) => boolean | Promise<boolean>;
  timeoutMs?: number;
  pollMs?: number;
}

export function describeError(err: unknown): string {
  if (err === undefined) return "undefined";
  if (err === null) return "null";
  if (typeof err === "string") return err;
  // The core's error object: its sentence.
  if (typeof err === "object" && typeof (err as { error?: unknown }).error === "string") {
    const message = (err as { message?: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  if (err instanceof Error || (typeof err === "object" && "message" in err && "name" in err)) {
    const e = err as { name?: unknown; message?: unknown };
    const message = typeof e.message === "string" && e.message !== "" ? e.message : "no message";
    const name = typeof e.name === "string" ? e.name : "";
    return name && name !== "Error" ? `${name}: ${message}` : message;
  }
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function measureCapability<T>({
  announce,
  confirm,
  timeoutMs = 1500,
  pollMs = 50,
}: CapabilityProbe<T>): Promise<CapabilityReport<T>> {
  const limit = Math.max(0, timeoutMs);
  const timedOut = Symbol("timeout");
  let timer: ReturnType<typeof setTimeout> | undefined;
  let value: T;
  try {
    const result = await Promise.race([
      Promise.resolve().then(announce),
      new Promise<typeof timedOut>((resolve) => {
        timer = setTimeout(() => resolve(timedOut), limit);
      }),
    ]);
    if (result === timedOut) {
      return {
        verdict: "announced-but-unusable",
        announced: true,
        confirmed: false,
        detail: `accepted the request and never settled within ${limit}ms`,
      };
    }
    value = result as T;
  } catch (err) {
    return {
      verdict: "unsupported",
      announced: false,
      confirmed: false,
      detail: `refused at the request: ${describeError(err)}`,
    };
  } finally {
    clearTimeout(timer);
  }

  // The deadline starts after the announce step, so a slow announce does not eat the confirm time.
  const deadline = Date.now() + limit;
  for (let reads = 1; ; reads++) {
    let ok: boolean;
    try {
      ok = await confirm(value);
    } catch (err) {
      return {
        verdict: "announced-but-unusable",
        announced: true,
        confirmed: false,
        value,
        detail: `announced, then failed when used: ${describeError(err)}`,
      };
    }
    if (ok) {
      return {
        verdict: "usable",
        announced: true,
        confirmed: true,
        value,
        detail: reads === 1 ? "confirmed immediately" : `confirmed after ${reads} reads`,
      };
    }
    if (Date.now() >= deadline) {
      return {
        verdict: "announced-but-unusable",
        announced: true,
        confirmed: false,
        value,
        detail: `announced, but the state never changed within ${limit}ms (${reads} reads)`,
      };
    }
    await sleep(pollMs);
  }
}

/** Whether shortcuts use Cmd (macOS and iOS) rather than Ctrl. */
export const isMac = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

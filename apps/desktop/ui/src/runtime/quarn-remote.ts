// Loaded on demand: asks the gateway to derive a structured record for a page.

import { isObj } from "../lib/read";

export const REMOTE_TIMEOUT_MS = 10000;

export type RefractStatus = "kept_local" | "unreachable" | "refused" | "floor" | "hit" | "derived";

export interface RefractResult {
  status: RefractStatus;
  object: Record<string, unknown> | null;
  detail?: string;
}

export interface RefractOptions {
  gatewayUrl: string;
  signHeaders: () => Promise<Record<string, string>>;
  language: string;
  /** What the user reads and whether the gateway should translate into it; sent when given. */
  contentLanguage?: { tags: string[]; translate: string };
  shareable?: (url: string) => Promise<boolean>;
  timeoutMs?: number;
  fetchImpl?: typeof fetch;
}


export async function refractViaGateway(url: string, options: RefractOptions): Promise<RefractResult> {
  // Pages the user would not share never leave the machine.
  if (options.shareable) {
    let ok = false;
    try {
      ok = await options.shareable(url);
    } catch {
      ok = false;
    }
    if (!ok) return { status: "kept_local", object: null };
  }

  const doFetch = options.fetchImpl ?? fetch;
  const endpoint = `${options.gatewayUrl.replace(/\/+$/, "")}/v1/quarn/refract`;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? REMOTE_TIMEOUT_MS);
  let reply: unknown;
  try {
    const headers = { "Content-Type": "application/json", ...(await options.signHeaders()) };
    const response = await doFetch(endpoint, {
      method: "POST",
      headers,
      body: JSON.stringify({ url, language: options.language, content_language: options.contentLanguage }),
      signal: controller.signal,
    });
    if (!response.ok) return { status: "unreachable", object: null, detail: `HTTP ${response.status}` };
    try {
      reply = await response.json();
    } catch {
      reply = undefined;
    }
  } catch (err) {
    return { status: "unreachable", object: null, detail: err instanceof Error ? err.message : String(err) };
  } finally {
    clearTimeout(timer);
  }

  if (!isObj(reply) || typeof reply.ok !== "boolean") {
    return { status: "unreachable", object: null, detail: "unreadable answer" };
  }
  if (!reply.ok) {
    return { status: "refused", object: null, detail: `${String(reply.reason)}: ${String(reply.detail ?? "")}` };
  }
  const object = reply.object;
  if (!isObj(object) || !isObj(object.derived) || object.derived.by !== "gateway") {
    return { status: "unreachable", object: null, detail: "answer is not a gateway derivation" };
  }
  // A plain web page is no better than what the page itself shows.
  if (object.kivo_type === "kivo:web_page") return { status: "floor", object: null };
  return { status: reply.cached === true ? "hit" : "derived", object };
}

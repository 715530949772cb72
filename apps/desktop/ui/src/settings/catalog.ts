// The KIVO service catalog as the Services tab lists it: read once and shared, from the core's
// `kivo_services`, or its older form when that command is not in this build.
import { kivoListServices } from "../runtime/api";
import { invoke } from "../runtime/ipc";
import { isObj, type Obj } from "../lib/read";

export interface CatalogEndpoint {
  path: string;
  method: string;
  description: string;
  supportsSearch: boolean;
  authRequired: boolean;
}

export interface CatalogService {
  id: string;
  name: string;
  baseUrl: string;
  category: string;
  publisher: unknown;
  source: "pelorin" | "external" | "unknown";
  needsAuth: boolean | null;
  authKind: string;
  demoOnly: boolean | null;
  endpoints: CatalogEndpoint[];
  endpointCount: number;
}

export interface Catalog {
  services: CatalogService[];
  reached: boolean | null;
  legacy: boolean;
  /** When discovery last ran, in ms; null when the answer does not say. */
  discoveredAt: number | null;
  /** The command that answered. */
  origin: string;
}

const MISSING = ["not found", "not allowed", "unknown command", "command not", "is not a function"];

export function isMissingCommand(err: unknown): boolean {
  const text = (typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err) ?? "").toLowerCase();
  return MISSING.some((m) => text.includes(m));
}

/** The first of the keys whose value is a text that is not blank, trimmed; else "". */
const textOf = (o: Obj, ...keys: string[]) => {
  for (const k of keys) if (typeof o[k] === "string" && (o[k] as string).trim() !== "") return (o[k] as string).trim();
  return "";
};

/** A flag in either spelling: true, false, or null when neither key holds a boolean. */
const flagOf = (o: Obj, ...keys: string[]): boolean | null => {
  for (const k of keys) if (typeof o[k] === "boolean") return o[k] as boolean;
  return null;
};

/** A number given as a number or as a text; undefined when neither key holds one. */
const numberOf = (o: Obj, ...keys: string[]): number | undefined => {
  for (const k of keys) {
    const v = o[k];
    const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v.trim()) : NaN;
    if (Number.isFinite(n)) return n;
  }
  return undefined;
};

// Discovery times below 10^12 are seconds; 0 means none.
function discoveredMs(o: Obj): number | null {
  const n = numberOf(o, "discovered_at", "discoveredAt");
  if (n === undefined || n <= 0) return null;
  return n < 1e12 ? n * 1000 : n;
}

function readEndpoint(e: Obj): CatalogEndpoint | null {
  const path = textOf(e, "path", "endpoint", "route");
  if (path === "") return null;
  return {
    path,
    method: (textOf(e, "method", "verb") || "GET").toUpperCase(),
    description: textOf(e, "description", "desc", "summary"),
    supportsSearch: flagOf(e, "supports_search", "supportsSearch") === true,
    authRequired: flagOf(e, "auth_required", "authRequired") === true,
  };
}

/** The catalog from either command's answer; refuses (naming the command) what is not one. */
export function normaliseCatalog(answer: unknown, command: string): Catalog {
  const list = Array.isArray(answer) ? answer : isObj(answer) ? (answer.services ?? answer.items) : undefined;
  if (!Array.isArray(list)) throw new Error(`${command} answered neither a list nor an object with a services or items list`);
  const seen = new Set<string>();
  const services = list.map((entry, i): CatalogService => {
    if (!isObj(entry)) throw new Error(`${command}: entry ${i} is not an object`);
    const id = textOf(entry, "id", "service_id", "serviceId");
    if (id === "") throw new Error(`${command}: entry ${i} has no id`);
    if (seen.has(id)) throw new Error(`${command}: ${id} appears twice; the id is the routing key and must be unique`);
    seen.add(id);
    const source = textOf(entry, "source");
    const endpoints = (Array.isArray(entry.endpoints) ? entry.endpoints : []).filter(isObj).map(readEndpoint).filter((e): e is CatalogEndpoint => e !== null);
    return {
      id,
      name: textOf(entry, "name", "display_name", "displayName", "label") || id,
      baseUrl: textOf(entry, "base_url", "baseUrl", "url", "origin"),
      category: textOf(entry, "category"),
      publisher: entry.publisher,
      source: source === "pelorin" || source === "external" ? source : "unknown",
      needsAuth: flagOf(entry, "needs_auth", "needsAuth", "requires_auth", "requiresAuth"),
      authKind: textOf(entry, "auth_kind", "authKind", "auth_type", "authType"),
      demoOnly: flagOf(entry, "demo_only", "demoOnly"),
      endpoints,
      endpointCount: numberOf(entry, "endpoint_count", "endpointCount") ?? endpoints.length,
    };
  });
  const reached = isObj(answer) && typeof answer.reached === "boolean" ? answer.reached : null;
  return { services, reached, legacy: false, discoveredAt: isObj(answer) ? discoveredMs(answer) : null, origin: command };
}

let shared: Promise<Catalog> | undefined;

export function loadCatalog(): Promise<Catalog> {
  shared ??= (async () => {
    try {
      return normaliseCatalog(await invoke("kivo_services"), "kivo_services");
    } catch (err) {
      if (!isMissingCommand(err)) throw err;
      return { ...normaliseCatalog(await kivoListServices(), "kivo_list_services"), legacy: true };
    }
  })().catch((err) => {
    shared = undefined;
    throw err;
  });
  return shared;
}

export function forgetCatalog(): void {
  shared = undefined;
}

export type Readiness = "ready" | "needs-session" | "demo" | "unknown";

export function readinessOf(s: CatalogService): Readiness {
  if (s.needsAuth === true) return "needs-session";
  if (s.demoOnly === true) return "demo";
  if (s.needsAuth === null) return "unknown";
  return "ready";
}

/** Why a service that needs a session cannot be opened, by its declared auth kind. */
export function authExplanation(kind: string): { key: string; params?: Record<string, string> } {
  const k = kind.trim().toLowerCase();
  if (k === "") return { key: "connectors.kivo.auth.unnamed" };
  if (k === "none") return { key: "connectors.kivo.auth.declared_none" };
  if (k.includes("passkey") || k.includes("webauthn")) return { key: "connectors.kivo.auth.passkey" };
  if (k.includes("oauth")) return { key: "connectors.kivo.auth.oauth" };
  if (k.includes("key") || k.includes("token") || k.includes("bearer")) return { key: "connectors.kivo.auth.api_key" };
  return { key: "connectors.kivo.auth.unknown_kind", params: { kind } };
}

export function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

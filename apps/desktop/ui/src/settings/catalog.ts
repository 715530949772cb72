// The KIVO service catalog as the Services tab lists it: read once and shared, from the core's
// `kivo_services`, or its older form when that command is not in this build.
import { kivoListServices } from "../runtime/api";
import { invoke } from "../runtime/ipc";
import { isObj, type Obj } from "../kivo/read";

export interface CatalogService {
  id: string;
  name: string;
  baseUrl: string;
  category: string;
  publisher: unknown;
  source: string;
  needsAuth: boolean | null;
  authKind: string;
  demoOnly: boolean;
  endpoints: { supportsSearch: boolean }[];
}

export interface Catalog {
  services: CatalogService[];
  reached: boolean | null;
  legacy: boolean;
}

const MISSING = ["not found", "not allowed", "unknown command", "command not", "is not a function"];

export function isMissingCommand(err: unknown): boolean {
  const text = (typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err) ?? "").toLowerCase();
  return MISSING.some((m) => text.includes(m));
}

const textOf = (o: Obj, ...keys: string[]) => {
  for (const k of keys) if (typeof o[k] === "string") return o[k] as string;
  return "";
};

/** The catalog from either command's answer; refuses (naming the command) what is not one. */
export function normaliseCatalog(answer: unknown, command: string): Catalog {
  const list = Array.isArray(answer) ? answer : isObj(answer) ? (answer.services ?? answer.items) : undefined;
  if (!Array.isArray(list)) throw new Error(`${command} answered neither a list nor an object with a services or items list`);
  const seen = new Set<string>();
  const services = list.map((entry, i) => {
    if (!isObj(entry)) throw new Error(`${command}: entry ${i} is not an object`);
    const id = typeof entry.id === "string" ? entry.id : "";
    if (id === "") throw new Error(`${command}: entry ${i} has no id`);
    if (seen.has(id)) throw new Error(`${command}: ${id} appears twice; the id is the routing key and must be unique`);
    seen.add(id);
    const needsAuth = entry.needs_auth ?? entry.needsAuth;
    return {
      id,
      name: textOf(entry, "name") || id,
      baseUrl: textOf(entry, "base_url", "baseUrl"),
      category: textOf(entry, "category"),
      publisher: entry.publisher,
      source: textOf(entry, "source"),
      needsAuth: typeof needsAuth === "boolean" ? needsAuth : null,
      authKind: textOf(entry, "auth_kind", "authKind"),
      demoOnly: (entry.demo_only ?? entry.demoOnly) === true,
      endpoints: (Array.isArray(entry.endpoints) ? entry.endpoints : []).filter(isObj).map((e) => ({ supportsSearch: (e.supports_search ?? e.supportsSearch) === true })),
    };
  });
  const reached = isObj(answer) && typeof answer.reached === "boolean" ? answer.reached : null;
  return { services, reached, legacy: false };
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
  if (s.demoOnly) return "demo";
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

// The maker's landing site as the start page meets it on loopback: a KIVO manifest declaring English,
// Spanish and Latin-American Spanish, and a home page found at "home.json" (the manifest names it
// without the extension). The home page always comes in Spanish, whatever was asked for. Every request
// is logged with its headers for the tests to read back.
import type { IncomingMessage, ServerResponse } from "node:http";

export interface LandingRequest {
  path: string;
  headers: Record<string, string | string[] | undefined>;
}

let log: LandingRequest[] = [];

export const LANDING_MANIFEST = {
  kivo_version: "1",
  navigation: { home: "home", nodes: [{ id: "home", endpoint: "home" }] },
  languages: { default: "en", content: ["en", "es", "es-419"], negotiation: "accept_language" },
  ai_hints: { rendering: { layout: "list" } },
  category: "product",
};

export function fakeLanding(path: string, req: IncomingMessage, res: ServerResponse): boolean {
  if (path === "/landing/_log") {
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(log));
    log = [];
    return true;
  }
  if (!path.startsWith("/landing/")) return false;
  log.push({ path, headers: { ...req.headers } });
  const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
    res.writeHead(status, { "Content-Type": "application/json", "Cache-Control": "no-store", ...headers }).end(JSON.stringify(body));
  if (path === "/landing/.well-known/kivo.json") json(200, LANDING_MANIFEST);
  else if (path === "/landing/home.json") json(200, { items: [{ id: "w1", title: "Bienvenido a Orvane" }] }, { "Content-Language": "es" });
  else json(404, { error: "not_found" });
  return true;
}

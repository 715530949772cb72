// On a first start with an empty canvas, the landing service's home page becomes a panel. Inside
// the shell the documents come through the core's fetch; outside it nothing is fetched.
import { isObj } from "../lib/read";
import { addRawData } from "../kivo/panels";
import { markMakerPagePanel, PRODUCT_SERVICE_ID } from "../kivo/product";
import { panels } from "../panels/panels";
import { language } from "../i18n/language";
import { LANDING_URL } from "../runtime/config";
import { invoke, inShell } from "../runtime/ipc";
import { readStored, STORAGE_KEYS, writeStored } from "../lib/storage";
import { createSignal } from "solid-js";

type Json = Record<string, unknown>;

export const [landingFailed, setLandingFailed] = createSignal(false);
const [landingRetrying, setLandingRetrying] = createSignal(false);
export { landingRetrying };

// A retry that fails at once (no network) would give no sign that it tried: the notice says it is
// trying for at least this long.
const RETRY_SHOWN_MS = 800;

/** Tries the start page again after it failed; the notice says so meanwhile. */
export async function retryLanding(): Promise<void> {
  if (landingRetrying()) return;
  setLandingRetrying(true);
  try {
    await Promise.all([renderLanding(), new Promise((resolve) => setTimeout(resolve, RETRY_SHOWN_MS))]);
  } finally {
    setLandingRetrying(false);
  }
}

async function getJson(url: string): Promise<unknown> {
  const text = await invoke("fetch_url", { url, language: language() });
  const body = typeof text === "string" ? text : isObj(text) && typeof text.html === "string" ? text.html : "";
  return JSON.parse(body);
}

export function homeEndpoint(manifest: Json): string | null {
  const nav = isObj(manifest.navigation) ? manifest.navigation : {};
  const nodes = Array.isArray(nav.nodes) ? nav.nodes.filter(isObj) : [];
  const node = typeof nav.home === "string" ? nodes.find((n) => n.id === nav.home) : nodes.find((n) => n.parent === undefined || n.parent === null);
  const endpoint = node && typeof node.endpoint === "string" ? node.endpoint.trim() : "";
  if (endpoint === "") return null;
  return endpoint.startsWith("/") ? endpoint : `/${endpoint}`;
}

export async function renderLanding(): Promise<void> {
  if (!inShell() || readStored(STORAGE_KEYS.firstRun) === "1" || panels().length > 0) return;
  try {
    const manifest = await getJson(`${LANDING_URL}/.well-known/kivo.json`);
    if (!isObj(manifest)) throw new Error("the manifest is not an object");
    const endpoint = homeEndpoint(manifest);
    if (!endpoint) throw new Error("the manifest names no home page");
    let reply: unknown;
    try {
      reply = await getJson(`${LANDING_URL}${endpoint}`);
    } catch (err) {
      if (endpoint.endsWith(".json")) throw err;
      reply = await getJson(`${LANDING_URL}${endpoint}.json`);
    }
    const hints = isObj(manifest.ai_hints) && isObj(manifest.ai_hints.rendering) ? { ...manifest.ai_hints.rendering } : {};
    if (manifest.category !== undefined) hints.category = manifest.category;
    const added = addRawData(PRODUCT_SERVICE_ID, reply, hints, undefined, undefined, manifest.provider as Json | undefined, {
      navigation: manifest.navigation,
      i18n: manifest.i18n,
    });
    if (!added.panelId) throw new Error("the home page has nothing to show");
    markMakerPagePanel(added.panelId);
    writeStored(STORAGE_KEYS.firstRun, "1");
    setLandingFailed(false);
  } catch (err) {
    console.warn("[first-run] could not render", LANDING_URL, err instanceof Error ? err.message : err);
    setLandingFailed(true);
  }
}

// On a first start with an empty canvas, the landing service's home page becomes a panel. Inside
// the shell the documents come through the core's fetch, asked for as JSON in the user's language and
// the ones the site declares, without credentials; outside it nothing is fetched.
import { isObj } from "../lib/read";
import { acceptLanguage, acceptLanguageTags, declaredLanguages, judgeServedLanguage } from "../kivo/language-tags";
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

/** How long each of the two requests may take. */
export const LANDING_TIMEOUT_MS = 12_000;

interface Fetched {
  json: unknown;
  /** The language the reply says it is in, when it says. */
  served?: string;
}

async function getJson(url: string, languages: string): Promise<Fetched> {
  const reply = await invoke("fetch_url", { url, accept: "application/json", acceptLanguage: languages, timeoutMs: LANDING_TIMEOUT_MS, withLanguage: true });
  const body = typeof reply === "string" ? reply : isObj(reply) && typeof reply.body === "string" ? reply.body : isObj(reply) && typeof reply.html === "string" ? reply.html : "";
  const json: unknown = JSON.parse(body);
  const header = isObj(reply) && typeof reply.contentLanguage === "string" ? reply.contentLanguage : undefined;
  const own = isObj(json) && typeof json.lang === "string" ? json.lang : undefined;
  return { json, served: header ?? own };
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
    const { json: manifest } = await getJson(`${LANDING_URL}/.well-known/kivo.json`, acceptLanguage([language()]));
    if (!isObj(manifest)) throw new Error("the manifest is not an object");
    const endpoint = homeEndpoint(manifest);
    if (!endpoint) throw new Error("the manifest names no home page");
    const declared = declaredLanguages(manifest.languages);
    const asked = acceptLanguage([language()], declared);
    let reply: Fetched;
    try {
      reply = await getJson(`${LANDING_URL}${endpoint}`, asked);
    } catch (err) {
      if (endpoint.endsWith(".json")) throw err;
      reply = await getJson(`${LANDING_URL}${endpoint}.json`, asked);
    }
    const hints = isObj(manifest.ai_hints) && isObj(manifest.ai_hints.rendering) ? { ...manifest.ai_hints.rendering } : {};
    if (manifest.category !== undefined) hints.category = manifest.category;
    const report = judgeServedLanguage(acceptLanguageTags(asked), reply.served, declared);
    const added = addRawData(PRODUCT_SERVICE_ID, reply.json, hints, undefined, { ...report }, manifest.provider as Json | undefined, {
      navigation: manifest.navigation,
      i18n: manifest.i18n,
      contentLanguages: declared.length > 0 ? declared : undefined,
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

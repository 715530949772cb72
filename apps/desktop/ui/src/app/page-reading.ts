// Reading a page as a structured record: the gateway's derivation, else the core's own from the
// fetched page, else the gateway's readability extraction. Failures only log.
import { isObj } from "../lib/read";
import { spawnDetailPanel } from "../canvas/detail";
import { language } from "../i18n/language";
import { contentLanguageRequest } from "../kivo/content-language";
import { translateContent } from "../preferences/preferences";
import { gatewaySigHeaders } from "../runtime/api";
import { GATEWAY_URL } from "../runtime/config";
import { invoke } from "../runtime/ipc";

type Json = Record<string, unknown>;

function open(record: Json, serviceId: string): void {
  spawnDetailPanel({
    id: typeof record.id === "string" ? record.id : `${serviceId}-${Date.now()}`,
    serviceId,
    kivoType: typeof record.kivo_type === "string" ? record.kivo_type : "kivo:web_page",
    data: record,
    receivedAt: Date.now(),
  });
}

export async function readPage(url: string): Promise<void> {
  const { refractViaGateway } = await import("../runtime/quarn-remote");
  let shareable: ((u: string) => Promise<boolean>) | undefined = async (u) => (await invoke("quarn_shareable", { url: u })) === true;
  try {
    await invoke("quarn_shareable", { url });
  } catch {
    // The command cannot be reached: no predicate.
    shareable = undefined;
  }
  const remote = await refractViaGateway(url, {
    gatewayUrl: GATEWAY_URL,
    signHeaders: gatewaySigHeaders,
    language: language(),
    contentLanguage: contentLanguageRequest(translateContent()),
    shareable,
  });
  if (remote.object) {
    open(remote.object, "quarn-gateway");
    return;
  }
  let html: string | undefined;
  try {
    const fetched = await invoke("fetch_url", { url, language: language() });
    html = typeof fetched === "string" ? fetched : isObj(fetched) && typeof fetched.html === "string" ? fetched.html : undefined;
    if (html !== undefined) {
      const record = await invoke("quarn_refract", { url, html });
      if (isObj(record) && typeof record.kivo_type === "string" && record.kivo_type !== "kivo:web_page") {
        open(record, "quarn");
        return;
      }
    }
  } catch {
    // Fall through to the readability extraction.
  }
  try {
    const response = await fetch(`${GATEWAY_URL}/v1/agent/readability`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(await gatewaySigHeaders()) },
      body: JSON.stringify(html !== undefined ? { url, html } : { url }),
    });
    const reply = (await response.json()) as Json;
    if (reply.success === true && isObj(reply.data)) open(reply.data, "web-agentic");
    else console.warn("[agentic] Extraction failed:", reply.error);
  } catch (err) {
    console.warn("[agentic] Failed to extract article:", err);
  }
}

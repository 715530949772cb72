// Outside the shell no core runs the turn: the question goes to the gateway's chat endpoint, with the
// language the user reads and whether the gateway should translate into it, and its text is the reply.
import { language } from "../i18n/language";
import { contentLanguageRequest } from "../kivo/content-language";
import { isObj } from "../lib/read";
import { translateContent } from "../preferences/preferences";
import { GATEWAY_URL } from "../runtime/config";

export interface GatewayChatReply {
  text: string;
  usage?: unknown;
}

/** Rejects with the reason when the gateway cannot be reached, refuses, or answers without a text. */
export async function gatewayChat(
  content: string,
  mode: string,
  languageOverride?: string,
  fetchImpl: typeof fetch = fetch,
): Promise<GatewayChatReply> {
  const override = languageOverride?.trim() || undefined;
  const response = await fetchImpl(`${GATEWAY_URL}/v1/chat`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      mode,
      messages: [{ role: "user", content }],
      language: override ?? language(),
      content_language: contentLanguageRequest(translateContent(), override),
    }),
  });
  if (!response.ok) throw new Error(`the gateway answered HTTP ${response.status}`);
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    reply = undefined;
  }
  if (!isObj(reply) || typeof reply.content !== "string") throw new Error("the gateway's answer holds no reply");
  return { text: reply.content, usage: reply.usage };
}

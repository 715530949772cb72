// Outside the shell no core runs the turn: the question goes to the gateway's chat endpoint as the core
// would send it (the reply-language directive, its acknowledgement, then the question), with the
// language the user reads and whether the gateway should translate into it, and its text is the reply.
import { language } from "../i18n/language";
import { contentLanguageRequest } from "../kivo/content-language";
import { primaryOf } from "../kivo/language-tags";
import { isObj } from "../lib/read";
import { translateContent } from "../preferences/preferences";
import { GATEWAY_URL } from "../runtime/config";

// The same words the core's own gateway turns open with.
const DIRECTIVE_REST =
  " This is the language the user selected in Orvane's settings — follow it even when the user's message is written in another language.\n" +
  "This applies to your own prose only. Do NOT translate proper nouns (people, places, brands, product and service names, song / video / article titles), quoted text, code, identifiers, file paths or URLs, and do NOT convert data values such as numbers, dates, currencies or units — reproduce all of those exactly as they appear in the data.";
export const LANGUAGE_DIRECTIVE_EN = `LANGUAGE: Write your reply in English.${DIRECTIVE_REST}`;
export const LANGUAGE_DIRECTIVE_ES = `LANGUAGE: Write your reply in Spanish.${DIRECTIVE_REST}`;

/** The longest question the gateway is sent, in characters (never splitting one). */
export const MAX_GATEWAY_MESSAGE_CHARS = 16000;

/** The "/v1/chat" body for a question in a reply language: Spanish gets the Spanish directive, any other the English one. */
export function gatewayChatMessages(content: string, replyLanguage: string): { role: "user" | "assistant"; content: string }[] {
  const chars = Array.from(content);
  return [
    { role: "user", content: primaryOf(replyLanguage) === "es" ? LANGUAGE_DIRECTIVE_ES : LANGUAGE_DIRECTIVE_EN },
    { role: "assistant", content: "Understood." },
    { role: "user", content: chars.length > MAX_GATEWAY_MESSAGE_CHARS ? chars.slice(0, MAX_GATEWAY_MESSAGE_CHARS).join("") : content },
  ];
}

export interface GatewayChatReply {
  text: string;
  usage?: unknown;
}

/** Rejects with the reason when the gateway cannot be reached, refuses, or answers without a text. */
export async function gatewayChat(
  content: string,
  languageOverride?: string,
  fetchImpl: typeof fetch = fetch,
): Promise<GatewayChatReply> {
  const override = languageOverride?.trim() || undefined;
  const response = await fetchImpl(`${GATEWAY_URL}/v1/chat`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      mode: "web",
      messages: gatewayChatMessages(content, override ?? language()),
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

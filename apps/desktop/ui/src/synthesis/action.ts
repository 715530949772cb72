// Agent actions on canvas items (summarise, compare, join, chart, translate, speech, ask): one
// synthesis panel fed by the gateway's streamed answer.
import { language } from "../i18n/language";
import { gatewaySigHeaders } from "../runtime/api";
import { GATEWAY_URL } from "../runtime/config";
import { describeError } from "../runtime/capability";
import { inShell } from "../runtime/ipc";
import { appendSynthesisMarkdown, spawnSynthesisPanel, updateSynthesis } from "./panels";
import type { Item } from "../panels/types";

export const MAX_ITEM_BODY = 11000;
const TRUNCATED = "\n\n…(truncated)";

const firstText = (d: Record<string, unknown>, keys: string[]) => {
  for (const key of keys) {
    const v = d[key];
    if (typeof v === "string" && v !== "") return v;
  }
  return undefined;
};

export function actionItem(item: Item): { id: string; title: string; body: string; source: string } {
  const d = (item.data ?? {}) as Record<string, unknown>;
  let body = firstText(d, ["body_md", "body_markdown", "body", "content", "summary", "description"]) ?? "";
  if (body.length > MAX_ITEM_BODY) body = body.slice(0, MAX_ITEM_BODY) + TRUNCATED;
  return { id: item.id, title: firstText(d, ["title", "label", "headline", "subject"]) ?? "Untitled", body, source: item.serviceId };
}

/**
 * Reads a server-sent-event stream of chat-completion chunks and hands on each piece of text:
 * the first choice's delta content, else its message content. "[DONE]", empty data and chunks that
 * do not parse are skipped.
 */
export async function readCompletionStream(body: ReadableStream<Uint8Array>, onText: (text: string) => void): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  const handle = (chunk: string) => {
    const line = chunk.split(/\r?\n/).find((l) => l.startsWith("data:"));
    if (!line) return;
    const data = line.slice(5).trim();
    if (data === "" || data === "[DONE]") return;
    try {
      const parsed = JSON.parse(data) as { choices?: { delta?: { content?: unknown }; message?: { content?: unknown } }[] };
      const choice = parsed.choices?.[0];
      const piece = choice?.delta?.content ?? choice?.message?.content;
      if (typeof piece === "string" && piece !== "") onText(piece);
    } catch {
      // A chunk that does not parse is skipped.
    }
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true }).replace(/\r\n/g, "\n");
    let at: number;
    while ((at = buffer.indexOf("\n\n")) >= 0) {
      handle(buffer.slice(0, at));
      buffer = buffer.slice(at + 2);
    }
  }
  buffer += decoder.decode();
  if (buffer.trim() !== "") handle(buffer);
}

export interface ActionOptions {
  customPrompt?: string;
  provider?: string;
  fetchImpl?: typeof fetch;
}

export function runAgentAction(action: string, items: Item[], options: ActionOptions = {}): string {
  const prompt = options.customPrompt;
  const suffix = prompt ? ` · ${prompt.length > 50 ? `${prompt.slice(0, 50)}…` : prompt}` : "";
  const panelId = spawnSynthesisPanel(action, items, undefined, suffix);
  void stream(panelId, action, items, options);
  return panelId;
}

async function stream(panelId: string, action: string, items: Item[], options: ActionOptions): Promise<void> {
  const doFetch = options.fetchImpl ?? fetch;
  try {
    const headers = { "Content-Type": "application/json", ...(inShell() ? await gatewaySigHeaders() : {}) };
    const response = await doFetch(`${GATEWAY_URL}/v1/agent/action`, {
      method: "POST",
      headers,
      body: JSON.stringify({
        action,
        items: items.map(actionItem),
        provider: options.provider,
        custom_prompt: options.customPrompt,
        language: language(),
      }),
    });
    if (!response.ok || !response.body) {
      const text = await response.text().catch(() => "");
      updateSynthesis(panelId, { status: "error", error: text || response.statusText || `HTTP ${response.status}` });
      return;
    }
    await readCompletionStream(response.body, (piece) => appendSynthesisMarkdown(panelId, piece));
    updateSynthesis(panelId, { status: "done" });
  } catch (err) {
    updateSynthesis(panelId, { status: "error", error: describeError(err) });
  }
}

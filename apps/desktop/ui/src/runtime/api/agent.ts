// The agent's turns, its models, and the KIVO services it reaches.
import { language } from "../../i18n/language";
import { invoke } from "../ipc";
import { compact } from "./args";

export const CHAT_BROWSER_STEP_EVENT = "chat-browser:step";

/**
 * `context` (a tab's report) goes with a "chat" question; the core keeps it out of the turn history.
 * `demoMode` is the user's Demo Mode switch: left out, the core answers as if it were on.
 */
export function agentSendText(
  content: string,
  mode = "kivo",
  agentId = "default",
  language_?: string,
  context?: string,
  demoMode?: boolean,
) {
  const given = typeof language_ === "string" ? language_.trim() : "";
  return invoke(
    "agent_send_text",
    compact({ content, mode, agentId, language: given || language(), demoMode, context: context || undefined }),
  );
}
export const agentGetModels = () => invoke("agent_get_models");
export const agentSetModel = (model: string, agentId = "default") => invoke("agent_set_model", { model, agentId });
export function agentBrowserTurn(turn: { chatId: string; text: string; tabId?: string; model?: string }) {
  return invoke(
    "agent_browser_turn",
    compact({ chatId: turn.chatId, text: turn.text, tabId: turn.tabId || undefined, model: turn.model || undefined }),
  );
}
export const agentBrowserStop = (chatId: string) => invoke("agent_browser_stop", { chatId });
export const agentBrowserReset = (chatId: string) => invoke("agent_browser_reset", { chatId });
export const kivoListServices = () => invoke("kivo_list_services");
export const kivoRegisterDomain = (domain: string) => invoke("kivo_register_domain", { domain });

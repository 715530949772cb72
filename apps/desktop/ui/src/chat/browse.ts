// Browse/Test mode per chat: whether the chat may act in a browser tab, the turn it runs, the steps
// the core reports and the tab and sites it has worked on. The chat's id and its switch are kept for
// the session, so that a main page that comes back after its process ended goes on with the same chat
// as the user left it; nothing else here is saved.
import { batch, createSignal } from "solid-js";
import { createStore, produce, unwrap } from "solid-js/store";
import { panels } from "../panels/panels";
import type { PanelOf } from "../panels/types";
import { agentBrowserReset, agentBrowserStop, agentBrowserTurn } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { t } from "../i18n/translate";
import { readStored, STORAGE_KEYS, writeStored } from "../lib/storage";
import { addBrowserTurn, addMessage, getMessage, updateBrowserTurn, type BrowserStep } from "./messages";

export const ID_RULE = /^[A-Za-z0-9_-]{1,128}$/;
export const MAX_TURN_BYTES = 16000;

export interface ChatBrowseState {
  enabled: boolean;
  noticeAccepted: boolean;
  attachFocused: boolean;
  running: boolean;
  msgId: string | null;
  turnId: string | null;
  steps: BrowserStep[];
  tabId: string | null;
  origins: string[];
}

const defaults = (): ChatBrowseState => ({
  enabled: false,
  noticeAccepted: false,
  attachFocused: true,
  running: false,
  msgId: null,
  turnId: null,
  steps: [],
  tabId: null,
  origins: [],
});

export function newChatId(): string {
  const random = Math.random().toString(36).slice(2, 10) || "0";
  return `chat-${Date.now().toString(36)}-${random}`;
}

type KeptSwitch = Pick<ChatBrowseState, "enabled" | "noticeAccepted" | "attachFocused"> & { chatId: string };

// What this session kept, or nothing when there is none or it is not one of ours.
function keptSwitch(): KeptSwitch | undefined {
  let raw: unknown;
  try {
    raw = JSON.parse(readStored(STORAGE_KEYS.browseSwitch, "session") ?? "null");
  } catch {
    return undefined;
  }
  if (!raw || typeof raw !== "object") return undefined;
  const k = raw as Record<string, unknown>;
  if (typeof k.chatId !== "string" || !ID_RULE.test(k.chatId)) return undefined;
  if (typeof k.enabled !== "boolean" || typeof k.noticeAccepted !== "boolean" || typeof k.attachFocused !== "boolean") {
    return undefined;
  }
  return { chatId: k.chatId, enabled: k.enabled, noticeAccepted: k.noticeAccepted, attachFocused: k.attachFocused };
}

const kept = keptSwitch();
const [chatId, setChatId] = createSignal(kept?.chatId ?? newChatId());
const [noticeFor, setNoticeFor] = createSignal<string | null>(null);
const [chats, setChats] = createStore<Record<string, ChatBrowseState>>(
  kept
    ? { [kept.chatId]: { ...defaults(), enabled: kept.enabled, noticeAccepted: kept.noticeAccepted, attachFocused: kept.attachFocused } }
    : {},
);

function keepSwitch(): void {
  const id = chatId();
  const s = chatState(id);
  const k: KeptSwitch = { chatId: id, enabled: s.enabled, noticeAccepted: s.noticeAccepted, attachFocused: s.attachFocused };
  writeStored(STORAGE_KEYS.browseSwitch, JSON.stringify(k), "session");
}

export { chatId, noticeFor };

export function chatState(id = chatId()): ChatBrowseState {
  return chats[id] ?? defaults();
}

function patch(id: string, fn: (s: ChatBrowseState) => void): void {
  if (!chats[id]) setChats(id, defaults());
  setChats(id, produce(fn));
}

export const isEnabled = () => chatState().enabled;

export function showChat(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("orvane:show-chat"));
}

export function toggle(): void {
  const id = chatId();
  const s = chatState(id);
  if (s.enabled) {
    if (noticeFor() === id) setNoticeFor(null);
    patch(id, (c) => {
      c.enabled = false;
    });
    keepSwitch();
    return;
  }
  if (s.noticeAccepted) {
    patch(id, (c) => {
      c.enabled = true;
    });
    keepSwitch();
    showChat();
  } else setNoticeFor(id);
}

export function acceptNotice(): void {
  const id = noticeFor();
  if (!id) return;
  setNoticeFor(null);
  patch(id, (c) => {
    c.noticeAccepted = true;
    c.enabled = true;
  });
  keepSwitch();
  showChat();
}

export function cancelNotice(): void {
  setNoticeFor(null);
}

export function setAttachFocused(on: boolean): void {
  patch(chatId(), (c) => {
    c.attachFocused = on;
  });
  keepSwitch();
}

function originOf(url: string | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.origin : null;
  } catch {
    return null;
  }
}

/** The visible browser panel in front, if any. */
export function frontBrowserPanel(): PanelOf<"browser"> | undefined {
  return panels()
    .filter((p): p is PanelOf<"browser"> => p.kind === "browser" && !p.hidden && !p.minimized)
    .sort((a, b) => b.zIndex - a.zIndex)[0];
}

const KNOWN_CODES = new Set([
  "no_byok_key",
  "keychain_unavailable",
  "model_without_tools",
  "limit_reached",
  "stopped",
  "busy",
  "invalid_input",
  "llm_error",
  // The core narrows two of them: a provider it could not reach or that did not answer in time, and
  // a session where no keyring runs at all.
  "network",
  "no_keyring",
]);

/** The turn's error answer: its leading code, a colon and the detail. */
export function parseTurnError(error: unknown): { code: string; detail: string } {
  const textOf = describeError(error);
  const m = /^([a-z_]+):\s?([\s\S]*)$/.exec(textOf);
  const code = m && KNOWN_CODES.has(m[1]!) ? m[1]! : "unknown";
  const detail = m && KNOWN_CODES.has(m[1]!) ? m[2]! : textOf;
  // The keyring's own text for a session without one says nothing a user can act on; Settings' does.
  if (code === "no_keyring") return { code, detail: "" };
  return { code, detail };
}

export type ErrorAction = "open_keys" | "pick_model" | null;
/** The button a turn's failure offers. Saved keys that could not be read are not missing: typing one
 * again is no help, unlocking the keyring is, so they offer no "Add your key". */
export function errorAction(code: string | undefined): ErrorAction {
  if (code === "no_byok_key") return "open_keys";
  if (code === "model_without_tools" || code === "llm_error") return "pick_model";
  return null;
}

function finishSteps(steps: BrowserStep[]): void {
  for (const step of steps) {
    if (step.status === "running") {
      step.status = "error";
      step.errorCode = "not_run";
    }
  }
}

function failTurn(msgId: string, code: string, detail: string): void {
  updateBrowserTurn(msgId, (turn) => {
    turn.status = code === "stopped" ? "stopped" : "error";
    turn.errorCode = code;
    turn.errorDetail = detail;
    finishSteps(turn.steps);
  });
}

/** Sends one Browse/Test message for the current chat. */
export async function send(rawText: string): Promise<void> {
  const id = chatId();
  const text = rawText.trim();
  if (text === "") return;
  addMessage("user", text);
  const msgId = addBrowserTurn(id);
  const s = chatState(id);
  if (s.running) {
    failTurn(msgId, "busy", "");
    return;
  }
  if (new TextEncoder().encode(text).length > MAX_TURN_BYTES) {
    failTurn(msgId, "invalid_input", "The message is too long for browser mode (16,000 bytes at most).");
    return;
  }
  let attached: { tabId: string; url?: string } | null = null;
  const liveTab = s.tabId && panels().some((p) => p.id === s.tabId);
  if (s.attachFocused && !liveTab) {
    const front = frontBrowserPanel();
    if (front && ID_RULE.test(front.id)) attached = { tabId: front.id, url: front.browserUrl };
  }
  const tabId = attached?.tabId ?? (liveTab ? s.tabId! : undefined);
  patch(id, (c) => {
    c.running = true;
    c.msgId = msgId;
    c.turnId = null;
    c.steps = [];
    if (attached) c.tabId = attached.tabId;
  });
  try {
    const result = (await agentBrowserTurn({ chatId: id, text, tabId })) as Record<string, unknown> | null;
    const r = result ?? {};
    updateBrowserTurn(msgId, (turn, message) => {
      message.content = typeof r.message === "string" ? r.message : "";
      turn.status = "done";
      finishSteps(turn.steps);
      if (typeof r.toolCalls === "number") turn.toolCalls = r.toolCalls;
      if (typeof r.model === "string") turn.model = r.model;
    });
    patch(id, (c) => {
      if (typeof r.tabId === "string" && ID_RULE.test(r.tabId)) c.tabId = r.tabId;
      if (Array.isArray(r.origins)) c.origins = r.origins.filter((o): o is string => typeof o === "string");
    });
  } catch (err) {
    const { code, detail } = parseTurnError(err);
    failTurn(msgId, code, detail);
    if (attached && code !== "invalid_input" && code !== "busy") {
      const origin = originOf(attached.url);
      patch(id, (c) => {
        c.tabId = attached!.tabId;
        if (origin && !c.origins.includes(origin)) c.origins.push(origin);
      });
    }
  } finally {
    patch(id, (c) => {
      c.running = false;
      c.msgId = null;
      c.turnId = null;
    });
    updateBrowserTurn(msgId, (turn) => finishSteps(turn.steps));
  }
}

/** Applies one `chat-browser:step` event; anything malformed or stale is dropped. */
export function applyStep(payload: unknown): void {
  if (!payload || typeof payload !== "object") return;
  const p = payload as Record<string, unknown>;
  const chat = typeof p.chatId === "string" && ID_RULE.test(p.chatId) ? p.chatId : null;
  const turnId = typeof p.turnId === "string" && p.turnId !== "" ? p.turnId : null;
  const index = p.index;
  const status = p.status;
  if (!chat || !turnId || typeof index !== "number" || !Number.isFinite(index) || index < 1) return;
  if (status !== "running" && status !== "ok" && status !== "error") return;
  const s = chats[chat];
  if (!s || !s.running || !s.msgId) return;
  if (s.turnId !== null && s.turnId !== turnId) return;
  const incoming: BrowserStep = {
    index,
    tool: typeof p.tool === "string" ? p.tool : "",
    args: typeof p.args === "string" ? p.args : p.args === undefined ? "" : JSON.stringify(p.args),
    status,
    ...(typeof p.result === "string" ? { result: p.result } : {}),
    ...(typeof p.errorCode === "string" ? { errorCode: p.errorCode } : {}),
    ...(typeof p.tabId === "string" ? { tabId: p.tabId } : {}),
    ts: typeof p.ts === "number" && Number.isFinite(p.ts) ? p.ts : Date.now(),
  };
  const msgId = s.msgId;
  batch(() => {
    patch(chat, (c) => {
      c.turnId = turnId;
      const at = c.steps.findIndex((x) => x.index === index);
      if (at < 0) {
        c.steps.push(incoming);
        c.steps.sort((a, b) => a.index - b.index);
      } else {
        const old = c.steps[at]!;
        if (incoming.status === "running" && old.status !== "running") return;
        c.steps[at] = {
          ...old,
          ...incoming,
          tool: incoming.tool || old.tool,
          args: incoming.args || old.args,
        };
      }
      if (!c.tabId && incoming.tabId && ID_RULE.test(incoming.tabId)) c.tabId = incoming.tabId;
    });
    const steps = structuredClone(unwrap(chats[chat]!.steps));
    if (getMessage(msgId)) {
      updateBrowserTurn(msgId, (turn) => {
        turn.turnId = turnId;
        turn.steps = steps;
      });
    }
  });
}

export async function stop(id = chatId()): Promise<void> {
  try {
    await agentBrowserStop(id);
  } catch (err) {
    console.warn("[browser-agent] agent_browser_stop failed:", err);
  }
}

export function stopAllRunning(): void {
  for (const [id, s] of Object.entries(chats)) if (s.running) void stop(id);
}

/** Resets what the chat controls; refused while a turn runs. */
export async function reset(): Promise<void> {
  const id = chatId();
  if (chatState(id).running) throw new Error("busy: this chat is already working on a browser turn");
  await agentBrowserReset(id);
  patch(id, (c) => {
    c.tabId = null;
    c.origins = [];
    c.steps = [];
    c.turnId = null;
  });
  addMessage("assistant", t("browse.reset.done"), "notice");
}

export function newChat(): void {
  const old = chatId();
  setChatId(newChatId());
  keepSwitch();
  if (noticeFor() === old) setNoticeFor(null);
  const s = chats[old];
  if (!s) return;
  void (async () => {
    if (s.running) await stop(old);
    await agentBrowserReset(old).catch(() => undefined);
  })();
}

export function attachTabToChat(id: string, tabId: string, url: string): void {
  if (!ID_RULE.test(id) || !ID_RULE.test(tabId)) return;
  const origin = originOf(url);
  patch(id, (c) => {
    c.tabId = tabId;
    if (origin && !c.origins.includes(origin)) c.origins.push(origin);
  });
}

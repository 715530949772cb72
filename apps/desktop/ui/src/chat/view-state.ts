// Chat view state that the top bar, the input bar and the app root share.
import { createSignal } from "solid-js";
import * as browse from "./browse";
import { clearMessages } from "./messages";
import * as turn from "./turn";
import { readStored, STORAGE_KEYS } from "../lib/storage";

/** Whether the chat sidebar is hidden (the app root shows a chat button instead). */
export const [chatHidden, setChatHidden] = createSignal(false);

/** Clears the conversation and starts a new Browse/Test chat. */
export function clearChat(): void {
  clearMessages();
  turn.resetTurn();
  browse.newChat();
}

export const CHAT_WIDTH = { min: 260, max: 560, fallback: 320 };

/** Below this canvas width the chat column gives way, down to its minimum. */
export const CANVAS_KEEP = 700;

/** The width the column takes: the chosen one, less what the canvas needs to keep `CANVAS_KEEP`. */
export function shownChatWidth(chosen: number, rowWidth: number, besides: number): number {
  return Math.max(CHAT_WIDTH.min, Math.min(chosen, rowWidth - besides - CANVAS_KEEP));
}

/** The stored sidebar width; anything outside 260 to 560 gives the default. */
export function storedChatWidth(): number {
  const raw = readStored(STORAGE_KEYS.chatWidth);
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= CHAT_WIDTH.min && n <= CHAT_WIDTH.max ? n : CHAT_WIDTH.fallback;
}

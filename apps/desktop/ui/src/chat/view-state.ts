// Chat view state that the top bar, the input bar and the app root share.
import { createSignal } from "solid-js";
import * as browse from "./browse";
import { clearMessages } from "./messages";
import * as turn from "./turn";

/** Whether the chat sidebar is hidden (the app root shows a chat button instead). */
export const [chatHidden, setChatHidden] = createSignal(false);

/** Clears the conversation and starts a new Browse/Test chat. */
export function clearChat(): void {
  clearMessages();
  turn.resetTurn();
  browse.newChat();
}

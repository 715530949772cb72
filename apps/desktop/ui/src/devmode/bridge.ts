// Developer mode's events from the core: the store takes the status, clients, activity and shared
// tabs; a tab an agent asks to open becomes a browser panel here, joined to its chat when a chat owns it.
import { batch } from "solid-js";
import { attachTabToChat, ID_RULE } from "../chat/browse";
import { applyActivity, applyClientEvent, applyStatus, applyTabShared, isStreamingTab, markShared, refresh } from "../devmode-state/store";
import { spawnBrowserPanel } from "../panels/browser";
import { bringToFront, getPanel, showPanel } from "../panels/panels";
import * as tabs from "../panels/tabs";
import {
  DEVMCP_ACTIVITY_EVENT,
  DEVMCP_CLIENT_EVENT,
  DEVMCP_OPEN_TAB_REQUEST_EVENT,
  DEVMCP_STATUS_EVENT,
  DEVMCP_TAB_SHARED_EVENT,
} from "../runtime/api";
import { subscribeEvents } from "../runtime/ipc";

function httpUrl(text: unknown): string | undefined {
  if (typeof text !== "string") return undefined;
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? text : undefined;
  } catch {
    return undefined;
  }
}

/** Opens the browser panel an agent asked for; the tab's webview coming up completes the request. */
export function applyOpenTabRequest(payload: unknown): void {
  const p = (payload ?? {}) as Record<string, unknown>;
  const tabId = typeof p.tabId === "string" && ID_RULE.test(p.tabId) && !isStreamingTab(p.tabId) ? p.tabId : undefined;
  const url = httpUrl(p.url);
  if (!tabId || !url) {
    console.warn("[devmcp] ignored a malformed open-tab request:", payload);
    return;
  }
  let chatId: string | undefined;
  if (p.owner !== undefined) {
    const owner = p.owner as Record<string, unknown> | null;
    if (!owner || owner.kind !== "chat" || typeof owner.chatId !== "string") {
      console.warn("[devmcp] ignored an open-tab request with an unknown owner:", payload);
      return;
    }
    chatId = owner.chatId;
  }
  batch(() => {
    spawnBrowserPanel(url, tabId);
    if (getPanel(tabId)?.hidden) showPanel(tabId);
    if (chatId !== undefined) {
      bringToFront(tabId);
      attachTabToChat(chatId, tabId, url);
    } else {
      markShared(tabId, true);
    }
  });
  // A panel that is not on screen yet (covered, off the canvas, still flying in) gets its webview off
  // screen at once: the agent's open_tab waits for the tab, and the panel moves it into place when it
  // is laid out. One task later, so that a panel the first layout pass shows is mounted where it is.
  setTimeout(() => {
    const panel = getPanel(tabId);
    if (!panel || tabs.isOpen(tabId)) return;
    void tabs.mountHidden(tabId, url, { w: Math.max(320, panel.width - 12), h: Math.max(200, panel.height - 90) });
  }, 0);
}

/** Subscribes to the developer-mode events (inside the shell, once) and asks for the status. */
export function startDevmodeBridge(): () => void {
  let statusSeen = false;
  return subscribeEvents(
    [
      [DEVMCP_STATUS_EVENT, (p) => {
        statusSeen = true;
        applyStatus(p);
      }],
      [DEVMCP_CLIENT_EVENT, (p) => {
        applyClientEvent(p);
        void refresh();
      }],
      [DEVMCP_ACTIVITY_EVENT, applyActivity],
      [DEVMCP_TAB_SHARED_EVENT, applyTabShared],
      [DEVMCP_OPEN_TAB_REQUEST_EVENT, applyOpenTabRequest],
    ],
    (reason) => console.warn("[devmcp] Developer mode bridge unavailable:", reason),
    () => {
      if (!statusSeen) void refresh();
    },
  );
}

// Whether the Streaming menu is open; the top-bar button, Ctrl+J and the page event share it.
import { createSignal } from "solid-js";

export const [streamingMenuOpen, setStreamingMenuOpen] = createSignal(false);
export const toggleStreamingMenu = () => setStreamingMenuOpen(!streamingMenuOpen());

/** Ctrl+J (⌘J) without Shift or Alt. */
export const isMenuShortcut = (e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">) =>
  (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "j";

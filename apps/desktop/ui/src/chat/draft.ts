// The chat field's text that is not sent yet, one for the window's fields. It is kept for the session
// as it is typed: a main page that comes back after its process ended finds it where the user left it.
import { createSignal } from "solid-js";
import { readStored, removeStored, STORAGE_KEYS, writeStored } from "../lib/storage";

const [text, setText] = createSignal(readStored(STORAGE_KEYS.chatDraft, "session") ?? "");

export const draft = text;

export function setDraft(next: string | ((now: string) => string)): void {
  const value = typeof next === "function" ? next(text()) : next;
  setText(value);
  if (value === "") removeStored(STORAGE_KEYS.chatDraft, "session");
  else writeStored(STORAGE_KEYS.chatDraft, value, "session");
}

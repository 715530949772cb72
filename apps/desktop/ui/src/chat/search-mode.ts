// The chat's search mode, kept for the browser session only.
import { createSignal } from "solid-js";
import { readStored, removeStored, STORAGE_KEYS, writeStored } from "../lib/storage";

export type SearchMode = "kivo" | "web";

function stored(): SearchMode {
  return readStored(STORAGE_KEYS.searchMode, "session") === "web" ? "web" : "kivo";
}

// Earlier builds kept the mode in local storage.
removeStored(STORAGE_KEYS.searchMode, "local");
const [mode, setModeValue] = createSignal<SearchMode>(stored());

export const searchMode = mode;
export function setSearchMode(next: SearchMode): void {
  setModeValue(next);
  writeStored(STORAGE_KEYS.searchMode, next, "session");
}

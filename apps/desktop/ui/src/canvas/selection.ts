// The canvas selection (items the user picked for the agent to work on) and the drag format that
// carries selected text onto the chat or the input bar.
import { createSignal } from "solid-js";
import type { Item } from "../panels/types";

export interface SelectionEntry {
  itemId: string;
  panelId: string;
  item: Item;
}

const [entries, setEntries] = createSignal<readonly SelectionEntry[]>([]);
/** Whether the input bar's selection popover is open (panel views hide their action bars). */
export const [selectionPopoverOpen, setSelectionPopoverOpen] = createSignal(false);

export const selection = entries;
export const selectionCount = () => entries().length;
export const isSelected = (itemId: string) => entries().some((e) => e.itemId === itemId);

export function toggleSelection(item: Item, panelId: string): void {
  if (isSelected(item.id)) setEntries((list) => list.filter((e) => e.itemId !== item.id));
  else setEntries((list) => [...list, { itemId: item.id, panelId, item }]);
}

export function removeFromSelection(itemId: string): void {
  setEntries((list) => list.filter((e) => e.itemId !== itemId));
}

export function clearSelection(): void {
  setEntries([]);
}

export const SELECTION_TYPE = "application/x-orvane-selection";
export const MAX_DROPPED_TEXT = 11000;
export const TRUNCATION_MARK = "\n\n…(truncated)";

export interface DraggedText {
  text: string;
  panelId?: string;
  sourceTitle?: string;
  serviceId?: string;
}

/** Reads a drop: the selection type first, else plain text. Nothing under 3 characters. */
export function readDrop(data: { getData(type: string): string }): DraggedText | null {
  let dragged: DraggedText | null = null;
  try {
    const raw = data.getData(SELECTION_TYPE);
    if (raw) {
      const parsed = JSON.parse(raw) as Record<string, unknown>;
      if (parsed && parsed.kind === "text-selection" && typeof parsed.text === "string") {
        dragged = {
          text: parsed.text,
          ...(typeof parsed.panelId === "string" ? { panelId: parsed.panelId } : {}),
          ...(typeof parsed.sourceTitle === "string" ? { sourceTitle: parsed.sourceTitle } : {}),
          ...(typeof parsed.serviceId === "string" ? { serviceId: parsed.serviceId } : {}),
        };
      }
    }
  } catch {
    dragged = null;
  }
  if (!dragged) {
    const plain = data.getData("text/plain");
    if (plain) dragged = { text: plain };
  }
  if (!dragged) return null;
  let text = dragged.text.trim();
  if (text.length < 3) return null;
  if (text.length > MAX_DROPPED_TEXT) text = text.slice(0, MAX_DROPPED_TEXT) + TRUNCATION_MARK;
  return { ...dragged, text };
}

/** The canvas item a dropped text becomes. */
export function droppedItem(dragged: DraggedText, selectedTextTitle: string, now = Date.now()): Item {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  const title = dragged.sourceTitle?.trim();
  return {
    id: `drag-${now}-${random}`,
    serviceId: dragged.serviceId || "orvane",
    kivoType: "kivo:text_selection",
    data: { title: title || selectedTextTitle, body: dragged.text, summary: dragged.text.slice(0, 200) },
    receivedAt: now,
  };
}

export const acceptsDrag = (types: readonly string[]) => types.includes("text/plain") || types.includes(SELECTION_TYPE);

/** The title shown for an item: data title, label, headline, subject, else the fallback. */
export function itemTitle(item: Item, fallback: string): string {
  const d = (item.data ?? {}) as Record<string, unknown>;
  const named = [d.title, d.label, d.headline, d.subject].find((v) => typeof v === "string" && v !== "");
  return typeof named === "string" ? named : fallback;
}

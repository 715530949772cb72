// The quick-note capture's pending text, shared by the selection popover that fills it and the
// capture box that shows it.
import { createSignal } from "solid-js";

export interface PendingCapture {
  type: "note" | "todo";
  text: string;
  sourceTitle?: string;
}

export const [pendingCapture, setPendingCapture] = createSignal<PendingCapture | null>(null);

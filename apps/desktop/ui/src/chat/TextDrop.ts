// Dropping selected text on the chat or the input bar adds it to the canvas selection. Enter and
// leave are counted so that nested elements do not make the overlay flicker.
import { createSignal } from "solid-js";
import { t } from "../i18n/translate";
import { acceptsDrag, droppedItem, readDrop, toggleSelection } from "../canvas/selection";

export function createTextDrop() {
  const [depth, setDepth] = createSignal(0);
  const types = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])];
  return {
    over: () => depth() > 0,
    handlers: {
      onDragEnter(e: DragEvent) {
        if (!acceptsDrag(types(e))) return;
        e.preventDefault();
        setDepth((d) => d + 1);
      },
      onDragOver(e: DragEvent) {
        if (acceptsDrag(types(e))) e.preventDefault();
      },
      onDragLeave() {
        setDepth((d) => Math.max(0, d - 1));
      },
      onDrop(e: DragEvent) {
        setDepth(0);
        if (!e.dataTransfer) return;
        e.preventDefault();
        e.stopPropagation();
        const dragged = readDrop(e.dataTransfer);
        if (!dragged) return;
        toggleSelection(droppedItem(dragged, t("note.selected_text")), dragged.panelId ?? "");
        document.getSelection()?.removeAllRanges();
      },
    },
  };
}

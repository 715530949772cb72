// The engine's own context menu offers reload, inspect and the like, which make no sense in the
// app's pages; it stays only where editing or copying text needs it.

const NON_TEXT_INPUTS = new Set([
  "button",
  "checkbox",
  "color",
  "file",
  "hidden",
  "image",
  "radio",
  "range",
  "reset",
  "submit",
]);

function isEditable(el: Element): boolean {
  if (el.tagName === "TEXTAREA") return true;
  if (el.tagName === "INPUT") {
    const type = (el.getAttribute("type") ?? "text").toLowerCase();
    // A menu that offers to copy or send a password field's text is no help and a risk.
    return type !== "password" && !NON_TEXT_INPUTS.has(type);
  }
  const editable = el.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

function selectionCovers(doc: Document, target: Node): boolean {
  const selection = doc.getSelection();
  if (!selection || selection.isCollapsed || selection.toString().trim() === "") return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    if (selection.getRangeAt(i).intersectsNode(target)) return true;
  }
  return false;
}

type GuardedWindow = Window & { __orvaneContextMenuGuard?: () => void };

/** Installs once per window; a second call returns the first remover. */
export function installContextMenuGuard(win: Window = window): () => void {
  const w = win as GuardedWindow;
  if (w.__orvaneContextMenuGuard) return w.__orvaneContextMenuGuard;
  const onContextMenu = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const node = event.target as Node | null;
    const el = node && node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element | null);
    if (el && isEditable(el)) return;
    if (node && selectionCovers(w.document, node)) return;
    event.preventDefault();
  };
  w.addEventListener("contextmenu", onContextMenu);
  const remove = () => {
    w.removeEventListener("contextmenu", onContextMenu);
    if (w.__orvaneContextMenuGuard === remove) delete w.__orvaneContextMenuGuard;
  };
  w.__orvaneContextMenuGuard = remove;
  return remove;
}

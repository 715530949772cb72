// A small bar over text selected inside a panel: copy it, keep it as a note or to-do, or hand it
// to the agent as a selected item.
import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { toggleSelection } from "../canvas/selection";
import { t } from "../i18n/translate";
import { setPendingCapture } from "./capture";
import { addClipboard } from "./store";

interface Shown {
  x: number;
  y: number;
  text: string;
  sourceTitle: string;
  panelId: string;
}

export const MIN_SELECTION = 3;

function panelOf(node: Node | null): HTMLElement | null {
  const el = node && node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element | null);
  return (el?.closest?.(".orvane-panel") as HTMLElement | null) ?? null;
}

export function SelectionPopover() {
  const [shown, setShown] = createSignal<Shown | null>(null);
  const [copied, setCopied] = createSignal(false);
  const timers: ReturnType<typeof setTimeout>[] = [];
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  let bar: HTMLDivElement | undefined;

  const read = (at?: { x: number; y: number }): Shown | null => {
    const sel = document.getSelection();
    const text = sel?.toString().trim() ?? "";
    if (!sel || sel.isCollapsed || text.length < MIN_SELECTION) return null;
    const panel = panelOf(sel.anchorNode);
    if (!panel) return null;
    const rect = sel.getRangeAt(0).getBoundingClientRect();
    return {
      x: at?.x ?? rect.left + rect.width / 2,
      y: at?.y ?? rect.top,
      text,
      sourceTitle: (panel.getAttribute("aria-label") ?? "").slice(0, 80),
      panelId: panel.getAttribute("data-panel-id") ?? "",
    };
  };

  onMount(() => {
    const onUp = (e: MouseEvent) => {
      if (bar?.contains(e.target as Node)) return;
      setTimeout(() => setShown(read()), 0);
    };
    const onMenu = (e: MouseEvent) => {
      const found = read({ x: e.clientX, y: e.clientY });
      if (!found) return;
      e.preventDefault();
      setShown(found);
    };
    const onChange = () => {
      const sel = document.getSelection();
      clearTimeout(hideTimer);
      if (!sel || sel.isCollapsed) hideTimer = setTimeout(() => setShown(null), 200);
    };
    document.addEventListener("mouseup", onUp);
    document.addEventListener("contextmenu", onMenu);
    document.addEventListener("selectionchange", onChange);
    onCleanup(() => {
      document.removeEventListener("mouseup", onUp);
      document.removeEventListener("contextmenu", onMenu);
      document.removeEventListener("selectionchange", onChange);
      clearTimeout(hideTimer);
      timers.forEach(clearTimeout);
    });
  });

  const close = () => {
    setShown(null);
    setCopied(false);
  };

  return (
    <Show when={shown()}>
      {(s) => (
        <div ref={bar} class="orvane-selection-popover" role="toolbar" aria-label={t("selection.ask_ai")}
          style={{ left: `${s().x}px`, top: `${Math.max(8, s().y - 44)}px` }} onMouseDown={(e) => e.preventDefault()}>
          <button type="button" class="orvane-button is-small"
            onClick={() => {
              void navigator.clipboard?.writeText(s().text).catch(() => undefined);
              addClipboard(s().text, { sourceTitle: s().sourceTitle });
              setCopied(true);
              timers.push(setTimeout(() => setCopied(false), 1200), setTimeout(close, 800));
            }}>
            {copied() ? t("selection.copied") : t("selection.copy")}
          </button>
          <button type="button" class="orvane-button is-small"
            onClick={() => {
              setPendingCapture({ type: "note", text: s().text, sourceTitle: s().sourceTitle });
              close();
            }}>
            {t("selection.note")}
          </button>
          <button type="button" class="orvane-button is-small"
            onClick={() => {
              setPendingCapture({ type: "todo", text: s().text, sourceTitle: s().sourceTitle });
              close();
            }}>
            {t("selection.todo")}
          </button>
          <button type="button" class="orvane-button is-small"
            onClick={() => {
              const now = Date.now();
              toggleSelection(
                {
                  id: `sel-${now}`,
                  serviceId: "orvane",
                  kivoType: "kivo:text_selection",
                  data: { title: s().sourceTitle || t("note.selected_text"), body: s().text, summary: s().text.slice(0, 200) },
                  receivedAt: now,
                },
                s().panelId,
              );
              close();
            }}>
            {t("selection.ask_ai")}
          </button>
        </div>
      )}
    </Show>
  );
}

// The quick-note capture at the foot of the canvas: keep the selected text as a note or to-do,
// optionally after the agent shaped it.
import { createSignal, For, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { setWorkspaceOpen } from "../canvas/ui-state";
import { t, type TextKey } from "../i18n/translate";
import { runAgentAction } from "../synthesis/action";
import { pendingCapture, setPendingCapture, type PendingCapture } from "./capture";
import { addNote, addTodo } from "./store";

type QuickAction = { label: TextKey; prompt?: TextKey };

const NOTE_ACTIONS: QuickAction[] = [
  { label: "note.action.just_save" },
  { label: "note.action.format", prompt: "note.prompt.format" },
  { label: "note.action.summarize", prompt: "note.prompt.summarize" },
  { label: "note.action.reminder", prompt: "note.prompt.reminder_note" },
];
const TODO_ACTIONS: QuickAction[] = [
  { label: "note.action.just_save" },
  { label: "note.action.deadline", prompt: "note.prompt.deadline" },
  { label: "note.action.reminder", prompt: "note.prompt.reminder_todo" },
];

function store(capture: PendingCapture): void {
  const source = capture.sourceTitle ? { sourceTitle: capture.sourceTitle } : {};
  if (capture.type === "todo") addTodo(capture.text, source);
  else addNote(capture.text, source);
}

export function QuickNote() {
  const [instruction, setInstruction] = createSignal("");
  const [processing, setProcessing] = createSignal(false);
  const close = () => {
    setPendingCapture(null);
    setInstruction("");
    setProcessing(false);
  };
  const act = (capture: PendingCapture, prompt?: string, typed = false) => {
    store(capture);
    if (prompt === undefined) {
      setWorkspaceOpen(true);
      close();
      return;
    }
    setProcessing(true);
    const now = Date.now();
    try {
      runAgentAction(
        typed ? "ask" : "summarize",
        [
          {
            id: `${capture.type}-${now}`,
            serviceId: "orvane",
            kivoType: `kivo:${capture.type}`,
            data: { title: capture.sourceTitle || t("note.selected_text"), body: capture.text },
            receivedAt: now,
          },
        ],
        { customPrompt: prompt },
      );
    } catch (err) {
      console.warn("[note-assistant]", err);
    }
    close();
  };
  return (
    <Show when={pendingCapture()}>
      {(c) => (
        <div class="orvane-quick-note" data-native-occluder role="dialog" aria-label={c().type === "todo" ? t("note.title.todo") : t("note.title.note")}>
          <strong>{c().type === "todo" ? t("note.title.todo") : t("note.title.note")}</strong>
          <Show when={c().sourceTitle}>
            <span class="orvane-dim"> {t("note.from", { source: c().sourceTitle! })}</span>
          </Show>
          <p class="orvane-quick-note-text">{c().text.length > 200 ? `${c().text.slice(0, 200)}…` : c().text}</p>
          <Show when={!processing()} fallback={<p class="orvane-dim">{c().type === "todo" ? t("note.processing.todo") : t("note.processing.note")}</p>}>
            <div class="orvane-settings-line">
              <For each={c().type === "todo" ? TODO_ACTIONS : NOTE_ACTIONS}>
                {(a) => (
                  <button type="button" class="orvane-button is-small"
                    onClick={() => act(c(), a.prompt ? `${t(a.prompt)} ${t("note.prompt.plain_text_suffix")}` : undefined)}>
                    {t(a.label)}
                  </button>
                )}
              </For>
            </div>
            <input type="text" class="orvane-modal-input" value={instruction()}
              placeholder={c().type === "todo" ? t("note.placeholder.todo") : t("note.placeholder.note")}
              aria-label={c().type === "todo" ? t("note.placeholder.todo") : t("note.placeholder.note")}
              onInput={(e) => setInstruction(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") close();
                else if (e.key === "Enter" && instruction().trim() !== "") act(c(), instruction().trim(), true);
              }} />
            <button type="button" class="orvane-icon-button" aria-label={t("common.close")} onClick={close}><Icon name="close" size={16} /></button>
          </Show>
        </div>
      )}
    </Show>
  );
}

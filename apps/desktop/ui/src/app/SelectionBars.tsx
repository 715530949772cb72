// What the user can do with the selected canvas items: the bar at the foot of the canvas, the
// floating bar for two or more items, and the question dialog of "Ask".
import { createSignal, For, onMount, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { spawnNotePanel } from "../notes/panels";
import { setWorkspaceOpen } from "../canvas/ui-state";
import { clearSelection, selection, selectionCount, selectionPopoverOpen } from "../canvas/selection";
import { t, type TextKey } from "../i18n/translate";
import { addNote } from "../notes/store";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { runAgentAction } from "../synthesis/action";
import { researchNote } from "../synthesis/research-note";
import { Modal } from "../shared/Modal";

const ACTIONS: { action: string; label: TextKey; min?: number }[] = [
  { action: "summarize", label: "action.summarize" },
  { action: "compare", label: "action.compare", min: 2 },
  { action: "join", label: "action.join" },
  { action: "chart", label: "action.chart" },
  { action: "translate", label: "action.translate" },
  { action: "speech", label: "action.speech" },
];

const [running, setRunning] = createSignal<string | null>(null);
const [asking, setAsking] = createSignal(false);

function run(action: string, customPrompt?: string): void {
  const items = selection().map((e) => e.item);
  if (items.length === 0 || (action === "compare" && items.length < 2) || running()) return;
  setRunning(action);
  try {
    runAgentAction(action, items, customPrompt ? { customPrompt } : {});
  } finally {
    setRunning(null);
    clearSelection();
  }
}

export function createDoc(): void {
  const items = selection().map((e) => e.item);
  if (items.length === 0) return;
  const content = researchNote(items);
  const title = t("doc.note_title", { count: items.length });
  const id = addNote(content, { title, sourceTitle: t("doc.multi_source") });
  spawnNotePanel(id, title, content);
  clearSelection();
  setWorkspaceOpen(true);
}

function AskDialog() {
  const [question, setQuestion] = createSignal("");
  let field: HTMLInputElement | undefined;
  // autofocus is ignored for a field inserted after the page has focused something else.
  onMount(() => field?.focus());
  const submit = () => {
    const q = question().trim();
    setAsking(false);
    if (q) run("ask", q);
  };
  return (
    <Modal blocker="selection-ask" onDismiss={() => setAsking(false)} class="orvane-modal" data-native-occluder label={t("action.ask.prompt")}>
      <h3>{t("action.ask.prompt")}</h3>
      <input ref={field} class="orvane-modal-input" type="text" aria-label={t("action.ask.prompt")} value={question()}
        onInput={(e) => setQuestion(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") submit();
          else if (e.key === "Escape") setAsking(false);
        }} />
      <div class="orvane-modal-actions">
        <button type="button" class="orvane-button is-quiet" onClick={() => setAsking(false)}>{t("common.cancel")}</button>
        <button type="button" class="orvane-button" onClick={submit}>{t("action.ask")}</button>
      </div>
    </Modal>
  );
}

export function SelectionBars() {
  return (
    <Show when={selectionCount() > 0 && !selectionPopoverOpen()}>
      <div class="orvane-selection-bar" data-native-occluder role="toolbar" aria-label={t("input.selection.count", { count: selectionCount() })}>
        <span>{t("input.selection.count", { count: selectionCount() })}</span>
        <For each={ACTIONS}>
          {(a) => (
            <button type="button" class="orvane-button is-small" data-action={a.action}
              disabled={(a.min ?? 1) > selectionCount()} classList={{ "is-running": running() === a.action }}
              onClick={() => run(a.action)}>
              {t(a.label)}
            </button>
          )}
        </For>
        <button type="button" class="orvane-button is-small" data-action="ask" onClick={() => setAsking(true)}>{t("action.ask")}</button>
        <button type="button" class="orvane-button is-small" data-action="create_doc" onClick={createDoc}>{t("action.create_doc")}</button>
        <button type="button" class="orvane-icon-button" aria-label={t("input.selection.clear")} title={t("input.selection.clear")}
          onClick={() => clearSelection()}>
          <Icon name="close" size={16} />
        </button>
      </div>
      <Show when={selectionCount() >= 2}>
        <div class="orvane-floating-bar" data-native-occluder role="toolbar" aria-label={t("action.ask_agent")}>
          <button type="button" class="orvane-button is-small" onClick={() => run("join")}>{t("action.merge")}</button>
          <button type="button" class="orvane-button is-small" onClick={() => run("compare")}>{t("action.compare")}</button>
          <button type="button" class="orvane-button is-small" onClick={() => run("summarize")}>{t("action.summarize")}</button>
          <button type="button" class="orvane-button is-small"
            onClick={() => {
              sendPageEvent(PAGE_EVENTS.prefillInput, { text: `${t("synthesis.prefill", { ids: selection().map((e) => e.itemId).join(", ") })} ` });
              clearSelection();
            }}>
            {t("action.ask_agent")}
          </button>
          <button type="button" class="orvane-icon-button" aria-label={t("input.selection.clear")} onClick={() => clearSelection()}><Icon name="close" size={16} /></button>
        </div>
      </Show>
      <Show when={asking()}>
        <AskDialog />
      </Show>
    </Show>
  );
}

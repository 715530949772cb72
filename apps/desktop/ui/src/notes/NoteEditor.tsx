import { createSignal, For, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { closePanel } from "../panels/panels";
import type { Item, Panel } from "../panels/types";
import { spawnNotePanel } from "./panels";
import { SpeakButton } from "../speech/SpeakButton";
import { t } from "../i18n/translate";
import { language } from "../i18n/language";
import { GATEWAY_URL } from "../runtime/config";
import { describeError } from "../runtime/capability";
import { readCompletionStream } from "../synthesis/action";
import { addNote, getNote, notesOfType, removeNote, toggleDone, updateNote, type NoteType } from "./store";

/** Asks the gateway to work on a note; the answer streams into `onText`. Unsigned, as the note editor's calls are. */
export async function askAboutNote(
  note: { id: string; title: string; content: string },
  instruction: string,
  onText: (piece: string) => void,
  fetchImpl: typeof fetch = fetch,
): Promise<"ok" | "unreachable"> {
  const response = await fetchImpl(`${GATEWAY_URL}/v1/agent/action`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      action: "summarize",
      items: [{ id: note.id, title: note.title, body: note.content.slice(0, 11000) }],
      custom_prompt: instruction,
      language: language(),
    }),
  });
  if (!response.ok || !response.body) return "unreachable";
  await readCompletionStream(response.body, onText);
  return "ok";
}

let loadedExport: typeof import("./note-export") | undefined;

function AiBox(props: { noteId: string; content: () => string; title: () => string }) {
  const [instruction, setInstruction] = createSignal("");
  const [answer, setAnswer] = createSignal<string | null>(null);
  const [failure, setFailure] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  async function ask() {
    const text = instruction().trim();
    if (text === "" || busy()) return;
    setBusy(true);
    setFailure(null);
    setAnswer("");
    try {
      const outcome = await askAboutNote({ id: props.noteId, title: props.title(), content: props.content() }, text, (piece) =>
        setAnswer((a) => (a ?? "") + piece),
      );
      if (outcome === "unreachable") {
        setAnswer(null);
        setFailure(t("noteeditor.ai_unreachable"));
      }
    } catch (err) {
      setAnswer(null);
      setFailure(t("error.prefixed", { detail: describeError(err) }));
    } finally {
      setBusy(false);
    }
  }
  const replace = () => {
    const text = answer() ?? "";
    if (getNote(props.noteId)) updateNote(props.noteId, text);
    else addNote(text);
    setAnswer(null);
  };
  const append = () => {
    const text = answer() ?? "";
    if (getNote(props.noteId)) updateNote(props.noteId, `${props.content()}\n\n---\n\n${text}`, getNote(props.noteId)!.title);
    setAnswer(null);
  };
  return (
    <div class="orvane-note-ai">
      <input type="text" class="orvane-modal-input" placeholder={t("noteeditor.ai_placeholder")} aria-label={t("noteeditor.ai_placeholder")}
        value={instruction()} disabled={busy()} onInput={(e) => setInstruction(e.currentTarget.value)}
        onKeyDown={(e) => e.key === "Enter" && void ask()} />
      <Show when={failure()}>
        <p class="orvane-error-text">{failure()}</p>
      </Show>
      <Show when={answer() !== null}>
        <div class="orvane-note-answer" role="region" aria-label={t("noteeditor.ai_response")}>
          <div class="orvane-note-text">{answer()}</div>
          <Show when={!busy()}>
            <div class="orvane-settings-line">
              <button type="button" class="orvane-button is-small" onClick={replace}>{t("noteeditor.replace")}</button>
              <button type="button" class="orvane-button is-small" onClick={append}>{t("noteeditor.append")}</button>
              <button type="button" class="orvane-button is-small" onClick={() => void navigator.clipboard?.writeText(answer() ?? "").catch(() => undefined)}>
                {t("selection.copy")}
              </button>
              <button type="button" class="orvane-button is-small is-quiet" onClick={() => setAnswer(null)}>{t("panel.dismiss")}</button>
            </div>
          </Show>
        </div>
      </Show>
    </div>
  );
}

export function NoteEditorBody(props: { panel: Panel; items: Item[] }) {
  const noteId = () => props.panel.items[0]?.id ?? "";
  const entry = () => getNote(noteId());
  const fallback = () => String(((props.panel.items[0]?.data ?? {}) as Record<string, unknown>).body ?? "");
  const [editing, setEditing] = createSignal(false);
  const [draft, setDraft] = createSignal("");
  const save = () => {
    if (entry()) updateNote(noteId(), draft());
    setEditing(false);
  };
  const exportNote = (format: "pdf" | "docx") => {
    const title = entry()?.title || props.panel.title || t("common.untitled");
    const content = entry()?.content ?? fallback();
    // The PDF path must open its window inside the click, before any wait, or it counts as a popup.
    if (format === "pdf" && loadedExport) return loadedExport.exportPDF(title, content);
    import("./note-export")
      .then((mod) => {
        loadedExport = mod;
        return format === "pdf" ? mod.exportPDF(title, content) : mod.exportDOCX(title, content);
      })
      .catch((err) => console.warn("[notes] export failed:", err));
  };
  return (
    <div class="orvane-note-editor">
      <div class="orvane-note-head">
        <span class="orvane-tag">{entry()?.type === "todo" ? t("noteeditor.badge.todo") : t("noteeditor.badge.note")}</span>
        <Show when={entry()?.sourceTitle}>
          <span class="orvane-dim">{t("note.from", { source: entry()!.sourceTitle! })}</span>
        </Show>
        <Show when={entry()?.type === "todo"}>
          <button type="button" class="orvane-button is-small" onClick={() => toggleDone(noteId())}>
            {entry()?.done ? t("noteeditor.done") : t("noteeditor.mark_done")}
          </button>
        </Show>
        <Show when={editing()} fallback={
          <button type="button" class="orvane-button is-small" onClick={() => { setDraft(entry()?.content ?? fallback()); setEditing(true); }}>
            {t("noteeditor.edit")}
          </button>
        }>
          <button type="button" class="orvane-button is-small" onClick={save}>{t("noteeditor.save")}</button>
        </Show>
        <SpeakButton text={() => entry()?.content ?? fallback()} />
        <button type="button" class="orvane-button is-small" title={t("noteeditor.export_pdf_tip")} onClick={() => exportNote("pdf")}>
          {t("noteeditor.export_pdf")}
        </button>
        <button type="button" class="orvane-button is-small" title={t("noteeditor.export_docx_tip")} onClick={() => exportNote("docx")}>
          {t("noteeditor.export_docx")}
        </button>
        <button type="button" class="orvane-button is-small is-quiet" onClick={() => { removeNote(noteId()); closePanel(props.panel.id); }}>
          {t("common.delete")}
        </button>
      </div>
      <Show when={editing()} fallback={<div class="orvane-note-text">{entry()?.content ?? fallback()}</div>}>
        <textarea value={draft()} aria-label={t("noteeditor.edit")} onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") setEditing(false);
            else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) save();
          }} />
      </Show>
      <AiBox noteId={noteId()} content={() => entry()?.content ?? fallback()} title={() => entry()?.title ?? props.panel.title} />
    </div>
  );
}

function NoteList(props: { type: NoteType; title: string; hint: string }) {
  const [open, setOpen] = createSignal(true);
  const list = () => notesOfType(props.type);
  return (
    <section class="orvane-ws-group orvane-ws-notes" data-note-type={props.type}>
      <button type="button" class="orvane-ws-group-title" aria-expanded={open()} onClick={() => setOpen(!open())}>
        {props.title} <span class="orvane-ws-count">{list().length}</span>
      </button>
      <Show when={open()}>
        <Show when={list().length > 0} fallback={<p class="orvane-workspace-empty orvane-ws-hint">{props.hint}</p>}>
          <ul>
            <For each={list()}>
              {(n) => (
                <li class="orvane-ws-row">
                  <Show when={n.type === "todo"}>
                    <input type="checkbox" checked={n.done === true} aria-label={t("noteeditor.mark_done")} onChange={() => toggleDone(n.id)} />
                  </Show>
                  <button type="button" class="orvane-ws-title" classList={{ "is-done": n.done === true }}
                    onClick={() => (n.type === "clipboard" ? void navigator.clipboard?.writeText(n.content) : spawnNotePanel(n.id, n.title, n.content))}>
                    {n.title || n.content.slice(0, 60)}
                  </button>
                  <button type="button" class="orvane-icon-button" aria-label={t("common.delete")} onClick={() => removeNote(n.id)}>
                    <Icon name="close" size={14} />
                  </button>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>
    </section>
  );
}

export function NotesSection() {
  return (
    <>
      <NoteList type="note" title={t("workspace.notes")} hint={t("workspace.hint.note")} />
      <NoteList type="todo" title={t("workspace.todos")} hint={t("workspace.hint.todo")} />
      <NoteList type="clipboard" title={t("workspace.clipboard")} hint={t("workspace.hint.clipboard")} />
    </>
  );
}

import { createSignal, For, Show } from "solid-js";
import { closePanel, spawnNotePanel, type Item, type Panel } from "../canvas/store";
import { t } from "../i18n/translate";
import { getNote, notesOfType, removeNote, toggleDone, updateNote, type NoteType } from "./store";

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
    </div>
  );
}

function NoteList(props: { type: NoteType; title: string; hint: string }) {
  const [open, setOpen] = createSignal(true);
  const list = () => notesOfType(props.type);
  return (
    <section class="orvane-ws-notes" data-note-type={props.type}>
      <button type="button" class="orvane-ws-group" aria-expanded={open()} onClick={() => setOpen(!open())}>
        {props.title} <span class="orvane-dim">{list().length}</span>
      </button>
      <Show when={open()}>
        <Show when={list().length > 0} fallback={<p class="orvane-dim">{props.hint}</p>}>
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
                    ×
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

// Notes, to-dos and clipboard entries of this window, newest first; saved by the app root.
import { createStore, produce, unwrap } from "solid-js/store";

export type NoteType = "note" | "todo" | "clipboard";

export interface NoteEntry {
  id: string;
  type: NoteType;
  content: string;
  title: string;
  done?: boolean;
  sourceTitle?: string;
  sourceId?: string;
  createdAt: number;
}

export const CLIPBOARD_LIMIT = 50;
const [state, setState] = createStore<{ items: NoteEntry[] }>({ items: [] });

export const notes = () => state.items;
export const notesOfType = (type: NoteType) => state.items.filter((n) => n.type === type);
export const getNote = (id: string) => state.items.find((n) => n.id === id);

const titleOf = (content: string, title?: string) => (title && title.trim() !== "" ? title : content.slice(0, 60));
const newId = (type: NoteType) => `${type}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;

function add(type: NoteType, content: string, source: { title?: string; sourceTitle?: string; sourceId?: string } = {}): string {
  const entry: NoteEntry = {
    id: newId(type),
    type,
    content,
    title: titleOf(content, source.title),
    ...(type === "todo" ? { done: false } : {}),
    ...(source.sourceTitle ? { sourceTitle: source.sourceTitle } : {}),
    ...(source.sourceId ? { sourceId: source.sourceId } : {}),
    createdAt: Date.now(),
  };
  setState("items", (list) => [entry, ...list]);
  return entry.id;
}

export const addNote = (content: string, source?: { title?: string; sourceTitle?: string; sourceId?: string }) => add("note", content, source);
export const addTodo = (content: string, source?: { sourceTitle?: string; sourceId?: string }) => add("todo", content, source);

/** The same content is kept once; the clipboard keeps the 50 newest. */
export function addClipboard(content: string, source?: { sourceTitle?: string }): string | null {
  if (state.items.some((n) => n.type === "clipboard" && n.content === content)) return null;
  const id = add("clipboard", content, source);
  const clips = state.items.filter((n) => n.type === "clipboard");
  if (clips.length > CLIPBOARD_LIMIT) {
    const drop = new Set(clips.slice(CLIPBOARD_LIMIT).map((n) => n.id));
    setState("items", (list) => list.filter((n) => !drop.has(n.id)));
  }
  return id;
}

export function updateNote(id: string, content: string, title?: string): void {
  setState("items", (n) => n.id === id, produce((n) => {
    n.content = content;
    n.title = titleOf(content, title);
  }));
}

export function toggleDone(id: string): void {
  setState("items", (n) => n.id === id, produce((n) => {
    n.done = !n.done;
  }));
}

export function removeNote(id: string): void {
  setState("items", (list) => list.filter((n) => n.id !== id));
}

export function clearNotes(): void {
  setState("items", []);
}

export function snapshotNotes(): NoteEntry[] {
  return structuredClone(unwrap(state.items));
}

export function restoreNotes(list: unknown): void {
  const restored: NoteEntry[] = [];
  for (const raw of Array.isArray(list) ? list : []) {
    const n = raw as Partial<NoteEntry> | null;
    if (!n || typeof n.id !== "string" || typeof n.content !== "string") continue;
    if (n.type !== "note" && n.type !== "todo" && n.type !== "clipboard") continue;
    restored.push({
      id: n.id,
      type: n.type,
      content: n.content,
      title: typeof n.title === "string" ? n.title : n.content.slice(0, 60),
      ...(n.type === "todo" ? { done: n.done === true } : {}),
      ...(typeof n.sourceTitle === "string" ? { sourceTitle: n.sourceTitle } : {}),
      ...(typeof n.sourceId === "string" ? { sourceId: n.sourceId } : {}),
      createdAt: typeof n.createdAt === "number" ? n.createdAt : 0,
    });
  }
  setState("items", restored);
}

// The note editor's panel: one per note, brought back when the note is opened again.
import { clipTitle } from "../lib/text";
import { addPanel, canvasEnvironment, findPlace, getPanel, panelSize, showPanel } from "../panels/panels";

export function spawnNotePanel(noteId: string, title: string, body: string): string {
  const id = `panel-note-${noteId}`;
  if (getPanel(id)) {
    showPanel(id);
    return id;
  }
  const { preferred, minimum } = panelSize("note-editor");
  const box = findPlace(preferred, minimum);
  const now = canvasEnvironment().now();
  return addPanel({
    id,
    serviceId: "orvane",
    title: clipTitle(title, 42, 45),
    items: [{ id: noteId, serviceId: "orvane", kivoType: "note", data: { id: noteId, title, body }, receivedAt: now }],
    kind: "note-editor",
    ...box,
  });
}

// The note editor's panel kind and the notes' section of the workspace sidebar.
import { registerPanelKind, registerWorkspaceSection } from "../canvas/ui-state";
import { NoteEditorBody, NotesSection } from "./NoteEditor";

registerPanelKind("note-editor", { body: NoteEditorBody });
registerWorkspaceSection(NotesSection);

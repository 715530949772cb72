// The shell's file and folder dialogs, replaceable (tests answer without a dialog).
import { dialogOpen, dialogSave } from "../ipc";

/** The system settings page that grants full disk access (a Safari import needs it). */
export const FULL_DISK_ACCESS_SETTINGS_URL =
  "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

export type FolderPicker = (title: string) => Promise<string | null>;
export interface BookmarkFilePickers {
  pickImport: (title: string) => Promise<string | null>;
  pickExport: (title: string, defaultPath: string) => Promise<string | null>;
}

const HTML_FILTER = [{ name: "HTML", extensions: ["html", "htm"] }];
// Safari's list (Bookmarks.plist) is imported from a file as well.
const IMPORT_FILTER = [{ name: "HTML", extensions: ["html", "htm", "plist"] }];

function onePath(result: unknown): string | null {
  if (typeof result === "string") return result;
  if (Array.isArray(result) && typeof result[0] === "string") return result[0];
  return null;
}

const defaultFolderPicker: FolderPicker = async (title) =>
  onePath(await dialogOpen({ directory: true, multiple: false, title }));

const defaultBookmarkPickers: BookmarkFilePickers = {
  pickImport: async (title) => onePath(await dialogOpen({ multiple: false, title, filters: IMPORT_FILTER })),
  pickExport: async (title, defaultPath) => onePath(await dialogSave({ title, defaultPath, filters: HTML_FILTER })),
};

let folderPicker = defaultFolderPicker;
let bookmarkPickers = defaultBookmarkPickers;

export function setFolderPicker(picker?: FolderPicker): void {
  folderPicker = picker ?? defaultFolderPicker;
}
export function pickFolder(title: string): Promise<string | null> {
  return folderPicker(title);
}
export function setBookmarkFilePickers(pickers?: BookmarkFilePickers): void {
  bookmarkPickers = pickers ?? defaultBookmarkPickers;
}
export function pickBookmarksHtmlToImport(title: string): Promise<string | null> {
  return bookmarkPickers.pickImport(title);
}
export function pickBookmarksHtmlToExport(title: string, defaultPath: string): Promise<string | null> {
  return bookmarkPickers.pickExport(title, defaultPath);
}

export async function openFullDiskAccessSettings(): Promise<void> {
  const { openUrl } = await import("../opener");
  await openUrl(FULL_DISK_ACCESS_SETTINGS_URL);
}

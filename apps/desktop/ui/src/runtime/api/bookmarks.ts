// The bookmark store, its imports and its export.
import { invoke } from "../ipc";
import { compact } from "./args";

export const BOOKMARKS_CHANGED_EVENT = "bookmarks:changed";

/** The two fixed root folders of the bookmark store. */
export const BOOKMARKS_BAR_ID = "00000000-0000-4000-8000-000000000001";
export const OTHER_BOOKMARKS_ID = "00000000-0000-4000-8000-000000000002";

export const bookmarksTree = () => invoke("bookmarks_tree");
export const bookmarksList = (sinceUpdatedAt?: number) => invoke("bookmarks_list", compact({ sinceUpdatedAt }));
export const bookmarksSearch = (query: string, limit?: number) => invoke("bookmarks_search", compact({ query, limit }));
export const bookmarksIsBookmarked = (url: string) => invoke("bookmarks_is_bookmarked", { url });
export const bookmarksByUrl = (url: string) => invoke("bookmarks_by_url", { url });
export const bookmarksAdd = (input: unknown) => invoke("bookmarks_add", { input });
export const bookmarksUpdate = (id: string, patch: unknown) => invoke("bookmarks_update", { id, patch });
export const bookmarksMove = (id: string, parentId: string, index?: number) =>
  invoke("bookmarks_move", compact({ id, parentId, index }));
export const bookmarksDelete = (id: string) => invoke("bookmarks_delete", { id });
export const bookmarksImportSources = () => invoke("bookmarks_import_sources");
export const bookmarksImportSource = (source: string) => invoke("bookmarks_import", { source });
export const bookmarksImportHtml = (htmlPath: string) => invoke("bookmarks_import", { htmlPath });
export const bookmarksExportHtml = (path: string) => invoke("bookmarks_export_html", { path });

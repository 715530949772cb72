// Quick bookmarking of a browser panel's page (its star and Ctrl+D): an address already bookmarked
// opens the popover to edit it; otherwise it is added to the bookmarks bar and the popover says so.
import { createSignal } from "solid-js";
import { getPanelOf } from "../panels/panels";
import { t } from "../i18n/translate";
import * as api from "../runtime/api";
import * as tabs from "../panels/tabs";
import { cacheBookmarked, toBookmarkError, type BookmarkError, type BookmarkNode } from "./state";

export interface StarPopover {
  panelId: string;
  url: string;
  mode: "added" | "edit";
  bookmark: BookmarkNode;
}

const [popover, setPopover] = createSignal<StarPopover | null>(null);
export const starPopover = popover;
export const closeStarPopover = () => setPopover(null);

const [starErrors, setStarErrors] = createSignal<ReadonlyMap<string, BookmarkError>>(new Map());
export const starError = (panelId: string) => starErrors().get(panelId);
function setStarError(panelId: string, error: BookmarkError | null) {
  setStarErrors((m) => {
    const next = new Map(m);
    if (error) next.set(panelId, error);
    else next.delete(panelId);
    return next;
  });
}

export function isBookmarkable(url: string): boolean {
  try {
    return ["http:", "https:", "file:", "ftp:"].includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** The page a browser panel shows now. */
export function panelAddress(panelId: string): string {
  return tabs.currentUrl(panelId) ?? getPanelOf(panelId, "browser")?.browserUrl ?? "";
}

/** Presses the star of a browser panel: closes its open popover, else bookmarks or opens the edit. */
export async function toggleQuickBookmark(panelId: string): Promise<void> {
  if (popover()?.panelId === panelId) {
    setPopover(null);
    return;
  }
  const url = panelAddress(panelId);
  if (!isBookmarkable(url)) return;
  setStarError(panelId, null);
  try {
    const found = (await api.bookmarksByUrl(url)) as BookmarkNode[] | null;
    const existing = Array.isArray(found) ? found[0] : undefined;
    if (existing) {
      cacheBookmarked(url, true);
      setPopover({ panelId, url, mode: "edit", bookmark: existing });
      return;
    }
    const title = tabs.getPanel(panelId)?.title;
    const added = (await api.bookmarksAdd({
      kind: "bookmark",
      title: title && title !== tabs.NEW_TAB_TITLE && title !== t("browser.new_tab") ? title : url,
      url,
      parentId: api.BOOKMARKS_BAR_ID,
    })) as BookmarkNode;
    cacheBookmarked(url, true);
    setPopover({ panelId, url, mode: "added", bookmark: added });
  } catch (err) {
    setStarError(panelId, toBookmarkError(err));
    throw err;
  }
}

/** Saves the popover's name and folder when they changed, then closes it. */
export async function saveStarPopover(name: string, parentId: string): Promise<BookmarkError | null> {
  const open = popover();
  if (!open) return null;
  try {
    const trimmed = name.trim();
    if (trimmed !== "" && trimmed !== open.bookmark.title) await api.bookmarksUpdate(open.bookmark.id, { title: trimmed });
    if (parentId && parentId !== open.bookmark.parentId) await api.bookmarksMove(open.bookmark.id, parentId);
    setPopover(null);
    return null;
  } catch (err) {
    return toBookmarkError(err);
  }
}

export async function removeStarBookmark(): Promise<BookmarkError | null> {
  const open = popover();
  if (!open) return null;
  try {
    await api.bookmarksDelete(open.bookmark.id);
    cacheBookmarked(open.url, false);
    setPopover(null);
    return null;
  } catch (err) {
    return toBookmarkError(err);
  }
}

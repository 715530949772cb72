// The bookmarks overlay of the main window: the tree with search, new folders, rename, move and
// delete, and the import and export dialog. Opened from its launcher button.
import { createMemo, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { spawnBrowserPanel } from "../panels/browser";
import { t } from "../i18n/translate";
import { focusMenuItem, handleMenuKey } from "../runtime/menu-keys";
import * as api from "../runtime/api";
import { Icon } from "../icons/icons";
import "./bookmarks.css";
import {
  bookmarkRoots,
  changed,
  countBookmarks,
  startBookmarks,
  toBookmarkError,
  treeError,
  treeLoaded,
  type BookmarkError,
  type BookmarkNode,
  type ImportReport,
  type ImportSource,
} from "./state";
import { blockSurfacesWhileMounted } from "../overlays/overlay-blockers";
import { Modal } from "../shared/Modal";

const SEARCH_DELAY_MS = 150;

export function errorText(e: BookmarkError): string {
  return t(`bookmarks.error.${e.code}`, { message: e.message });
}

export function rootTitle(node: BookmarkNode): string {
  if (node.id === api.BOOKMARKS_BAR_ID) return t("bookmarks.root.bar");
  if (node.id === api.OTHER_BOOKMARKS_ID) return t("bookmarks.root.other");
  return node.title;
}

/** A popup menu of the bookmarks view: focused on its first item, keyboard-navigable, closed by a press outside. */
function BmMenu(props: { class: string; label?: string; opener?: () => HTMLElement | undefined; onClose: () => void; children: JSX.Element }) {
  let menu!: HTMLDivElement;
  const close = (returnFocus: boolean) => {
    props.onClose();
    if (returnFocus) props.opener?.()?.focus();
  };
  onMount(() => {
    focusMenuItem(menu, 0);
    const outside = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!menu.contains(target) && !props.opener?.()?.contains(target)) close(false);
    };
    document.addEventListener("pointerdown", outside, true);
    onCleanup(() => document.removeEventListener("pointerdown", outside, true));
  });
  return (
    <div ref={menu} class={props.class} role="menu" aria-label={props.label} onKeyDown={(e) => handleMenuKey(e, menu, close)}>
      {props.children}
    </div>
  );
}

function isRoot(node: BookmarkNode): boolean {
  return node.id === api.BOOKMARKS_BAR_ID || node.id === api.OTHER_BOOKMARKS_ID;
}

function hostOf(url: string | null): string {
  if (!url) return "";
  try {
    return new URL(url).host.replace(/^www\./, "");
  } catch {
    return url;
  }
}

const byPosition = (a: BookmarkNode, b: BookmarkNode) => a.position - b.position || (a.id < b.id ? -1 : 1);

/** Every folder in tree order with its depth, leaving out `skip` and everything under it. */
function folderList(roots: BookmarkNode[], skip?: BookmarkNode): { node: BookmarkNode; depth: number }[] {
  const out: { node: BookmarkNode; depth: number }[] = [];
  const pending: { node: BookmarkNode; depth: number }[] = [...roots].reverse().map((node) => ({ node, depth: 0 }));
  while (pending.length) {
    const item = pending.pop()!;
    if (item.node.kind !== "folder" || item.node.id === skip?.id) continue;
    out.push(item);
    const children = [...item.node.children].sort(byPosition).reverse();
    for (const child of children) pending.push({ node: child, depth: item.depth + 1 });
  }
  return out;
}

function todayName(): string {
  const d = new Date();
  const two = (n: number) => String(n).padStart(2, "0");
  return `orvane-bookmarks-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}.html`;
}

const [overlayOpen, setOverlayOpen] = createSignal(false);

/** Opens the bookmarks manager (the settings' General tab offers it too). */
export function openBookmarksOverlay(): void {
  setOverlayOpen(true);
}

/** The workspace sidebar's bookmarks section: the count, and the way into the overlay. */
export function BookmarksSection() {
  return (
    <section class="orvane-bm-section">
      <button type="button" class="orvane-bm-section-open" onClick={() => setOverlayOpen(!overlayOpen())} aria-expanded={overlayOpen()}>
        <span class="orvane-icon-text"><Icon name="star" size={14} filled />{t("bookmarks.title", { n: countBookmarks(bookmarkRoots()) })}</span>
      </button>
    </section>
  );
}

/** Mounted once by the app root: loads the tree at start and shows the overlay while it is open. */
export function BookmarksRoot() {
  onMount(() => onCleanup(startBookmarks()));
  return (
    <Show when={overlayOpen()}>
      <BookmarksOverlay onClose={() => setOverlayOpen(false)} />
    </Show>
  );
}

export function BookmarksOverlay(props: { onClose: () => void }) {
  blockSurfacesWhileMounted("bookmarks");
  const [error, setError] = createSignal<BookmarkError | null>(null);
  const [query, setQuery] = createSignal("");
  const [results, setResults] = createSignal<BookmarkNode[] | null>(null);
  const [collapsed, setCollapsed] = createSignal<Set<string>>(new Set());
  const [menuFor, setMenuFor] = createSignal<string | null>(null);
  const [renaming, setRenaming] = createSignal<string | null>(null);
  const [moving, setMoving] = createSignal<BookmarkNode | null>(null);
  const [confirming, setConfirming] = createSignal<BookmarkNode | null>(null);
  const [newFolder, setNewFolder] = createSignal(false);
  const [dialog, setDialog] = createSignal(false);
  const total = createMemo(() => countBookmarks(bookmarkRoots()));
  const empty = createMemo(() => treeLoaded() && bookmarkRoots().every((r) => r.children.length === 0));

  let timer: ReturnType<typeof setTimeout> | undefined;
  let searchSeq = 0;
  onCleanup(() => clearTimeout(timer));

  // Escape closes the overlay wherever the focus is, as it does the app's other overlays; a question
  // asked inside it goes first, and a field, menu or dialog of its own that takes Escape stops it there.
  onMount(() => {
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || dialog()) return;
      e.preventDefault();
      if (confirming()) setConfirming(null);
      else props.onClose();
    };
    window.addEventListener("keydown", onEscape);
    onCleanup(() => window.removeEventListener("keydown", onEscape));
  });
  function onSearch(value: string) {
    setQuery(value);
    clearTimeout(timer);
    const q = value.trim();
    if (!q) {
      searchSeq++;
      setResults(null);
      return;
    }
    timer = setTimeout(async () => {
      const seq = ++searchSeq;
      try {
        const found = (await api.bookmarksSearch(q)) as BookmarkNode[];
        if (seq === searchSeq) setResults(found.filter((b) => b.kind === "bookmark"));
      } catch (err) {
        if (seq === searchSeq) setError(toBookmarkError(err));
      }
    }, SEARCH_DELAY_MS);
  }

  async function run(action: () => Promise<unknown>) {
    setMenuFor(null);
    try {
      await action();
      setError(null);
    } catch (err) {
      setError(toBookmarkError(err));
    } finally {
      changed();
    }
  }

  const openBookmark = (node: BookmarkNode) => {
    setMenuFor(null);
    if (node.url) spawnBrowserPanel(node.url);
  };

  function remove(node: BookmarkNode) {
    if (node.kind === "folder" && countBookmarks(node.children) > 0) {
      setMenuFor(null);
      setConfirming(node);
      return;
    }
    void run(() => api.bookmarksDelete(node.id));
  }

  function toggle(id: string) {
    const next = new Set(collapsed());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setCollapsed(next);
  }

  function Row(p: { node: BookmarkNode; depth: number }): JSX.Element {
    const node = p.node;
    let more: HTMLButtonElement | undefined;
    const indent = { "padding-left": `${8 + p.depth * 14}px` };
    return (
      <div class="orvane-bm-item" data-bookmark-id={node.id}>
        <div class="orvane-bm-row" style={indent}>
          <Show
            when={node.kind === "folder"}
            fallback={
              <button type="button" class="orvane-bm-link" title={node.url ?? ""} onClick={() => openBookmark(node)}>
                <Show when={node.faviconUrl} fallback={<span class="orvane-bm-icon orvane-bm-dot"><Icon name="dot" size={16} /></span>}>
                  <img class="orvane-bm-icon" src={node.faviconUrl!} alt="" />
                </Show>
                <Show when={renaming() !== node.id} fallback={<RenameField node={node} />}>
                  <span class="orvane-bm-title">{node.title || node.url}</span>
                </Show>
              </button>
            }
          >
            <button type="button" class="orvane-bm-folder" onClick={() => toggle(node.id)} aria-expanded={!collapsed().has(node.id)}>
              <span class="orvane-bm-caret"><Icon name={collapsed().has(node.id) ? "chevronRight" : "chevronDown"} size={14} /></span>
              <Show when={renaming() !== node.id} fallback={<RenameField node={node} />}>
                <span class="orvane-bm-title">{isRoot(node) ? rootTitle(node) : node.title}</span>
              </Show>
              <span class="orvane-bm-count">{countBookmarks(node.children)}</span>
            </button>
          </Show>
          <Show when={!isRoot(node)}>
            <button
              ref={more}
              type="button"
              class="orvane-bm-more"
              aria-haspopup="menu"
              aria-expanded={menuFor() === node.id}
              aria-label={t("bookmarks.row_actions", { title: node.title })}
              onClick={() => setMenuFor(menuFor() === node.id ? null : node.id)}
            >
              <Icon name="more" size={16} />
            </button>
          </Show>
        </div>
        <Show when={menuFor() === node.id}>
          <BmMenu class="orvane-bm-menu" label={t("bookmarks.row_actions", { title: node.title })} opener={() => more}
            onClose={() => setMenuFor((id) => (id === node.id ? null : id))}>
            <Show when={node.kind === "bookmark"}>
              <button type="button" role="menuitem" onClick={() => openBookmark(node)}>
                {t("bookmarks.action.open")}
              </button>
            </Show>
            <button type="button" role="menuitem" onClick={() => (setMenuFor(null), setRenaming(node.id))}>
              {t("bookmarks.action.rename")}
            </button>
            <button type="button" role="menuitem" onClick={() => (setMenuFor(null), setMoving(node))}>
              {t("bookmarks.action.move")}
            </button>
            <button type="button" role="menuitem" onClick={() => remove(node)}>
              {t("bookmarks.action.delete")}
            </button>
          </BmMenu>
        </Show>
        <Show when={node.kind === "folder" && !collapsed().has(node.id)}>
          <Show when={node.children.length > 0} fallback={<div class="orvane-bm-dim" style={{ "padding-left": `${22 + p.depth * 14}px` }}>{t("bookmarks.folder_empty")}</div>}>
            <For each={[...node.children].sort(byPosition)}>{(child) => <Row node={child} depth={p.depth + 1} />}</For>
          </Show>
        </Show>
      </div>
    );
  }

  function RenameField(p: { node: BookmarkNode }) {
    let done = false;
    const finish = (value: string | null) => {
      if (done) return;
      done = true;
      setRenaming(null);
      const title = value?.trim();
      if (title && title !== p.node.title) void run(() => api.bookmarksUpdate(p.node.id, { title }));
    };
    return (
      <input
        class="orvane-bm-input"
        value={p.node.title}
        ref={(el) => queueMicrotask(() => (el.focus(), el.select()))}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Enter") finish(e.currentTarget.value);
          if (e.key === "Escape") {
            e.preventDefault();
            finish(null);
          }
        }}
        onBlur={(e) => finish(e.currentTarget.value)}
      />
    );
  }

  function NewFolderField() {
    let done = false;
    const finish = (value: string | null) => {
      if (done) return;
      done = true;
      setNewFolder(false);
      const title = value?.trim();
      if (title) void run(() => api.bookmarksAdd({ kind: "folder", title, parentId: api.BOOKMARKS_BAR_ID }));
    };
    return (
      <input
        class="orvane-bm-input orvane-bm-new-folder"
        value={t("bookmarks.new_folder_default")}
        ref={(el) => queueMicrotask(() => (el.focus(), el.select()))}
        onKeyDown={(e) => {
          if (e.key === "Enter") finish(e.currentTarget.value);
          if (e.key === "Escape") {
            e.preventDefault();
            finish(null);
          }
        }}
        onBlur={(e) => finish(e.currentTarget.value)}
      />
    );
  }

  return (
    <div class="orvane-bm-overlay" role="dialog" aria-label={t("bookmarks.open")}>
      <header class="orvane-bm-header">
        <h2>{t("bookmarks.title", { n: total() })}</h2>
        <div class="orvane-bm-actions" aria-label={t("bookmarks.section_actions")}>
          <button type="button" onClick={() => setNewFolder(true)}>
            {t("bookmarks.action.new_folder")}
          </button>
          <button type="button" class="orvane-bm-open-dialog" onClick={() => setDialog(true)}>
            {t("bookmarks.action.import_export")}
          </button>
          <button type="button" aria-label={t("common.close")} onClick={() => props.onClose()}>
            <Icon name="close" size={14} />
          </button>
        </div>
      </header>
      <Show when={error()}>
        <div class="orvane-bm-error" role="alert">
          {errorText(error()!)}
          <button type="button" aria-label={t("common.close")} onClick={() => setError(null)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      </Show>
      <Show when={newFolder()}>
        <NewFolderField />
      </Show>
      <Show when={confirming()}>
        <div class="orvane-bm-confirm">
          <p>{t("bookmarks.delete_folder_question", { title: confirming()!.title, n: countBookmarks(confirming()!.children) })}</p>
          <button type="button" class="orvane-bm-danger" onClick={() => { const node = confirming()!; setConfirming(null); void run(() => api.bookmarksDelete(node.id)); }}>
            {t("bookmarks.action.delete_confirm")}
          </button>
          <button type="button" onClick={() => setConfirming(null)}>
            {t("common.cancel")}
          </button>
        </div>
      </Show>
      <Show when={moving()}>
        <BmMenu class="orvane-bm-move" label={t("bookmarks.move_heading")} onClose={() => setMoving(null)}>
          <button type="button" role="menuitem" class="orvane-icon-text" onClick={() => setMoving(null)}>
            <Icon name="back" size={13} />
            {t("common.back")}
          </button>
          <h3>{t("bookmarks.move_heading")}</h3>
          <For each={folderList(bookmarkRoots(), moving()!)}>
            {(item) => (
              <button
                type="button"
                role="menuitem"
                class="orvane-bm-move-target"
                style={{ "padding-left": `${8 + item.depth * 14}px` }}
                disabled={item.node.id === moving()!.parentId}
                onClick={() => { const node = moving()!; setMoving(null); void run(() => api.bookmarksMove(node.id, item.node.id)); }}
              >
                {isRoot(item.node) ? rootTitle(item.node) : item.node.title}
              </button>
            )}
          </For>
        </BmMenu>
      </Show>
      <Show
        when={!(treeError() && bookmarkRoots().length === 0)}
        fallback={<div class="orvane-bm-error">{errorText(treeError()!)}</div>}
      >
        <Show
          when={!empty()}
          fallback={
            <div class="orvane-bm-empty">
              <p>{t("bookmarks.empty.hint")}</p>
              <button type="button" onClick={() => setDialog(true)}>
                {t("bookmarks.empty.import")}
              </button>
            </div>
          }
        >
          <input
            class="orvane-bm-search"
            type="search"
            placeholder={t("bookmarks.search")}
            aria-label={t("bookmarks.search")}
            value={query()}
            onInput={(e) => onSearch(e.currentTarget.value)}
            onKeyDown={(e) => {
              // Escape clears a query first; on an empty field it closes the overlay.
              if (e.key === "Escape" && e.currentTarget.value !== "") {
                e.preventDefault();
                onSearch("");
              }
            }}
          />
          <div class="orvane-bm-list">
            <Show
              when={results() === null}
              fallback={
                <Show when={results()!.length > 0} fallback={<div class="orvane-bm-dim">{t("bookmarks.search_none")}</div>}>
                  <For each={results()!}>
                    {(b) => (
                      <button type="button" class="orvane-bm-result" onClick={() => openBookmark(b)}>
                        <span class="orvane-bm-title">{b.title || b.url}</span>
                        <span class="orvane-bm-host">{hostOf(b.url)}</span>
                      </button>
                    )}
                  </For>
                </Show>
              }
            >
              <For each={bookmarkRoots()}>{(root) => <Row node={root} depth={0} />}</For>
            </Show>
          </div>
        </Show>
      </Show>
      <Show when={dialog()}>
        <ImportExportDialog onClose={() => setDialog(false)} />
      </Show>
    </div>
  );
}

function ImportExportDialog(props: { onClose: () => void }) {
  const [sources, setSources] = createSignal<ImportSource[] | null>(null);
  const [loadError, setLoadError] = createSignal<BookmarkError | null>(null);
  const [busy, setBusy] = createSignal<string | null>(null);
  const [status, setStatus] = createSignal<{ ok: boolean; text: string } | null>(null);
  const [lastCode, setLastCode] = createSignal<string | null>(null);
  let box: HTMLDivElement | undefined;
  const previous = document.activeElement as HTMLElement | null;
  onCleanup(() => previous?.focus?.());

  async function loadSources() {
    setSources(null);
    setLoadError(null);
    try {
      const list = (await api.bookmarksImportSources()) as ImportSource[];
      list.sort((a, b) => Number(b.available) - Number(a.available) || a.label.localeCompare(b.label));
      setSources(list);
    } catch (err) {
      setLoadError(toBookmarkError(err));
      setSources([]);
    }
  }
  onMount(() => {
    void loadSources();
    box?.querySelector<HTMLElement>("button")?.focus();
  });

  function report(r: ImportReport, source: string): string {
    const parts = [r.added > 0 ? t("bookmarks.report.added", { n: r.added, source }) : t("bookmarks.report.nothing_new", { source })];
    if (r.skippedDuplicates > 0) parts.push(t("bookmarks.report.duplicates", { n: r.skippedDuplicates }));
    if (r.skippedUnsupported > 0) parts.push(t("bookmarks.report.unsupported", { n: r.skippedUnsupported }));
    return parts.join(" ");
  }

  async function importWith(key: string, label: string, call: () => Promise<unknown>) {
    setBusy(key);
    setStatus(null);
    try {
      const r = (await call()) as ImportReport;
      setStatus({ ok: true, text: report(r, label) });
      setLastCode(null);
    } catch (err) {
      const e = toBookmarkError(err);
      setStatus({ ok: false, text: errorText(e) });
      setLastCode(e.code);
      void loadSources();
    } finally {
      setBusy(null);
      changed();
    }
  }

  async function importFile() {
    const path = await api.pickBookmarksHtmlToImport(t("bookmarks.import.html_pick_title"));
    if (!path) return;
    const name = path.split(/[\\/]/).pop() ?? path;
    await importWith("file", name, () => api.bookmarksImportHtml(path));
  }

  async function exportFile() {
    const path = await api.pickBookmarksHtmlToExport(t("bookmarks.export.pick_title"), todayName());
    if (!path) return;
    setBusy("export");
    try {
      const n = (await api.bookmarksExportHtml(path)) as number;
      setStatus({ ok: true, text: t("bookmarks.export.done", { n }) });
    } catch (err) {
      setStatus({ ok: false, text: errorText(toBookmarkError(err)) });
    } finally {
      setBusy(null);
    }
  }

  const needsAccess = () =>
    lastCode() === "needs_full_disk_access" || (sources() ?? []).some((s) => s.reason === "needs_full_disk_access");

  // Tab and Shift+Tab stay inside the dialog.
  function trap(e: KeyboardEvent) {
    if (e.key !== "Tab" || !box) return;
    const items = [...box.querySelectorAll<HTMLElement>("button:not([disabled]), input")];
    if (!items.length) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  }

  return (
    // Escape stops at this dialog: the overlay underneath closes on it too.
    <Modal blocker="bookmarks-dialog" backdrop="orvane-bm-backdrop" onDismiss={() => props.onClose()} escape="inside" class="orvane-bm-dialog"
      aria-modal="true" label={t("bookmarks.dialog.title")} ref={box} onKeyDown={trap}>
      <header>
        <h2>{t("bookmarks.dialog.title")}</h2>
        <button type="button" aria-label={t("common.close")} onClick={() => props.onClose()}>
          <Icon name="close" size={14} />
        </button>
      </header>
      <p class="orvane-bm-dim">{t("bookmarks.dialog.local_note")}</p>
      <Show when={status()}>
        <p class={status()!.ok ? "orvane-bm-status-ok" : "orvane-bm-status-error"} role="status">
          {status()!.text}
        </p>
      </Show>
      <section>
        <h3>{t("bookmarks.import.from_browser")}</h3>
        <Show when={sources() !== null} fallback={<p class="orvane-bm-dim">{t("bookmarks.import.detecting")}</p>}>
          <Show when={loadError()}>
            <p class="orvane-bm-status-error">{errorText(loadError()!)}</p>
          </Show>
          <Show when={sources()!.length > 0 || loadError()} fallback={<p class="orvane-bm-dim">{t("bookmarks.import.none_found")}</p>}>
            <For each={sources()!}>
              {(s) => (
                <div class="orvane-bm-source" data-source-id={s.id}>
                  <span class="orvane-bm-title">{s.label}</span>
                  <span class="orvane-bm-dim">
                    {s.available
                      ? s.countEstimate !== null
                        ? t("bookmarks.import.count", { n: s.countEstimate })
                        : t("bookmarks.import.count_unknown")
                      : t(`bookmarks.import.reason.${s.reason ?? "unreadable"}`)}
                  </span>
                  <Show when={s.available}>
                    <button type="button" disabled={busy() !== null} onClick={() => importWith(s.id, s.label, () => api.bookmarksImportSource(s.id))}>
                      {busy() === s.id ? t("bookmarks.import.importing") : t("bookmarks.import.button")}
                    </button>
                  </Show>
                </div>
              )}
            </For>
          </Show>
        </Show>
        <Show when={needsAccess()}>
          <div class="orvane-bm-fda">
            <p>{t("bookmarks.fda.explain")}</p>
            <p class="orvane-bm-dim">{t("bookmarks.fda.manual_path")}</p>
            <button type="button" onClick={() => loadSources()}>
              {t("bookmarks.fda.check_again")}
            </button>
            <p class="orvane-bm-dim">{t("bookmarks.fda.or_html")}</p>
          </div>
        </Show>
      </section>
      <section>
        <h3>{t("bookmarks.import.from_html")}</h3>
        <p class="orvane-bm-dim">{t("bookmarks.howto.safari")}</p>
        <p class="orvane-bm-dim">{t("bookmarks.howto.chrome")}</p>
        <p class="orvane-bm-dim">{t("bookmarks.howto.firefox")}</p>
        <button type="button" class="orvane-bm-import-file" disabled={busy() !== null} onClick={() => importFile()}>
          {busy() === "file" ? t("bookmarks.import.importing") : t("bookmarks.import.html_button")}
        </button>
      </section>
      <section>
        <h3>{t("bookmarks.export.title")}</h3>
        <p class="orvane-bm-dim">{t("bookmarks.export.explain")}</p>
        <button type="button" class="orvane-bm-export" disabled={busy() !== null} onClick={() => exportFile()}>
          {t("bookmarks.export.button")}
        </button>
      </section>
    </Modal>
  );
}

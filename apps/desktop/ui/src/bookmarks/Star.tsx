// The bookmark star of a browser panel's toolbar and the popover it opens.
import { createEffect, createResource, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { Portal } from "solid-js/web";
import { t } from "../i18n/translate";
import { isMac } from "../runtime/capability";
import { errorText, rootTitle } from "./Bookmarks";
import { closeStarPopover, isBookmarkable, panelAddress, removeStarBookmark, saveStarPopover, starError, starPopover, toggleQuickBookmark } from "./quick";
import { bookmarkCacheVersion, bookmarkRoots, isBookmarked, type BookmarkError, type BookmarkNode } from "./state";
import { Icon } from "../icons/icons";
import { placeAnchored } from "../lib/placement";

const shortcut = () => (isMac() ? "⌘D" : "Ctrl+D");

function folders(nodes: BookmarkNode[], depth = 0): { id: string; label: string }[] {
  return nodes.flatMap((n) =>
    n.kind === "folder"
      ? [{ id: n.id, label: `${"\u00a0\u00a0".repeat(depth)}${depth === 0 ? rootTitle(n) : n.title}` }, ...folders(n.children, depth + 1)]
      : [],
  );
}

// The popover lives in the document body, placed under the star and kept inside the window: a
// narrow panel would cut it at its own edge.
function Popover(props: { panelId: string; anchor: HTMLElement }) {
  const open = () => starPopover()!;
  const [name, setName] = createSignal(open().bookmark.title);
  const [folder, setFolder] = createSignal(open().bookmark.parentId ?? "");
  const [error, setError] = createSignal<BookmarkError | null>(null);
  const [pos, setPos] = createSignal({ x: 0, y: 0 });
  let box!: HTMLDivElement;
  let field!: HTMLInputElement;
  const save = async () => setError(await saveStarPopover(name(), folder()));
  const place = () => {
    if (!props.anchor.isConnected) return;
    const a = props.anchor.getBoundingClientRect();
    const spot = placeAnchored({ width: box.offsetWidth, height: box.offsetHeight }, { x: a.x, y: a.y, width: a.width, height: a.height },
      { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight });
    setPos({ x: Math.round(spot.x), y: Math.round(spot.y) });
  };
  onMount(() => {
    place();
    // Its height changes with an error line; a window resize moves the panels on the next frame.
    const resized = new ResizeObserver(place);
    resized.observe(box);
    const later = () => requestAnimationFrame(place);
    window.addEventListener("resize", later);
    onCleanup(() => {
      resized.disconnect();
      window.removeEventListener("resize", later);
    });
    field.focus();
    field.select();
    // A press anywhere else saves and closes.
    const outside = (e: PointerEvent) => {
      if (!box.contains(e.target as Node) && !(e.target as Element).closest?.(".orvane-bm-star")) void save();
    };
    document.addEventListener("pointerdown", outside, true);
    onCleanup(() => document.removeEventListener("pointerdown", outside, true));
  });
  // Another page in the tab closes it.
  createEffect(on(() => panelAddress(props.panelId), (url) => url !== open().url && closeStarPopover(), { defer: true }));
  return (
    <Portal>
      <div ref={box} class="orvane-bm-popover" role="dialog" data-native-occluder aria-label={open().mode === "added" ? t("bookmarks.popover.added") : t("bookmarks.popover.edit")}
        style={{ left: `${pos().x}px`, top: `${pos().y}px` }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            closeStarPopover();
          } else if (e.key === "Enter") {
            e.preventDefault();
            void save();
          }
        }}>
        <h4>{open().mode === "added" ? t("bookmarks.popover.added") : t("bookmarks.popover.edit")}</h4>
        <label>{t("bookmarks.popover.name")}<input ref={field} value={name()} onInput={(e) => setName(e.currentTarget.value)} /></label>
        <label>{t("bookmarks.popover.folder")}
          <select value={folder()} onChange={(e) => setFolder(e.currentTarget.value)}>
            <For each={folders(bookmarkRoots())}>{(f) => <option value={f.id}>{f.label}</option>}</For>
          </select>
        </label>
        <Show when={error()}>{(e) => <p class="orvane-bm-error" role="alert">{errorText(e())}</p>}</Show>
        <div class="orvane-bm-popover-actions">
          <button type="button" class="orvane-button" onClick={async () => setError(await removeStarBookmark())}>{t("bookmarks.action.remove")}</button>
          <button type="button" class="orvane-button is-primary" onClick={() => void save()}>{t("bookmarks.action.done")}</button>
        </div>
      </div>
    </Portal>
  );
}

export function BookmarkStar(props: { panelId: string }) {
  const url = () => panelAddress(props.panelId);
  const [lit] = createResource(
    () => [url(), bookmarkCacheVersion()] as const,
    ([address]) => (isBookmarkable(address) ? isBookmarked(address) : Promise.resolve(false)),
  );
  const tip = () => {
    const e = starError(props.panelId);
    if (e) return errorText(e);
    return t(lit() ? "bookmarks.star.edit" : "bookmarks.star.add", { shortcut: shortcut() });
  };
  let star!: HTMLButtonElement;
  return (
    <span class="orvane-bm-star-wrap">
      <button ref={star} type="button" class="orvane-icon-button orvane-bm-star" classList={{ "is-lit": lit() === true }}
        aria-pressed={lit() === true} aria-label={tip()} title={tip()} disabled={!isBookmarkable(url())}
        onClick={() => toggleQuickBookmark(props.panelId).catch(() => undefined)}>
        <Icon name="star" size={15} filled={lit()} />
      </button>
      <Show when={starPopover()?.panelId === props.panelId}><Popover panelId={props.panelId} anchor={star} /></Show>
    </span>
  );
}

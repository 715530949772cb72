// The Error Inbox popover of a browser panel: the grouped errors, with family filters, "Copy all for
// AI" and Clear. Its badge (ErrorBadge.tsx) opens it.
import { createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { isInReach } from "../devmode-state/store";
import { t } from "../i18n/translate";
import { placeAnchored } from "../lib/placement";
import { askAi } from "./Drawer";
import * as inbox from "./inbox";
import { waitsForKeyring } from "./keyring-wait";
import "./devtools.css";
import { IssueCard } from "./IssueCard";
import { inFilter, ISSUE_FILTERS, type IssueFilter } from "./issues";
import { askIssues, copyIssues } from "./reports";

const popoverHeight = () => Math.min(560, Math.max(240, Math.round(window.innerHeight * 0.7)));
const POPOVER_WIDTH = 420;

export function ErrorPopover(props: { tabId: string; anchor: () => HTMLElement | undefined }) {
  const [filter, setFilter] = createSignal<IssueFilter>("all");
  const [toast, setToast] = createSignal<string | null>(null);
  const [pos, setPos] = createSignal({ x: 8, y: 8 });
  const groups = () => inbox.groupsOf(props.tabId);
  const shown = createMemo(() => groups().filter((g) => inFilter(g, filter())));
  const agents = () => isInReach(props.tabId);
  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  const place = () => {
    const el = props.anchor();
    if (!el?.isConnected) return;
    const anchor = el.getBoundingClientRect();
    const frame = el.closest(".orvane-browser")?.getBoundingClientRect();
    const spot = placeAnchored({ width: POPOVER_WIDTH, height: popoverHeight() },
      { x: anchor.x, y: anchor.y, width: anchor.width, height: anchor.height },
      { width: window.innerWidth, height: window.innerHeight }, [],
      frame ? { x: frame.x, y: frame.y, width: frame.width, height: frame.height } : undefined);
    setPos({ x: spot.x, y: spot.y });
  };
  const onKey = (e: KeyboardEvent) => e.key === "Escape" && inbox.closePopover();
  onMount(() => {
    place();
    window.addEventListener("resize", place);
    window.addEventListener("keydown", onKey);
  });
  onCleanup(() => {
    clearTimeout(toastTimer);
    window.removeEventListener("resize", place);
    window.removeEventListener("keydown", onKey);
  });
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setToast(t("devtools.copied"));
    } catch (err) {
      setToast(t("devtools.copy_failed", { error: String((err as Error)?.message ?? err) }));
    }
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => setToast(null), 2400);
  };
  return (
    <div class="orvane-error-popover" role="dialog" aria-label={t("errors.title")} data-errors-for={props.tabId}
      style={{ left: `${pos().x}px`, top: `${pos().y}px`, width: `${POPOVER_WIDTH}px`, height: `${popoverHeight()}px` }}>
      <header>
        <strong>{t("errors.title")}</strong>
        <button type="button" disabled={shown().length === 0} onClick={() => void copy(copyIssues(shown(), props.tabId, agents()))}>{t("errors.copy_all")}</button>
        <button type="button" onClick={() => void inbox.clearErrors(props.tabId)}>{t("errors.clear")}</button>
        <button type="button" onClick={() => inbox.closePopover()}>{t("errors.close")}</button>
      </header>
      <div class="orvane-devtools-filters">
        <For each={ISSUE_FILTERS}>
          {(f) => (
            <button type="button" aria-pressed={filter() === f} data-filter={f} onClick={() => setFilter(f)}>
              {t(`errors.filter.${f}`)} {groups().filter((g) => inFilter(g, f)).length}
            </button>
          )}
        </For>
      </div>
      <Show when={shown().length > 0} fallback={<p class="orvane-devtools-empty">{t(waitsForKeyring(props.tabId) ? "devtools.keyring_wait" : "errors.empty")}</p>}>
        <ul class="orvane-devtools-issues">
          <For each={shown()}>
            {(issue) => (
              <IssueCard issue={issue} onCopy={() => void copy(copyIssues([issue], props.tabId, agents()))}
                onAsk={() => askAi(askIssues([issue], props.tabId, agents()))} />
            )}
          </For>
        </ul>
      </Show>
      <Show when={toast()}>{(text) => <div class="orvane-devtools-toast" role="status">{text()}</div>}</Show>
    </div>
  );
}

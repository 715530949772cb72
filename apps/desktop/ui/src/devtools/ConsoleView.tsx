// The drawer's console: level and text filters, repeated messages folded, rows grouped by
// navigation, the last 500 shown, following the end unless the user scrolled up.
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { t } from "../i18n/translate";
import type { DrawerContext } from "./context";
import { pathOf } from "./format";
import { groupByNavigation, navsFrom } from "./grouping";
import { foldConsole } from "./issues";
import { navText } from "./NetworkView";
import { consoleReport } from "./reports";
import * as store from "./store";

const LEVELS = ["all", "error", "warn", "info", "log", "debug"] as const;
export const MAX_CONSOLE_ROWS = 500;
const FOLLOW_SLACK_PX = 24;
const FLASH_MS = 1600;

const isLong = (text: string) => text.length > 240 || text.split("\n").length > 3;

export function ConsoleView(props: { ctx: DrawerContext; flash?: { seq: number } }) {
  const id = props.ctx.tabId;
  const [level, setLevel] = createSignal<(typeof LEVELS)[number]>("all");
  const [filter, setFilter] = createSignal("");
  const [opened, setOpened] = createSignal<ReadonlySet<number>>(new Set());
  const [flashed, setFlashed] = createSignal<number | undefined>();
  const entries = () => store.tabActivity(id).entries;
  const count = (l: (typeof LEVELS)[number]) => (l === "all" ? entries().length : entries().filter((e) => e.level === l).length);
  const folded = createMemo(() => {
    const text = filter().toLowerCase();
    return foldConsole(entries().filter((e) => (level() === "all" || e.level === level()) &&
      (!text || `${e.text} ${e.source?.url ?? ""}`.toLowerCase().includes(text))));
  });
  const kept = createMemo(() => folded().slice(-MAX_CONSOLE_ROWS));
  const rows = createMemo(() => groupByNavigation(kept(), navsFrom(kept(), store.tabActivity(id).navs)));

  let root: HTMLDivElement | undefined;
  let follow = true;
  // The drawer's body is what scrolls.
  const scroller = () => root?.closest(".orvane-devtools-body") ?? undefined;
  const onScroll = (e: Event) => {
    const el = e.currentTarget as HTMLElement;
    follow = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
  };
  onMount(() => {
    const el = scroller();
    el?.addEventListener("scroll", onScroll);
    onCleanup(() => el?.removeEventListener("scroll", onScroll));
  });
  createEffect(on(rows, () => {
    queueMicrotask(() => {
      const el = scroller();
      if (follow && el) el.scrollTop = el.scrollHeight;
    });
  }));
  createEffect(on(() => props.flash, (flash) => {
    if (!flash) return;
    const seq = flash.seq;
    setLevel("all");
    setFilter("");
    setFlashed(seq);
    queueMicrotask(() => root?.querySelector(`[data-seq="${seq}"]`)?.scrollIntoView?.({ block: "center" }));
    setTimeout(() => setFlashed((s) => (s === seq ? undefined : s)), FLASH_MS);
  }));

  return (
    <div class="orvane-devtools-console" ref={root}>
      <div class="orvane-devtools-filters">
        <For each={LEVELS}>
          {(l) => (
            <button type="button" aria-pressed={level() === l} data-level={l} onClick={() => setLevel(l)}>
              {t(`devtools.console.level.${l}`)} {count(l)}
            </button>
          )}
        </For>
        <input aria-label={t("devtools.console.filter")} placeholder={t("devtools.console.filter")} value={filter()}
          onInput={(e) => setFilter(e.currentTarget.value)} />
        <button type="button" onClick={() => void store.clearActivity(id, "console")}>{t("devtools.clear")}</button>
      </div>
      <Show when={folded().length > MAX_CONSOLE_ROWS}>
        <p class="orvane-devtools-muted">{t("devtools.console.showing", { n: MAX_CONSOLE_ROWS, total: folded().length })}</p>
      </Show>
      <Show when={kept().length > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.console.empty")}</p>}>
        <ol class="orvane-devtools-lines">
          <For each={rows()}>
            {(row) => row.type !== "item"
              ? <li class="orvane-devtools-navrow" data-nav-row={row.type}>
                {row.type === "nav" ? navText(row.nav) : t("devtools.nav.gap", { n: row.count })}
              </li>
              : (() => {
                const e = row.item;
                const clamped = () => isLong(e.text) && !opened().has(e.seq);
                return (
                  <li data-level={e.level} data-seq={e.seq} classList={{ "is-flashing": flashed() === e.seq }}>
                    <span class="orvane-devtools-text" classList={{ "is-clamped": clamped() }}
                      onClick={() => setOpened((s) => new Set([...s, e.seq]))}>{e.text}</span>
                    <Show when={e.folded > 1}><span class="orvane-devtools-count">{e.folded}</span></Show>
                    <Show when={e.source}>{(s) => <span class="orvane-devtools-muted orvane-devtools-source">{pathOf(s().url)}:{s().line}</span>}</Show>
                    <Show when={e.level === "error" || e.level === "warn"}>
                      <button type="button" class="orvane-devtools-ask"
                        onClick={() => props.ctx.ask(consoleReport(e, id, props.ctx.agents()))}>{t("devtools.ask")}</button>
                    </Show>
                  </li>
                );
              })()}
          </For>
        </ol>
      </Show>
    </div>
  );
}

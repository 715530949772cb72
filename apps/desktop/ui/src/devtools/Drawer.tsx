// The DevTools drawer along a browser panel's lower edge: Issues, Network, Console and Performance
// views of what the core recorded for the tab, with the AI bar that copies or asks about it.
import { createEffect, createMemo, createSignal, For, on, onCleanup, Show } from "solid-js";
import { setCover } from "../canvas/popup-covers";
import * as browserTabs from "../panels/tabs";
import { panelKind } from "../canvas/ui-state";
import { openTestsPanel } from "../recorded-tests/panels";
import { devClients, devStatus, isInReach, isShared, setTabShared } from "../devmode-state/store";
import { t } from "../i18n/translate";
import * as api from "../runtime/api";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { ConsoleView } from "./ConsoleView";
import type { DrawerContext } from "./context";
import * as inbox from "./inbox";
import { waitsForKeyring } from "./keyring-wait";
import { IssueCard } from "./IssueCard";
import { DEFAULT_SLOW_MS, failedRequest, localIssues } from "./issues";
import { listedRequests, NetworkView } from "./NetworkView";
import { PerfView } from "./PerfView";
import { askIssues, copyIssues, tabSummary } from "./reports";
import * as store from "./store";
import type { DrawerView, Issue } from "./types";
import "./devtools.css";
import { Icon } from "../icons/icons";
import { holdSelection } from "../lib/hold-selection";

const HEIGHT_KEY = "orvane.devtools.drawerHeight";
const DEFAULT_HEIGHT = 340;
const MIN_HEIGHT = 180;
const TOAST_MS = 2400;
// The note of each view that lacks what the page did before the drawer opened.
const PARTIAL_TEXTS: Record<DrawerView, string> = {
  issues: "devtools.partial_issues", network: "devtools.partial_network", console: "devtools.partial", perf: "devtools.partial",
};


function storedHeight(): number {
  const value = Number(localStorage.getItem(HEIGHT_KEY));
  return Number.isFinite(value) && value >= MIN_HEIGHT ? value : DEFAULT_HEIGHT;
}

export const slowThreshold = () => devStatus()?.settings.slowApiMs ?? DEFAULT_SLOW_MS;

/** The tab's issues: the Error Inbox's groups when in use, else built from its record. */
export function tabIssues(tabId: string): Issue[] {
  if (inbox.inboxInUse()) return inbox.groupsOf(tabId);
  const a = store.tabActivity(tabId);
  return localIssues(a.requests, a.entries, slowThreshold(), a.navs);
}

/**
 * Asks the in-app chat about a report: its opening question is the user's message, the rest goes
 * along as context, folded away in the chat instead of filling it.
 */
export function askAi(report: string): void {
  const at = report.indexOf("\n\n");
  const text = (at < 0 ? report : report.slice(0, at)).trim();
  const context = at < 0 ? "" : report.slice(at + 2).trim();
  sendPageEvent(PAGE_EVENTS.submitQuery, context ? { text, context } : { text });
}

export function Drawer(props: { tabId: string }) {
  const id = props.tabId;
  const [height, setHeight] = createSignal(storedHeight());
  const [toast, setToast] = createSignal<string | null>(null);
  // A new object each time, so that asking twice for the same entry flashes it twice.
  const [flash, setFlash] = createSignal<{ seq: number } | undefined>();
  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => {
    clearTimeout(toastTimer);
    setCover(`devtools-drag:${id}`, null);
  });
  const say = (text: string) => {
    setToast(text);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => setToast(null), TOAST_MS);
  };

  const a = () => store.tabActivity(id);
  // What recorded the page before the drawer opened: agents record all of a tab in their reach, and
  // while developer mode is on every tab records its errors; with developer mode off nothing did.
  // What the page did before is missing until it loads again, and each view whose list or count lacks
  // it says so. The first mark is the page already there when watching began.
  const openedAt = Date.now();
  const consoleRecorded = isInReach(id);
  const errorsRecorded = !!devStatus()?.settings.enabled;
  const reloaded = () => a().navs.slice(1).some((n) => n.ts > openedAt);
  const partialView = (v: DrawerView): boolean => {
    if (reloaded()) return false;
    if (v === "console") return !consoleRecorded;
    return (v === "issues" || v === "network") && !errorsRecorded;
  };
  const issues = createMemo(() => tabIssues(id));
  const agents = () => isInReach(id);
  const ctx: DrawerContext = {
    tabId: id,
    copy: async (text, done) => {
      try {
        await navigator.clipboard.writeText(text);
        say(done ?? t("devtools.copied"));
      } catch (err) {
        say(t("devtools.copy_failed", { error: String((err as Error)?.message ?? err) }));
      }
    },
    ask: askAi,
    agents,
    slowMs: slowThreshold,
    issues,
    showRequest: (requestId) => {
      store.setView(id, "network");
      store.selectRequest(id, requestId);
    },
    showConsole: (seq) => {
      store.setView(id, "console");
      setFlash({ seq });
    },
  };
  // The count of the requests the network list shows, as its summary counts them.
  const failedCount = () => listedRequests(a().requests, a().navs).filter(failedRequest).length;
  const consoleErrors = () => a().entries.filter((e) => e.level === "error").length;
  const poorVitals = () => {
    const latest = store.latestLoad(id);
    return latest ? Object.values(latest.vitals).filter((v) => v.rating === "poor").length : 0;
  };
  const view = (): DrawerView => store.viewOf(id) ?? (issues().length > 0 ? "issues" : "network");
  // Coming back to the console later does not flash the entry again.
  createEffect(on(view, (v) => v !== "console" && setFlash(undefined), { defer: true }));
  const hasData = () => a().requests.length + a().entries.length + a().perf.length + issues().length > 0;
  const summary = () => {
    const latest = store.latestLoad(id);
    return tabSummary({
      tabId: id, issues: issues(), requests: a().requests, entries: a().entries, navs: a().navs, latest,
      history: latest ? store.historyOf(latest.url) : undefined, slowMs: slowThreshold(), agents: agents(),
      unrecorded: partialView("issues") ? "errors" : partialView("console") ? "console" : undefined,
    });
  };

  const tabs: [DrawerView, string, () => number][] = [
    ["issues", "devtools.view.issues", () => issues().length],
    ["network", "devtools.view.network", failedCount],
    ["console", "devtools.view.console", consoleErrors],
    ["perf", "devtools.view.performance", poorVitals],
  ];

  // The handle drags the height, within the panel's body less 120 px and never under 180 px.
  let root: HTMLDivElement | undefined;
  const panelOf = () => root?.closest(".orvane-browser");
  const maxHeight = () => {
    const body = panelOf()?.getBoundingClientRect().height ?? 800;
    return Math.max(MIN_HEIGHT, body - 120);
  };
  const clampHeight = (h: number) => Math.min(maxHeight(), Math.max(MIN_HEIGHT, Math.round(h)));
  const storeHeight = (h: number) => localStorage.setItem(HEIGHT_KEY, String(h));
  const onHandleDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const handle = e.currentTarget as HTMLElement;
    e.preventDefault();
    handle.setPointerCapture(e.pointerId);
    const stopSelecting = holdSelection();
    const startY = e.clientY;
    const startHeight = height();
    // The page's native view would hide the drawer's new edge while it moves.
    const rect = panelOf()?.getBoundingClientRect();
    if (rect) setCover(`devtools-drag:${id}`, { x: rect.x, y: rect.y, width: rect.width, height: rect.height });
    const move = (m: PointerEvent) => setHeight(clampHeight(startHeight + startY - m.clientY));
    const up = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", up);
      handle.removeEventListener("pointercancel", up);
      setCover(`devtools-drag:${id}`, null);
      stopSelecting();
      storeHeight(height());
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", up);
    handle.addEventListener("pointercancel", up);
  };
  const onHandleKey = (e: KeyboardEvent) => {
    const step = e.shiftKey ? 64 : 16;
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    setHeight(clampHeight(height() + (e.key === "ArrowUp" ? step : -step)));
    storeHeight(height());
  };

  return (
    <section class="orvane-devtools" ref={root}
      style={{ height: `${clampHeight(height())}px`, "--orvane-devtools-height": `${clampHeight(height())}px` }}
      aria-label={t("devtools.open")} data-devtools-tab={id}>
      <div class="orvane-devtools-handle" role="separator" aria-orientation="horizontal" tabIndex={0}
        aria-label={t("devtools.resize")} onPointerDown={onHandleDown} onKeyDown={onHandleKey} />
      <div class="orvane-devtools-bar">
        <div role="tablist" class="orvane-devtools-tabs">
          <For each={tabs}>
            {([key, label, count]) => (
              <button type="button" role="tab" aria-selected={view() === key} data-view={key}
                data-orvane-tip={partialView(key) ? t("devtools.partial_count") : undefined} onClick={() => store.setView(id, key)}>
                {t(label)}
                <Show when={count() > 0}><span class="orvane-devtools-count">{count()}</span></Show>
              </button>
            )}
          </For>
        </div>
        <div class="orvane-devtools-tools">
          {/* Only once there is a Tests panel to show: until then it would open empty. */}
          <Show when={panelKind("tests").body}>
            <button type="button" onClick={() => openTestsPanel(t("devtools.tests"))}>{t("devtools.tests")}</button>
          </Show>
          <button type="button" onClick={() => api.browserTabToggleDevtools(id).catch(() => {})}>{t("devtools.native")}</button>
          <button type="button" aria-label={t("devtools.close", { shortcut: store.SHORTCUT })}
            title={t("devtools.close", { shortcut: store.SHORTCUT })} onClick={() => store.closeDrawer(id)}><Icon name="close" size={14} /></button>
        </div>
      </div>
      <AiBar tabId={id} hasData={hasData()}
        onCopy={() => void ctx.copy(summary(), t("devtools.ai.summary_copied"))} onAsk={() => askAi(summary())} />
      <Show when={store.unavailable()} fallback={
        <div class="orvane-devtools-body">
          <Show when={store.watchErrors[id]}>
            {(error) => <p role="alert" class="orvane-devtools-error">{t("devtools.watch_failed", { error: error() })}</p>}
          </Show>
          {/* Every list of a tab held back for the kept secrets is empty: one sentence says why. */}
          <Show when={!waitsForKeyring(id)} fallback={<p class="orvane-devtools-empty" role="status">{t("devtools.keyring_wait")}</p>}>
            <Show when={!a().loaded && !store.watchErrors[id]}><p class="orvane-devtools-muted" role="status">{t("devtools.loading")}</p></Show>
            <Show when={a().loaded && partialView(view())}>
              <p class="orvane-devtools-partial" role="note">
                {t(PARTIAL_TEXTS[view()])}{" "}
                <button type="button" onClick={() => browserTabs.reload(id)}>{t("devtools.partial_reload")}</button>
              </p>
            </Show>
            <Show when={view() === "issues"}><IssuesView ctx={ctx} partial={partialView("issues")} /></Show>
            <Show when={view() === "network"}><NetworkView ctx={ctx} /></Show>
            <Show when={view() === "console"}><ConsoleView ctx={ctx} flash={flash()} /></Show>
            <Show when={view() === "perf"}><PerfView ctx={ctx} /></Show>
          </Show>
        </div>
      }>
        <p class="orvane-devtools-notice">{t("devtools.unavailable")}</p>
      </Show>
      <Show when={toast()}>{(text) => <div class="orvane-devtools-toast" role="status">{text()}</div>}</Show>
    </section>
  );
}

/** The tab's sharing with coding agents, its tab id and agents, and the tab summary's Copy and Ask. */
function AiBar(props: { tabId: string; hasData: boolean; onCopy: () => void; onAsk: () => void }) {
  const enabled = () => !!devStatus()?.settings.enabled;
  const state = () => {
    if (!enabled()) return "off";
    if (devStatus()!.settings.scope !== "shared") return isInReach(props.tabId) ? "widened" : "not_shared";
    return isShared(props.tabId) ? "shared" : "not_shared";
  };
  const toggle = () => {
    if (!enabled()) sendPageEvent(PAGE_EVENTS.openSettings, { tab: "developer" });
    else void setTabShared(props.tabId, !isShared(props.tabId));
  };
  return (
    <div class="orvane-devtools-ai" data-sharing={state()}>
      <button type="button" class="orvane-devtools-share" aria-pressed={state() === "shared" || state() === "widened"}
        title={t(enabled() ? "devtools.ai.toggle_tip" : "devtools.ai.off_tip")} onClick={toggle}>
        {t(`devtools.ai.${state()}`)}
      </button>
      <Show when={isInReach(props.tabId)}>
        <code class="orvane-devtools-tabid" title={t("devtools.ai.tab_id_tip")}>{props.tabId}</code>
        <span class="orvane-devtools-muted">{t("devtools.ai.agents", { n: devClients().length })}</span>
      </Show>
      <span class="orvane-devtools-spacer" />
      <button type="button" disabled={!props.hasData} onClick={() => props.onCopy()}>{t("devtools.ai.copy_summary")}</button>
      <button type="button" disabled={!props.hasData} onClick={() => props.onAsk()}>{t("devtools.ai.ask")}</button>
    </div>
  );
}

/** Where "Show in Network/Console" goes for an issue: its request or its console entry. */
function issueTarget(tabId: string, issue: Issue): { request?: string; seq?: number } | undefined {
  const a = store.tabActivity(tabId);
  if (issue.id.startsWith("local:req:")) return { request: issue.id.slice("local:req:".length) };
  if (issue.id.startsWith("local:con:")) return { seq: Number(issue.id.slice("local:con:".length)) };
  const request = a.requests.find((r) => r.errorGroupId === issue.id);
  if (request) return { request: request.id };
  const entry = [...a.entries].reverse().find((e) => e.errorGroupId === issue.id);
  return entry ? { seq: entry.seq } : undefined;
}

function IssuesView(props: { ctx: DrawerContext; partial: boolean }) {
  const id = props.ctx.tabId;
  // A load nothing recorded is never reported clean: only the time since the drawer opened is.
  const empty = () => t(props.partial ? "devtools.issues.empty_partial" : "devtools.issues.empty");
  return (
    <Show when={props.ctx.issues().length > 0} fallback={<p class="orvane-devtools-empty">{empty()}</p>}>
      <ul class="orvane-devtools-issues">
        <For each={props.ctx.issues()}>
          {(issue) => {
            const target = () => issueTarget(id, issue);
            return (
              <IssueCard issue={issue}
                onCopy={() => void props.ctx.copy(copyIssues([issue], id, props.ctx.agents()))}
                onAsk={() => props.ctx.ask(askIssues([issue], id, props.ctx.agents()))}
                onShow={target() ? () => {
                  const to = target()!;
                  if (to.request) props.ctx.showRequest(to.request);
                  else if (to.seq !== undefined) props.ctx.showConsole(to.seq);
                } : undefined} />
            );
          }}
        </For>
      </ul>
    </Show>
  );
}

// The DevTools drawer along a browser panel's lower edge: Issues, Network, Console and Performance
// views of what the core recorded for the tab.
import { createEffect, createMemo, createSignal, For, on, onCleanup, Show } from "solid-js";
import { t } from "../i18n/translate";
import * as api from "../runtime/api";
import { devStatus } from "../devmode/store";
import { copyAsCurl } from "./curl";
import { formatBytes, formatMs, pathOf, reasonPhrase } from "./format";
import { failedRequest, foldConsole, localIssues } from "./issues";
import * as store from "./store";
import type { DrawerView, FeedRequest, Issue, PerfRecord, VitalName } from "./store";
import "./devtools.css";

const HEIGHT_KEY = "orvane.devtools.drawerHeight";
const DEFAULT_HEIGHT = 340;
const MIN_HEIGHT = 180;
const TOAST_MS = 2400;

export const SHORTCUT = navigator.platform.toLowerCase().includes("mac") ? "⌥⌘I" : "Ctrl+Alt+I";

function storedHeight(): number {
  const value = Number(localStorage.getItem(HEIGHT_KEY));
  return Number.isFinite(value) && value >= MIN_HEIGHT ? value : DEFAULT_HEIGHT;
}

export function Drawer(props: { tabId: string }) {
  const id = props.tabId;
  const [height, setHeight] = createSignal(storedHeight());
  const [toast, setToast] = createSignal<string | null>(null);
  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(toastTimer));
  const say = (text: string) => {
    setToast(text);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => setToast(null), TOAST_MS);
  };
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      say(t("devtools.copied"));
    } catch (err) {
      say(t("devtools.copy_failed", { error: String((err as Error)?.message ?? err) }));
    }
  };

  const a = () => store.tabActivity(id);
  const inboxInUse = () => !!devStatus()?.settings.enabled && !store.unavailable();
  const issues = createMemo(() => (inboxInUse() ? a().groups : localIssues(a().requests, a().entries)));
  const failedCount = () => a().requests.filter(failedRequest).length;
  const consoleErrors = () => a().entries.filter((e) => e.level === "error").length;
  const poorVitals = () => {
    const latest = store.latestLoad(id);
    return latest ? Object.values(latest.vitals).filter((v) => v.rating === "poor").length : 0;
  };
  const view = (): DrawerView => store.viewOf(id) ?? (issues().length > 0 ? "issues" : "network");

  const tabs: [DrawerView, string, () => number][] = [
    ["issues", "devtools.view.issues", () => issues().length],
    ["network", "devtools.view.network", failedCount],
    ["console", "devtools.view.console", consoleErrors],
    ["perf", "devtools.view.performance", poorVitals],
  ];

  // The handle drags the height, within the panel's body less 120 px and never under 180 px.
  let root: HTMLDivElement | undefined;
  const maxHeight = () => {
    const body = root?.closest(".orvane-browser")?.getBoundingClientRect().height ?? 800;
    return Math.max(MIN_HEIGHT, body - 120);
  };
  const clampHeight = (h: number) => Math.min(maxHeight(), Math.max(MIN_HEIGHT, Math.round(h)));
  const storeHeight = (h: number) => localStorage.setItem(HEIGHT_KEY, String(h));
  const onHandleDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const handle = e.currentTarget as HTMLElement;
    handle.setPointerCapture(e.pointerId);
    const startY = e.clientY;
    const startHeight = height();
    const move = (m: PointerEvent) => setHeight(clampHeight(startHeight + startY - m.clientY));
    const up = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", up);
      storeHeight(height());
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", up);
  };
  const onHandleKey = (e: KeyboardEvent) => {
    const step = e.shiftKey ? 64 : 16;
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    setHeight(clampHeight(height() + (e.key === "ArrowUp" ? step : -step)));
    storeHeight(height());
  };

  return (
    <section class="orvane-devtools" ref={root} style={{ height: `${clampHeight(height())}px` }}
      aria-label={t("devtools.open")} data-devtools-tab={id}>
      <div class="orvane-devtools-handle" role="separator" aria-orientation="horizontal" tabIndex={0}
        aria-label={t("devtools.resize")} onPointerDown={onHandleDown} onKeyDown={onHandleKey} />
      <div class="orvane-devtools-bar">
        <div role="tablist" class="orvane-devtools-tabs">
          <For each={tabs}>
            {([key, label, count]) => (
              <button type="button" role="tab" aria-selected={view() === key} data-view={key}
                onClick={() => store.setView(id, key)}>
                {t(label)}
                <Show when={count() > 0}><span class="orvane-devtools-count">{count()}</span></Show>
              </button>
            )}
          </For>
        </div>
        <div class="orvane-devtools-tools">
          <button type="button" onClick={() => api.browserTabToggleDevtools(id).catch(() => {})}>{t("devtools.native")}</button>
          <button type="button" aria-label={t("devtools.close", { shortcut: SHORTCUT })}
            title={t("devtools.close", { shortcut: SHORTCUT })} onClick={() => store.closeDrawer(id)}>✕</button>
        </div>
      </div>
      <Show when={store.unavailable()} fallback={
        <div class="orvane-devtools-body">
          <Show when={store.watchErrors[id]}>
            {(error) => <p role="alert" class="orvane-devtools-error">{t("devtools.watch_failed", { error: error() })}</p>}
          </Show>
          <Show when={view() === "issues"}><IssuesView issues={issues()} /></Show>
          <Show when={view() === "network"}><NetworkView tabId={id} copy={copy} /></Show>
          <Show when={view() === "console"}><ConsoleView tabId={id} /></Show>
          <Show when={view() === "perf"}><PerfView tabId={id} /></Show>
        </div>
      }>
        <p class="orvane-devtools-notice">{t("devtools.unavailable")}</p>
      </Show>
      <Show when={toast()}>{(text) => <div class="orvane-devtools-toast" role="status">{text()}</div>}</Show>
    </section>
  );
}

function IssuesView(props: { issues: Issue[] }) {
  return (
    <Show when={props.issues.length > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.issues.empty")}</p>}>
      <ul class="orvane-devtools-issues">
        <For each={props.issues}>
          {(issue) => (
            <li data-issue-kind={issue.kind}>
              <strong>{issue.message.split("\n")[0].slice(0, 300) || issue.kind}</strong>
              <Show when={issue.count > 1}><span class="orvane-devtools-count">×{issue.count}</span></Show>
              <span class="orvane-devtools-muted">{issue.kind}</span>
            </li>
          )}
        </For>
      </ul>
    </Show>
  );
}

const statusClass = (r: FeedRequest) => {
  if (r.pending) return "pending";
  if (r.failed || (r.status ?? 0) >= 500) return "bad";
  if ((r.status ?? 0) >= 400) return "warn";
  if ((r.status ?? 0) >= 300) return "redirect";
  return "ok";
};

function NetworkView(props: { tabId: string; copy: (text: string) => Promise<void> }) {
  const [filter, setFilter] = createSignal("");
  const [errorsOnly, setErrorsOnly] = createSignal(false);
  const [detail, setDetail] = createSignal<"headers" | "response" | "timing">("headers");
  const requests = () => store.tabActivity(props.tabId).requests;
  const shown = createMemo(() => {
    const text = filter().toLowerCase();
    return requests().filter((r) => (!errorsOnly() || failedRequest(r)) &&
      (!text || `${r.method} ${r.url} ${r.status ?? ""}`.toLowerCase().includes(text)));
  });
  const selectedId = () => store.selected[props.tabId]?.requestId;
  const chosen = () => requests().find((r) => r.id === selectedId());
  createEffect(on(() => store.selected[props.tabId]?.seq, () => {
    if (store.selected[props.tabId]?.detailTab === "timing") setDetail("timing");
  }));
  return (
    <div class="orvane-devtools-network">
      <div class="orvane-devtools-filters">
        <input aria-label={t("devtools.network.filter")} placeholder={t("devtools.network.filter")} value={filter()}
          onInput={(e) => setFilter(e.currentTarget.value)} />
        <label><input type="checkbox" checked={errorsOnly()} onChange={(e) => setErrorsOnly(e.currentTarget.checked)} />
          {t("devtools.network.errors_only")}</label>
        <button type="button" onClick={() => void store.clearActivity(props.tabId, "network")}>{t("devtools.clear")}</button>
      </div>
      <p class="orvane-devtools-summary">{t("devtools.network.summary", {
        requests: requests().length, errors: requests().filter(failedRequest).length,
        pending: requests().filter((r) => r.pending).length,
        bytes: formatBytes(requests().reduce((sum, r) => sum + (r.sizeBytes ?? 0), 0)),
      })}</p>
      <Show when={shown().length > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.network.empty")}</p>}>
        <table class="orvane-devtools-table">
          <thead><tr>
            <th>{t("devtools.network.method")}</th><th>{t("devtools.network.url")}</th><th>{t("devtools.network.status")}</th>
            <th>{t("devtools.network.type")}</th><th>{t("devtools.network.size")}</th><th>{t("devtools.network.time")}</th>
          </tr></thead>
          <tbody>
            <For each={shown()}>
              {(r) => (
                <tr data-request-id={r.id} aria-selected={selectedId() === r.id} onClick={() => store.selectRequest(props.tabId, r.id)}>
                  <td>{r.method.toUpperCase()}</td>
                  <td title={r.url}>{pathOf(r.url)}</td>
                  <td class={`orvane-devtools-status-${statusClass(r)}`}>
                    {r.pending ? t("devtools.network.pending") : r.failed ? t("devtools.network.failed")
                      : `${r.status ?? ""} ${reasonPhrase(r.status ?? 0, r.statusText)}`.trim()}
                  </td>
                  <td>{r.kind}</td>
                  <td>{r.sizeBytes !== undefined ? formatBytes(r.sizeBytes) : ""}</td>
                  <td>{r.durationMs !== undefined ? formatMs(r.durationMs) : ""}</td>
                </tr>
              )}
            </For>
          </tbody>
        </table>
      </Show>
      <Show when={chosen()}>
        {(r) => (
          <div class="orvane-devtools-detail" data-detail-for={r().id}>
            <div role="tablist">
              <button type="button" role="tab" aria-selected={detail() === "headers"} onClick={() => setDetail("headers")}>{t("devtools.network.headers")}</button>
              <button type="button" role="tab" aria-selected={detail() === "response"} onClick={() => setDetail("response")}>{t("devtools.network.response")}</button>
              <button type="button" role="tab" aria-selected={detail() === "timing"} onClick={() => setDetail("timing")}>{t("devtools.network.timing")}</button>
              <button type="button" onClick={() => void props.copy(copyAsCurl(r()))}>{t("devtools.network.copy_curl")}</button>
            </div>
            <Show when={detail() === "headers"}>
              <h4>{t("devtools.network.request_headers")}</h4>
              <dl><For each={r().requestHeaders}>{([name, value]) => <><dt>{name}</dt><dd>{value}</dd></>}</For></dl>
              <h4>{t("devtools.network.response_headers")}</h4>
              <dl><For each={r().responseHeaders}>{([name, value]) => <><dt>{name}</dt><dd>{value}</dd></>}</For></dl>
            </Show>
            <Show when={detail() === "response"}><pre>{r().responseBodyPreview ?? ""}</pre></Show>
            <Show when={detail() === "timing"}>
              <Show when={r().timing?.restricted}><p>{t("devtools.timing.restricted")}</p></Show>
              <dl class="orvane-devtools-timing">
                <For each={[["Queue", r().timing?.queueMs], ["DNS", r().timing?.dnsMs], ["Connection", r().timing?.connectMs],
                  ["TLS", r().timing?.tlsMs], ["Waiting (TTFB)", r().timing?.ttfbMs], ["Download", r().timing?.downloadMs]] as [string, number | undefined][]}>
                  {([label, value]) => <Show when={value !== undefined}><dt>{label}</dt><dd>{formatMs(value!)}</dd></Show>}
                </For>
              </dl>
            </Show>
          </div>
        )}
      </Show>
    </div>
  );
}

const LEVELS = ["all", "error", "warn", "info", "log", "debug"] as const;

function ConsoleView(props: { tabId: string }) {
  const [level, setLevel] = createSignal<(typeof LEVELS)[number]>("all");
  const [filter, setFilter] = createSignal("");
  const entries = () => store.tabActivity(props.tabId).entries;
  const count = (l: (typeof LEVELS)[number]) => (l === "all" ? entries().length : entries().filter((e) => e.level === l).length);
  const rows = createMemo(() => {
    const text = filter().toLowerCase();
    const kept = entries().filter((e) => (level() === "all" || e.level === level()) &&
      (!text || `${e.text} ${e.source?.url ?? ""}`.toLowerCase().includes(text)));
    return foldConsole(kept).slice(-500);
  });
  return (
    <div class="orvane-devtools-console">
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
        <button type="button" onClick={() => void store.clearActivity(props.tabId, "console")}>{t("devtools.clear")}</button>
      </div>
      <Show when={rows().length > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.console.empty")}</p>}>
        <ol class="orvane-devtools-lines">
          <For each={rows()}>
            {(e) => (
              <li data-level={e.level} data-seq={e.seq}>
                <span>{e.text}</span>
                <Show when={e.folded > 1}><span class="orvane-devtools-count">{e.folded}</span></Show>
                <Show when={e.source}>{(s) => <span class="orvane-devtools-muted">{pathOf(s().url)}:{s().line}</span>}</Show>
              </li>
            )}
          </For>
        </ol>
      </Show>
    </div>
  );
}

const VITALS: [VitalName, string][] = [["ttfb", "TTFB"], ["fcp", "FCP"], ["lcp", "LCP"], ["inp", "INP"], ["cls", "CLS"]];

function vitalText(name: VitalName, record: PerfRecord): string {
  const v = record.vitals[name];
  if (!v || v.status === "unsupported") return t("devtools.perf.unsupported");
  if (v.status === "pending" || v.value === undefined) return t("devtools.perf.pending");
  return name === "cls" ? v.value.toFixed(3) : formatMs(v.value);
}

function PerfView(props: { tabId: string }) {
  const latest = () => store.latestLoad(props.tabId);
  const history = () => (latest() ? store.historyOf(latest()!.url) : undefined);
  const allGreen = () => {
    const r = latest();
    if (!r || r.phase === "loading") return false;
    const measured = VITALS.map(([n]) => r.vitals[n]).filter((v) => v?.status === "measured");
    return measured.length > 0 && measured.every((v) => v.rating === "good");
  };
  return (
    <div class="orvane-devtools-perf">
      <Show when={latest()} fallback={<p class="orvane-devtools-empty">{t("devtools.perf.empty")}</p>}>
        {(r) => (
          <>
            <p class="orvane-devtools-muted">{pathOf(r().url)} · {r().phase}</p>
            <ul class="orvane-devtools-vitals">
              <For each={VITALS}>
                {([name, label]) => (
                  <li data-vital={name} data-rating={r().vitals[name]?.rating ?? r().vitals[name]?.status}>
                    <span>{label}</span><strong>{vitalText(name, r())}</strong>
                  </li>
                )}
              </For>
            </ul>
            <Show when={allGreen()}><p>{t("devtools.perf.all_green")}</p></Show>
            <Show when={(r().resources?.byType.length ?? 0) > 0}>
              <h4>{t("devtools.perf.resources")}</h4>
              <ul class="orvane-devtools-types">
                <For each={r().resources!.byType}>
                  {(type) => <li>{type.initiatorType} {type.count}× {formatBytes(type.transferBytes)}</li>}
                </For>
              </ul>
            </Show>
            <h4>{t("devtools.perf.history")}</h4>
            <Show when={(history()?.length ?? 0) > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.perf.history_empty")}</p>}>
              <table class="orvane-devtools-table orvane-devtools-history">
                <thead><tr><th /><th>TTFB</th><th>FCP</th><th>LCP</th><th>{t("devtools.perf.load")}</th><th>{t("devtools.perf.weight")}</th></tr></thead>
                <tbody>
                  <For each={history()}>
                    {(load) => (
                      <tr data-nav-id={load.navId}>
                        <td>{new Date(load.ts).toLocaleTimeString()}{" "}
                          <Show when={load.tabId === props.tabId && load.navId === r().navId}><em>{t("devtools.perf.this_one")}</em></Show>
                          <Show when={load.tabId !== props.tabId}><em>{t("devtools.perf.other_tab")}</em></Show>
                        </td>
                        <For each={["ttfb", "fcp", "lcp"] as VitalName[]}>
                          {(n) => <td>{load.vitals[n]?.value !== undefined ? formatMs(load.vitals[n].value!) : "—"}</td>}
                        </For>
                        <td>{load.loadMs !== undefined ? formatMs(load.loadMs) : "—"}</td>
                        <td>{formatBytes(load.transferBytes)}</td>
                      </tr>
                    )}
                  </For>
                </tbody>
              </table>
            </Show>
            <button type="button" onClick={() => void store.clearActivity(props.tabId, "perf")}>{t("devtools.clear")}</button>
          </>
        )}
      </Show>
    </div>
  );
}

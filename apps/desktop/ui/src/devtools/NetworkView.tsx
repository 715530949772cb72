// The drawer's network list: filters, a summary, rows grouped by navigation with a waterfall, and
// the selected request's details with "Copy as cURL" and "Ask AI".
import { createEffect, createMemo, createSignal, For, Match, on, Show, Switch } from "solid-js";
import { t } from "../i18n/translate";
import type { DrawerContext } from "./context";
import { copyAsCurl } from "./curl";
import { formatBytes, formatMs, pathOf, reasonPhrase } from "./format";
import { groupByNavigation, type NavRow } from "./grouping";
import { failedRequest, resourceLoadError } from "./issues";
import { requestReport } from "./reports";
import * as store from "./store";
import type { FeedRequest, NavMark } from "./types";
import { Icon } from "../icons/icons";

const PRESERVE_KEY = "orvane.devtools.preserveLog";

// One switch for every drawer: the list, its summary and the tab's count follow it together.
const [preserved, setPreserved] = createSignal<boolean | undefined>(undefined);
export const preserveLog = () => preserved() ?? localStorage.getItem(PRESERVE_KEY) !== "false";
export function setPreserveLog(on: boolean): void {
  localStorage.setItem(PRESERVE_KEY, on ? "true" : "false");
  setPreserved(on);
}

type KindFilter = "all" | "api" | "doc" | "js" | "css" | "img";
const KIND_FILTERS: KindFilter[] = ["all", "api", "doc", "js", "css", "img"];
const KINDS: Record<KindFilter, string[]> = {
  all: [], api: ["fetch", "xhr"], doc: ["document"], js: ["script"], css: ["stylesheet"], img: ["image"],
};

export const statusClass = (r: FeedRequest) => {
  if (r.pending) return "pending";
  if (resourceLoadError(r)) return "warn";
  if (r.failed || (r.status ?? 0) >= 500) return "bad";
  if ((r.status ?? 0) >= 400) return "warn";
  if ((r.status ?? 0) >= 300) return "redirect";
  return "ok";
};

export const statusText = (r: FeedRequest) =>
  r.pending ? t("devtools.network.pending") : resourceLoadError(r) ? t("devtools.network.load_error") : r.failed ? t("devtools.network.failed")
    : r.status === undefined ? "—" : `${r.status} ${reasonPhrase(r.status, r.statusText)}`.trim();

/** Why a status cell says what it says, where the text alone does not. */
const statusTip = (r: FeedRequest) => (resourceLoadError(r) ? t("devtools.network.status_unknown_error")
  : r.pending || r.failed || r.status !== undefined ? undefined : t("devtools.network.status_unknown"));

/** The navigation row's text by its kind. */
export function navText(nav: NavMark): string {
  const key = nav.kind === "reload" ? "devtools.nav.reload" : nav.kind === "spa" ? "devtools.nav.spa" : "devtools.nav.load";
  return t(key, { url: nav.url });
}

/** The requests of the page now shown: those of the newest navigation, or all when none is known. */
export function currentPage(requests: FeedRequest[], navs: NavMark[]): FeedRequest[] {
  const latest = navs.reduce<NavMark | undefined>((best, n) => (!best || n.seq > best.seq ? n : best), undefined);
  return latest ? requests.filter((r) => r.navId === latest.navId) : requests;
}

/** The requests the list shows: every load's while the log is kept across loads, else the page's own. */
export function listedRequests(requests: FeedRequest[], navs: NavMark[]): FeedRequest[] {
  return preserveLog() ? requests : currentPage(requests, navs);
}

/** Where each request's bar sits: the span runs from the first start to the last answer. */
export function waterfall(requests: FeedRequest[]): { start: number; span: number } {
  if (requests.length === 0) return { start: 0, span: 0 };
  const start = Math.min(...requests.map((r) => r.startTs));
  const end = Math.max(...requests.map((r) => r.startTs + (r.durationMs ?? 0)));
  return { start, span: end - start };
}

export function NavRowView(props: { row: Exclude<NavRow<unknown>, { type: "item" }>; columns: number }) {
  return (
    <tr class="orvane-devtools-navrow" data-nav-row={props.row.type}>
      <td colSpan={props.columns}>
        {props.row.type === "nav" ? navText(props.row.nav) : t("devtools.nav.gap", { n: props.row.count })}
      </td>
    </tr>
  );
}

/** Who started a request: the page's initiator and the user action before it. */
function Initiator(props: { request: FeedRequest }) {
  return (
    <>
      <Show when={props.request.initiator}><dt>{t("devtools.network.initiator")}</dt><dd>{props.request.initiator}</dd></Show>
      <Show when={props.request.action}>
        {(a) => <><dt>{t("devtools.network.action")}</dt><dd>{a().kind} “{a().label}”</dd></>}
      </Show>
    </>
  );
}

export function NetworkView(props: { ctx: DrawerContext }) {
  const id = props.ctx.tabId;
  const [filter, setFilter] = createSignal("");
  const [kind, setKind] = createSignal<KindFilter>("all");
  const [errorsOnly, setErrorsOnly] = createSignal(false);
  const [slowOnly, setSlowOnly] = createSignal(false);
  const preserve = preserveLog;
  const [detail, setDetail] = createSignal<"general" | "headers" | "response" | "timing">("general");
  const requests = () => store.tabActivity(id).requests;
  const slow = (r: FeedRequest) => !r.pending && (r.durationMs ?? 0) >= props.ctx.slowMs();
  const shown = createMemo(() => {
    const text = filter().toLowerCase();
    const kinds = KINDS[kind()];
    return requests().filter((r) => (kinds.length === 0 || kinds.includes(r.kind)) && (!errorsOnly() || failedRequest(r)) &&
      (!slowOnly() || slow(r)) && (!text || `${r.method} ${r.url} ${r.status ?? ""}`.toLowerCase().includes(text)));
  });
  const rows = createMemo(() => groupByNavigation(shown(), store.tabActivity(id).navs, !preserve()));
  const visible = createMemo(() => rows().flatMap((row) => (row.type === "item" ? [row.item] : [])));
  const bars = createMemo(() => waterfall(visible()));
  const summary = createMemo(() => {
    const list = listedRequests(requests(), store.tabActivity(id).navs);
    // The page's own time: a kept log of earlier pages would make it the time since the first capture.
    const span = waterfall(currentPage(list, store.tabActivity(id).navs).filter((r) => !r.pending)).span;
    return t("devtools.network.summary", {
      requests: list.length, errors: list.filter(failedRequest).length, slow: list.filter(slow).length,
      pending: list.filter((r) => r.pending).length, bytes: formatBytes(list.reduce((sum, r) => sum + (r.sizeBytes ?? 0), 0)),
      span: formatMs(span),
    });
  });
  const selectedId = () => store.selected[id]?.requestId;
  const chosen = () => requests().find((r) => r.id === selectedId());
  createEffect(on(() => store.selected[id]?.seq, () => {
    if (store.selected[id]?.detailTab === "timing") setDetail("timing");
    const row = document.querySelector(`[data-devtools-tab="${CSS.escape(id)}"] tr[data-request-id="${CSS.escape(selectedId() ?? "")}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }));
  const timeClass = (r: FeedRequest) => {
    const d = r.durationMs ?? 0;
    return d >= 2 * props.ctx.slowMs() ? "very-slow" : d >= props.ctx.slowMs() ? "slow" : "";
  };
  const phases = (r: FeedRequest): [string, number | undefined][] => {
    const tm = r.timing;
    const connect = tm?.connectMs !== undefined ? Math.max(0, tm.connectMs - (tm.tlsMs ?? 0)) : undefined;
    return [["devtools.timing.queue", tm?.queueMs], ["devtools.timing.dns", tm?.dnsMs], ["devtools.timing.connection", connect],
      ["devtools.timing.tls", tm?.tlsMs], ["devtools.timing.waiting", tm?.ttfbMs], ["devtools.timing.download", tm?.downloadMs]];
  };
  return (
    <div class="orvane-devtools-network" data-has-detail={chosen() ? "true" : undefined}>
      <div class="orvane-devtools-filters">
        <input aria-label={t("devtools.network.filter")} placeholder={t("devtools.network.filter")} value={filter()}
          onInput={(e) => setFilter(e.currentTarget.value)} />
        <For each={KIND_FILTERS}>
          {(k) => <button type="button" aria-pressed={kind() === k} data-kind={k} onClick={() => setKind(k)}>{t(`devtools.network.kind.${k}`)}</button>}
        </For>
        <label><input type="checkbox" checked={errorsOnly()} onChange={(e) => setErrorsOnly(e.currentTarget.checked)} />
          {t("devtools.network.errors_only")}</label>
        <label><input type="checkbox" checked={slowOnly()} onChange={(e) => setSlowOnly(e.currentTarget.checked)} />
          {t("devtools.network.slow")}</label>
        <label><input type="checkbox" checked={preserve()} onChange={(e) => setPreserveLog(e.currentTarget.checked)} />{t("devtools.network.preserve")}</label>
        <button type="button" onClick={() => void store.clearActivity(id, "network")}>{t("devtools.clear")}</button>
      </div>
      <p class="orvane-devtools-summary">{summary()}</p>
      <Show when={visible().length > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.network.empty")}</p>}>
        <table class="orvane-devtools-table">
          <thead><tr>
            <th>{t("devtools.network.method")}</th><th>{t("devtools.network.url")}</th><th>{t("devtools.network.status")}</th>
            <th>{t("devtools.network.type")}</th><th>{t("devtools.network.size")}</th><th>{t("devtools.network.time")}</th>
          </tr></thead>
          <tbody>
            <For each={rows()}>
              {(row) => row.type !== "item" ? <NavRowView row={row} columns={6} /> : (() => {
                const r = row.item;
                return (
                  <tr data-request-id={r.id} aria-selected={selectedId() === r.id} onClick={() => store.selectRequest(id, r.id)}>
                    <td>{r.method.toUpperCase()}</td>
                    <td title={r.url}>{pathOf(r.url)}</td>
                    <td class={`orvane-devtools-status-${statusClass(r)}`} title={statusTip(r)}>{statusText(r)}</td>
                    <td>{r.kind}</td>
                    <td>{r.sizeBytes !== undefined ? formatBytes(r.sizeBytes) : ""}</td>
                    <td class="orvane-devtools-time" data-speed={timeClass(r)}>
                      <span>{r.durationMs !== undefined ? formatMs(r.durationMs) : ""}</span>
                      <span class="orvane-devtools-waterfall" aria-hidden="true">
                        <i class={`orvane-devtools-status-${statusClass(r)}`} style={{
                          left: `${bars().span > 0 ? ((r.startTs - bars().start) / bars().span) * 100 : 0}%`,
                          width: `${bars().span > 0 ? Math.max(1, ((r.durationMs ?? 0) / bars().span) * 100) : 100}%`,
                        }} />
                      </span>
                    </td>
                  </tr>
                );
              })()}
            </For>
          </tbody>
        </table>
      </Show>
      <Show when={chosen()}>
        {(r) => (
          <div class="orvane-devtools-detail" data-detail-for={r().id}>
            <div role="tablist">
              <For each={[["general", "devtools.network.general"], ["headers", "devtools.network.headers"],
                ["response", "devtools.network.response"], ["timing", "devtools.network.timing"]] as const}>
                {([key, label]) => (
                  <button type="button" role="tab" aria-selected={detail() === key} onClick={() => setDetail(key)}>{t(label)}</button>
                )}
              </For>
              <button type="button" onClick={() => void props.ctx.copy(copyAsCurl(r()))}>{t("devtools.network.copy_curl")}</button>
              <button type="button" onClick={() => props.ctx.ask(requestReport(r(), props.ctx.slowMs(), id, props.ctx.agents()))}>
                {t("devtools.ask")}
              </button>
              <button type="button" class="orvane-devtools-detail-close" aria-label={t("devtools.network.close_detail")}
                title={t("devtools.network.close_detail")} onClick={() => store.selectRequest(id, undefined)}><Icon name="close" size={14} /></button>
            </div>
            <Switch>
              <Match when={detail() === "general"}>
                <dl>
                  <dt>{t("devtools.network.url")}</dt><dd>{r().url}</dd>
                  <dt>{t("devtools.network.method")}</dt><dd>{r().method.toUpperCase()}</dd>
                  <dt>{t("devtools.network.status")}</dt>
                  <dd>{statusText(r())}{r().failed && !resourceLoadError(r()) ? ` ${r().failed}` : ""}{statusTip(r()) ? ` (${statusTip(r())})` : ""}</dd>
                  <dt>{t("devtools.network.type")}</dt><dd>{r().kind}</dd>
                  <Initiator request={r()} />
                </dl>
              </Match>
              <Match when={detail() === "headers"}>
                <h4>{t("devtools.network.request_headers")}</h4>
                <dl><For each={r().requestHeaders}>{([name, value]) => <><dt>{name}</dt><dd>{value}</dd></>}</For></dl>
                <h4>{t("devtools.network.response_headers")}</h4>
                <dl><For each={r().responseHeaders}>{([name, value]) => <><dt>{name}</dt><dd>{value}</dd></>}</For></dl>
              </Match>
              <Match when={detail() === "response"}>
                <Show when={r().requestBodyPreview}>
                  {(body) => <><h4>{t("devtools.report.request_body")}</h4><pre>{body()}</pre></>}
                </Show>
                <Show when={r().responseBodyPreview} fallback={<p class="orvane-devtools-empty">{t("devtools.network.no_body")}</p>}>
                  <pre>{r().responseBodyPreview}</pre>
                </Show>
              </Match>
              <Match when={detail() === "timing"}>
                <Show when={r().timing?.restricted}><p>{t("devtools.timing.restricted")}</p></Show>
                <dl class="orvane-devtools-timing">
                  <For each={phases(r())}>
                    {([label, value]) => <Show when={value !== undefined}><dt>{t(label)}</dt><dd>{formatMs(value!)}</dd></Show>}
                  </For>
                  <Initiator request={r()} />
                </dl>
                <Show when={r().serverTiming?.length}>
                  <h4>{t("devtools.network.server_timing")}</h4>
                  <dl class="orvane-devtools-timing">
                    <For each={r().serverTiming}>
                      {(m) => <><dt>{m.desc ? `${m.name} (${m.desc})` : m.name}</dt><dd>{m.dur !== undefined ? formatMs(m.dur) : ""}</dd></>}
                    </For>
                  </dl>
                </Show>
              </Match>
            </Switch>
          </div>
        )}
      </Show>
    </div>
  );
}

// The drawer's performance view: one page load at a time (the latest or one picked from the tab's
// documents) with its vitals, navigation timeline, hints, trends, resources and the page's recent
// loads with an LCP chart.
import { createMemo, createSignal, For, Show } from "solid-js";
import { t } from "../i18n/translate";
import type { DrawerContext } from "./context";
import { formatBytes, formatMs, pathOf } from "./format";
import { allGreen, compare, entryOf, perfHints, trends, type Change } from "./perf";
import { perfReport } from "./reports";
import * as store from "./store";
import type { HistoryEntry, PerfRecord, VitalName } from "./types";

const VITALS: [VitalName, string][] = [["ttfb", "TTFB"], ["fcp", "FCP"], ["lcp", "LCP"], ["inp", "INP"], ["cls", "CLS"]];

function vitalText(name: VitalName, record: PerfRecord): string {
  const v = record.vitals[name];
  if (!v || v.status === "unsupported") return t("devtools.perf.unsupported");
  if (v.status === "pending" || v.value === undefined) return t("devtools.perf.pending");
  return name === "cls" ? v.value.toFixed(3) : formatMs(v.value);
}

function changeText(c: Change | undefined): string {
  if (!c) return "";
  if (c.dir === "same") return "=";
  return `${c.dir === "faster" ? "↓" : "↑"}${c.pct}%`;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

/** Phases laid end to end up to the first byte, then the download; marks at their offsets. */
function timeline(r: PerfRecord) {
  const n = r.navigation ?? {};
  const tls = num(n.tlsMs);
  const connect = num(n.connectMs) !== undefined ? Math.max(0, num(n.connectMs)! - (tls ?? 0)) : undefined;
  const phases: [string, number | undefined][] = [["redirect", num(n.redirectMs)], ["dns", num(n.dnsMs)], ["connect", connect], ["tls", tls],
    ["wait", num(n.waitMs)], ["download", num(n.downloadMs)]];
  const ttfb = num(n.ttfbMs) ?? r.vitals.ttfb?.value;
  const bars: { key: string; from: number; ms: number }[] = [];
  let at = 0;
  for (const [key, ms] of phases) {
    if (ms === undefined) continue;
    // The wait ends with the first byte, where the download starts.
    if (key === "wait" && ttfb !== undefined) at = Math.max(at, ttfb - ms);
    if (key === "download" && ttfb !== undefined) at = Math.max(at, ttfb);
    bars.push({ key, from: at, ms });
    at += ms;
  }
  const marks: [string, number | undefined][] = [["fp", r.fpMs], ["fcp", r.vitals.fcp?.value], ["lcp", r.vitals.lcp?.value],
    ["interactive", num(n.domInteractiveMs)], ["dcl", num(n.domContentLoadedMs)], ["load", num(n.loadMs)]];
  const shown = marks.filter((m): m is [string, number] => m[1] !== undefined);
  const end = Math.max(at, ...shown.map(([, v]) => v), 1);
  return { bars, marks: shown, end };
}

function Timeline(props: { record: PerfRecord }) {
  const data = () => timeline(props.record);
  const x = (ms: number) => (ms / data().end) * 100;
  return (
    <Show when={data().bars.length > 0 || data().marks.length > 0}>
      <h4>{t("devtools.perf.timeline")}</h4>
      <svg class="orvane-devtools-timeline" viewBox="0 0 100 24" preserveAspectRatio="none" role="img"
        aria-label={t("devtools.perf.timeline")}>
        <For each={data().bars}>
          {(b) => <rect class={`phase-${b.key}`} x={x(b.from)} y={2} width={Math.max(0.3, x(b.ms))} height={8}><title>{`${t(`devtools.perf.phase.${b.key}`)} ${formatMs(b.ms)}`}</title></rect>}
        </For>
        <For each={data().marks}>
          {([key, ms]) => <line class={`mark-${key}`} x1={x(ms)} x2={x(ms)} y1={0} y2={24}><title>{`${t(`devtools.perf.mark.${key}`)} ${formatMs(ms)}`}</title></line>}
        </For>
      </svg>
      <ul class="orvane-devtools-legend">
        <For each={data().bars}>{(b) => <li data-phase={b.key}>{t(`devtools.perf.phase.${b.key}`)} {formatMs(b.ms)}</li>}</For>
        <For each={data().marks}>{([key, ms]) => <li data-mark={key}>{t(`devtools.perf.mark.${key}`)} {formatMs(ms)}</li>}</For>
      </ul>
    </Show>
  );
}

/** The LCP values of the page's loads, oldest first, as a small line chart. */
export function LcpChart(props: { loads: HistoryEntry[] }) {
  const values = () => [...props.loads].reverse().map((h) => h.vitals.lcp?.value).filter((v): v is number => v !== undefined);
  const points = () => {
    const v = values();
    const max = Math.max(...v, 1);
    const step = v.length > 1 ? 100 / (v.length - 1) : 0;
    return v.map((value, i) => `${(i * step).toFixed(1)},${(28 - (value / max) * 26).toFixed(1)}`).join(" ");
  };
  return (
    <Show when={values().length > 0} fallback={<p class="orvane-devtools-muted" data-lcp-chart="unsupported">{t("devtools.perf.lcp_unsupported")}</p>}>
      <svg class="orvane-devtools-chart" viewBox="-2 0 104 30" preserveAspectRatio="none" role="img" aria-label={t("devtools.perf.lcp_chart")}
        data-lcp-chart={values().length}>
        <polyline points={points()} fill="none" stroke="currentColor" stroke-width="1.2" vector-effect="non-scaling-stroke" />
      </svg>
    </Show>
  );
}

export function PerfView(props: { ctx: DrawerContext }) {
  const id = props.ctx.tabId;
  const [picked, setPicked] = createSignal<string | undefined>();
  const records = () => store.tabActivity(id).perf;
  const latest = () => store.latestLoad(id);
  const shown = () => records().find((r) => r.id === picked()) ?? latest();
  const older = () => !!picked() && shown()?.id !== latest()?.id;
  const history = () => (shown() ? store.historyOf(shown()!.url) : undefined);
  const hints = createMemo(() => (shown() ? perfHints(shown()!) : []));
  const trendList = createMemo(() => (shown() && history() ? trends(entryOf(id, shown()!), history()!) : []));
  const rowChanges = (i: number, pick: (h: HistoryEntry) => number | undefined, floor = 50) => {
    const list = history() ?? [];
    const cur = pick(list[i]!);
    const prev = list[i + 1] ? pick(list[i + 1]!) : undefined;
    return cur !== undefined && prev !== undefined ? compare(cur, prev, floor) : undefined;
  };
  const vitalOf = (n: VitalName) => (h: HistoryEntry) => h.vitals[n]?.value;
  return (
    <div class="orvane-devtools-perf">
      <Show when={shown()} fallback={<p class="orvane-devtools-empty">{t("devtools.perf.empty")}</p>}>
        {(r) => (
          <>
            <div class="orvane-devtools-filters">
              <span class="orvane-devtools-muted" classList={{ "is-older": older() }} data-older={older() ? "true" : "false"}>
                {pathOf(r().url)} · {r().phase}{older() ? ` · ${t("devtools.perf.older")}` : ""}
              </span>
              <Show when={older()}>
                <button type="button" onClick={() => setPicked(undefined)}>{t("devtools.perf.show_current")}</button>
              </Show>
              <button type="button" onClick={() => props.ctx.ask(perfReport(r(), history(), id, props.ctx.agents()))}>{t("devtools.ask")}</button>
              <button type="button" onClick={() => void store.clearActivity(id, "perf")}>{t("devtools.clear")}</button>
            </div>
            <ul class="orvane-devtools-vitals">
              <For each={VITALS}>
                {([name, label]) => (
                  <li data-vital={name} data-rating={r().vitals[name]?.rating ?? r().vitals[name]?.status}>
                    <span>{label}</span><strong>{vitalText(name, r())}</strong>
                  </li>
                )}
              </For>
            </ul>
            <Timeline record={r()} />
            <Show when={hints().length > 0 || allGreen(r(), hints())}>
              <h4>{t("devtools.perf.hints")}</h4>
              <ul class="orvane-devtools-hints">
                <Show when={allGreen(r(), hints())}><li data-level="good">{t("devtools.perf.all_green")}</li></Show>
                <For each={hints()}>{(h) => <li data-level={h.level}>{t(h.key, h.params)}</li>}</For>
              </ul>
            </Show>
            <Show when={trendList().length > 0}>
              <h4>{t("devtools.perf.trends")}</h4>
              <ul class="orvane-devtools-trends">
                <For each={trendList()}>
                  {({ metric, change }) => (
                    <li data-trend={change.dir}>
                      {change.dir === "same" ? t("devtools.perf.trend.usual", { metric })
                        : t(`devtools.perf.trend.${change.dir}`, { metric, pct: change.pct })}
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <Show when={(r().resources?.byType.length ?? 0) > 0}>
              <h4>{t("devtools.perf.resources")}</h4>
              <ul class="orvane-devtools-types">
                <For each={[...r().resources!.byType].sort((a, b) => b.transferBytes - a.transferBytes)}>
                  {(type) => <li>{type.initiatorType} {type.count}× {formatBytes(type.transferBytes)}</li>}
                </For>
              </ul>
            </Show>
            <Show when={records().length > 1}>
              <h4>{t("devtools.perf.documents")}</h4>
              <ul class="orvane-devtools-documents">
                <For each={[...records()].reverse()}>
                  {(doc) => (
                    <li>
                      <button type="button" aria-pressed={doc.id === r().id} data-doc-id={doc.id} onClick={() => setPicked(doc.id)}>
                        {new Date(doc.ts).toLocaleTimeString()} {pathOf(doc.url)} · LCP {vitalText("lcp", doc)}
                      </button>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <h4>{t("devtools.perf.history")}</h4>
            <Show when={(history()?.length ?? 0) > 0} fallback={<p class="orvane-devtools-empty">{t("devtools.perf.history_empty")}</p>}>
              <LcpChart loads={history()!} />
              <table class="orvane-devtools-table orvane-devtools-history">
                <thead><tr><th /><th>TTFB</th><th>FCP</th><th>LCP</th><th>{t("devtools.perf.load")}</th><th>{t("devtools.perf.weight")}</th></tr></thead>
                <tbody>
                  <For each={history()}>
                    {(load, i) => (
                      <tr data-nav-id={load.navId}>
                        <td>{new Date(load.ts).toLocaleTimeString()}{" "}
                          <Show when={load.tabId === id && load.navId === r().navId}><em>{t("devtools.perf.this_one")}</em></Show>
                          <Show when={load.tabId !== id}><em>{t("devtools.perf.other_tab")}</em></Show>
                        </td>
                        <For each={["ttfb", "fcp", "lcp"] as VitalName[]}>
                          {(n) => (
                            <td>{load.vitals[n]?.value !== undefined ? formatMs(load.vitals[n].value!) : "—"}
                              <small data-change={n}>{changeText(rowChanges(i(), vitalOf(n)))}</small></td>
                          )}
                        </For>
                        <td>{load.loadMs !== undefined ? formatMs(load.loadMs) : "—"}<small>{changeText(rowChanges(i(), (h) => h.loadMs))}</small></td>
                        <td>{formatBytes(load.transferBytes)}<small>{changeText(rowChanges(i(), (h) => h.transferBytes, 0))}</small></td>
                      </tr>
                    )}
                  </For>
                </tbody>
              </table>
            </Show>
          </>
        )}
      </Show>
    </div>
  );
}

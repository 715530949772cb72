import { createMemo, createSignal, For, Show } from "solid-js";
import { spawnDetailPanel, type Item, type Panel } from "../canvas/store";
import { t, type TextKey } from "../i18n/translate";
import { ChartDrawing } from "./Chart";
import { CHART_TYPES, findChart, findTable, stripMarks, type ChartType } from "./detect";

const HEADERS: Record<string, TextKey> = {
  summarize: "synthesis.summary",
  compare: "synthesis.comparison",
  join: "synthesis.combined",
  speech: "synthesis.voice",
  chart: "chart.untitled",
  translate: "synthesis.translation",
  ask: "synthesis.answer",
};

function sourceTitle(item: Item): string {
  const d = (item.data ?? {}) as Record<string, unknown>;
  const named = [d.title, d.label, d.headline].find((v) => typeof v === "string" && v !== "");
  const text = typeof named === "string" ? named : t("synthesis.source");
  return text.length > 36 ? `${text.slice(0, 33)}…` : text;
}

export function SynthesisBody(props: { panel: Panel; items: Item[] }) {
  const s = () => props.panel.synthesis!;
  const chart = createMemo(() => findChart(s().markdown));
  const table = createMemo(() => (chart() ? null : findTable(s().markdown, s().status === "streaming")));
  const [chartType, setChartType] = createSignal<ChartType | null>(null);
  const words = () => Math.round(s().markdown.length / 6);
  return (
    <Show when={props.panel.synthesis}>
      <div class="orvane-synthesis" data-status={s().status}>
        <div class="orvane-synthesis-head">
          <strong>{t(HEADERS[s().action] ?? "synthesis.answer")}</strong>
          <span class="orvane-dim" role={s().status === "error" ? "alert" : undefined}>
            <Show when={s().status === "streaming"}>
              <span class="orvane-pulse" /> {t("synthesis.thinking")}
            </Show>
            <Show when={s().status === "error"}>{s().error || t("synthesis.failed")}</Show>
            <Show when={s().status === "done"}>
              {props.items.length === 1 ? t("synthesis.sources_one") : t("synthesis.sources", { count: props.items.length })}
              {" · "}
              {t("synthesis.words", { count: words() })}
            </Show>
          </span>
        </div>
        <Show when={props.items.length > 0}>
          <div class="orvane-synthesis-sources">
            <span class="orvane-dim">{t("synthesis.sources_label")}</span>
            <For each={props.items}>
              {(item) => (
                <button type="button" class="orvane-chip" title={t("synthesis.open", { title: sourceTitle(item) })}
                  onClick={() => spawnDetailPanel(item, props.panel.id)}>
                  {sourceTitle(item)}
                </button>
              )}
            </For>
          </div>
        </Show>
        <Show
          when={chart()}
          fallback={
            <Show
              when={table()}
              fallback={<div class="orvane-synthesis-text" classList={{ "is-speech": s().action === "speech" }}>{stripMarks(s().markdown)}</div>}
            >
              {(tb) => (
                <div class="orvane-compare">
                  <Show when={tb().intro}><p>{tb().intro}</p></Show>
                  <table>
                    <thead><tr><For each={tb().headers}>{(h) => <th>{h}</th>}</For></tr></thead>
                    <tbody>
                      <For each={tb().rows}>{(row) => <tr><For each={row}>{(c) => <td>{stripMarks(c)}</td>}</For></tr>}</For>
                    </tbody>
                  </table>
                  <Show when={tb().verdict}><p>{tb().verdict}</p></Show>
                </div>
              )}
            </Show>
          }
        >
          {(found) => (
            <div class="orvane-chart">
              <h4>{found().title ?? t("chart.untitled")}</h4>
              <div class="orvane-choice-group" role="radiogroup" aria-label={t("chart.type")}>
                <For each={CHART_TYPES}>
                  {(type) => (
                    <button type="button" role="radio" aria-checked={(chartType() ?? found().spec.type) === type} onClick={() => setChartType(type)}>
                      {t(`chart.type.${type}` as TextKey)}
                    </button>
                  )}
                </For>
              </div>
              <ChartDrawing spec={found().spec} type={chartType() ?? found().spec.type} />
              <Show when={found().insight}><p class="orvane-chart-insight">{found().insight}</p></Show>
            </div>
          )}
        </Show>
      </div>
    </Show>
  );
}

import { createEffect, createMemo, createSignal, For, on, Show } from "solid-js";
import { spawnDetailPanel } from "../canvas/detail";
import { updateSynthesis } from "./panels";
import type { Item, PanelOf } from "../panels/types";
import { removeFromSelection, selection, selectionCount } from "../canvas/selection";
import { t, type TextKey } from "../i18n/translate";
import { describeError } from "../runtime/capability";
import { Listen, listenText, type ListenHandle } from "../speech/Listen";
import { ChartDrawing } from "./Chart";
import { askChartModify, chartCsv, chartJson, chartMarkdown, saveBlob, svgToPng, type ChartState } from "./chart-tools";
import { CHART_TYPES, findChart, findTable, stripMarks, type ChartSpec, type ChartType, type FoundChart } from "./detect";

interface Line {
  role: "user" | "assistant";
  content: string;
}

const EXPORTS = ["png", "svg", "json", "csv"] as const;

function ChartView(props: { panel: PanelOf<"synthesis">; found: FoundChart }) {
  const [chartType, setChartType] = createSignal<ChartType | null>(null);
  const [text, setText] = createSignal("");
  const [waiting, setWaiting] = createSignal(false);
  let drawing!: HTMLDivElement;
  const state = (): ChartState => ({
    spec: props.found.spec,
    title: props.found.title ?? t("chart.untitled"),
    insight: props.found.insight ?? "",
  });
  const history = () => (props.panel.synthesis?.chatHistory ?? []) as Line[];
  const keep = (next: ChartState, lines: Line[]) =>
    updateSynthesis(props.panel.id, { markdown: chartMarkdown(next), chatHistory: lines });

  async function exportAs(format: (typeof EXPORTS)[number]) {
    const name = `chart-${Date.now()}.${format}`;
    const svg = drawing.querySelector("svg");
    if (format === "png") {
      if (!svg) return;
      try {
        saveBlob(await svgToPng(svg), name);
      } catch (err) {
        console.warn("[chart] PNG export failed:", err);
      }
    } else if (format === "svg" && svg) saveBlob(new Blob([new XMLSerializer().serializeToString(svg)], { type: "image/svg+xml" }), name);
    else if (format === "json") saveBlob(new Blob([chartJson(state())], { type: "application/json" }), name);
    else if (format === "csv") saveBlob(new Blob([chartCsv(state().spec, t("chart.csv_label_column"))], { type: "text/csv" }), name);
  }

  async function send() {
    const added = selection().map((e) => e.item);
    const typed = text().trim();
    if ((typed === "" && added.length === 0) || waiting()) return;
    const prompt = typed || t("chart.prompt.add_selected");
    const asked: Line = { role: "user", content: added.length > 0 ? `${prompt} (+${added.length} selected)` : prompt };
    const lines = [...history(), asked];
    setText("");
    setWaiting(true);
    keep(state(), lines);
    try {
      const reply = await askChartModify(state(), prompt, added);
      const d = reply.data ?? {};
      let next = state();
      let answer: string;
      if (!reply.success) answer = t("chart.failed", { detail: reply.error ?? "" });
      else if (d.needs_search && !d.response && !d.modified) answer = t("chart.not_enough_data", { query: d.query ?? prompt });
      else {
        if (d.modified && typeof d.type === "string" && Array.isArray(d.labels) && Array.isArray(d.datasets)) {
          const spec = findChart(JSON.stringify({ type: d.type, labels: d.labels, datasets: d.datasets }))?.spec as ChartSpec | undefined;
          if (spec) next = { spec, title: d.title || next.title, insight: d.insight || next.insight };
        }
        answer = d.response || (d.modified ? t("chart.updated") : d.needs_search ? t("chart.got_it_searched", { query: d.query ?? prompt }) : t("chart.got_it"));
      }
      for (const item of added) removeFromSelection(item.id);
      keep(next, [...lines, { role: "assistant", content: answer }]);
    } catch (err) {
      keep(state(), [...lines, { role: "assistant", content: t("error.prefixed", { detail: describeError(err) }) }]);
    } finally {
      setWaiting(false);
    }
  }

  return (
    <div class="orvane-chart">
      <h4>{state().title}</h4>
      <div class="orvane-settings-line">
        <div class="orvane-choice-group" role="radiogroup" aria-label={t("chart.type")}>
          <For each={CHART_TYPES}>
            {(type) => (
              <button type="button" role="radio" aria-checked={(chartType() ?? state().spec.type) === type} onClick={() => setChartType(type)}>
                {t(`chart.type.${type}` as TextKey)}
              </button>
            )}
          </For>
        </div>
        <span class="orvane-dim">{t("chart.export")}</span>
        <For each={EXPORTS}>
          {(format) => (
            <button type="button" class="orvane-button is-small" title={t("chart.export_as", { format: format.toUpperCase() })}
              onClick={() => void exportAs(format)}>
              {format.toUpperCase()}
            </button>
          )}
        </For>
      </div>
      <div ref={drawing}>
        <ChartDrawing spec={state().spec} type={chartType() ?? state().spec.type} />
      </div>
      <Show when={state().insight}>
        <p class="orvane-chart-insight">{state().insight}</p>
      </Show>
      <ul class="orvane-chart-chat">
        <For each={history()}>{(line) => <li class={`is-${line.role}`}>{line.content}</li>}</For>
        <Show when={waiting()}>
          <li class="orvane-dim">{t("chart.thinking")}</li>
        </Show>
      </ul>
      <div class="orvane-settings-line">
        <input type="text" class="orvane-modal-input" placeholder={t("chart.chat_placeholder")} aria-label={t("chart.chat_placeholder")}
          value={text()} onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }} />
        <Show when={selectionCount() > 0}>
          <button type="button" class="orvane-button is-small" onClick={() => void send()}>
            {t("chart.add_n", { count: selectionCount() })}
          </button>
        </Show>
      </div>
    </div>
  );
}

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

export function SynthesisBody(props: { panel: PanelOf<"synthesis">; items: Item[] }) {
  const s = () => props.panel.synthesis!;
  const chart = createMemo(() => findChart(s().markdown));
  const table = createMemo(() => (chart() ? null : findTable(s().markdown, s().status === "streaming")));
  const words = () => Math.round(s().markdown.length / 6);
  const listenable = () => s().status === "done" && s().markdown.trim() !== "";
  // A spoken synthesis reads itself once its answer is complete (not when it comes back restored).
  let listen: ListenHandle | undefined;
  let autoRead = false;
  createEffect(on(() => props.panel.synthesis?.status, (status, before) => {
    if (status === "done" && before !== undefined && before !== "done" && s().action === "speech") autoRead = true;
    if (autoRead && listen) {
      autoRead = false;
      listen.start();
    }
  }));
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
        <Show when={listenable()}>
          <Listen text={() => listenText(s().markdown)} voices onReady={(handle) => {
            listen = handle;
            if (autoRead) {
              autoRead = false;
              handle.start();
            }
          }} />
        </Show>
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
          {(found) => <ChartView panel={props.panel} found={found()} />}
        </Show>
      </div>
    </Show>
  );
}

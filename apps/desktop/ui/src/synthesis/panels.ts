// Synthesis panels: what an action over items (summary, comparison, chart, ...) writes as it streams.
import { addPanel, canvasEnvironment, findPlace, idSuffix, panelSize, updatePanelOf } from "../panels/panels";
import type { Item, Synthesis } from "../panels/types";
import type { Json } from "../panels/items";
import { t, type TextKey } from "../i18n/translate";

const ACTION_LABELS: Record<string, TextKey> = {
  summarize: "synthesis.summary",
  compare: "synthesis.comparison",
  join: "synthesis.combined",
  speech: "action.speech",
  chart: "chart.untitled",
  translate: "synthesis.translation",
  ask: "synthesis.answer",
};

function synthesisTitle(action: string, sourceCount: number): string {
  const label = ACTION_LABELS[action] ? t(ACTION_LABELS[action]!) : action;
  const sources = sourceCount === 1 ? t("synthesis.sources_one") : t("synthesis.sources", { count: sourceCount });
  return `${label} · ${sources}`;
}

export function spawnSynthesisPanel(action: string, sources: Item[], title?: string, titleSuffix = ""): string {
  const { preferred, minimum } = panelSize("synthesis");
  const box = findPlace(preferred, minimum);
  const now = canvasEnvironment().now();
  return addPanel({
    id: `panel-synth-${now}-${idSuffix()}`,
    serviceId: "orvane",
    title: (title ?? synthesisTitle(action, sources.length)) + titleSuffix,
    items: sources,
    kind: "synthesis",
    synthesis: { action, markdown: "", sourceIds: sources.map((s) => s.id), status: "streaming", chatHistory: [] },
    ...box,
  });
}

/** A chart that arrived as data: drawn at once, nothing to stream. */
export function spawnChartPanel(item: Item): string {
  const { preferred, minimum } = panelSize("chart");
  const box = findPlace(preferred, minimum);
  const data = item.data as Json;
  const chartTitle = typeof data.title === "string" && data.title !== "" ? data.title : t("common.untitled");
  const now = canvasEnvironment().now();
  return addPanel({
    id: `panel-chart-${now}-${idSuffix()}`,
    serviceId: "orvane",
    title: `${t("chart.untitled")} · ${chartTitle}`,
    items: [item],
    kind: "synthesis",
    synthesis: {
      action: "chart",
      markdown: String(data.markdown),
      sourceIds: [item.id],
      status: "done",
      chatHistory: [],
    },
    ...box,
  });
}

export function updateSynthesis(id: string, patch: Partial<Synthesis>): void {
  updatePanelOf(id, ["synthesis"], (p) => {
    if (p.synthesis) Object.assign(p.synthesis, patch);
  });
}

export function appendSynthesisMarkdown(id: string, text: string): void {
  updatePanelOf(id, ["synthesis"], (p) => {
    if (p.synthesis) p.synthesis.markdown += text;
  });
}

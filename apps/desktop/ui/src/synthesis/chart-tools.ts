// Chart exports and the chart conversation with the gateway.
import type { Item } from "../panels/types";
import { GATEWAY_URL } from "../runtime/config";
import type { ChartSpec } from "./detect";

export interface ChartState {
  spec: ChartSpec;
  title: string;
  insight: string;
}

/** The text a chart is kept as inside its synthesis, so it survives a restart. */
export function chartMarkdown(state: ChartState): string {
  return `${state.title}\n${JSON.stringify(state.spec)}\n${state.insight}`;
}

const csvCell = (v: string) => (/[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);

export function chartCsv(spec: ChartSpec, labelColumn: string): string {
  const header = [labelColumn, ...spec.datasets.map((d) => d.label)].map(csvCell).join(",");
  const rows = spec.labels.map((label, i) =>
    [csvCell(label), ...spec.datasets.map((d) => (d.data[i] === undefined ? "" : String(d.data[i])))].join(","),
  );
  return [header, ...rows].join("\n");
}

export function chartJson(state: ChartState): string {
  return JSON.stringify({ title: state.title, insight: state.insight, type: state.spec.type, labels: state.spec.labels, datasets: state.spec.datasets }, null, 2);
}

export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** The drawing at twice its size on the chart background, as PNG. */
export async function svgToPng(svg: SVGSVGElement): Promise<Blob> {
  const box = svg.getBoundingClientRect();
  const width = Math.max(1, Math.round(box.width * 2));
  const height = Math.max(1, Math.round(box.height * 2));
  const clone = svg.cloneNode(true) as SVGSVGElement;
  clone.setAttribute("width", String(width));
  clone.setAttribute("height", String(height));
  const url = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(clone)], { type: "image/svg+xml" }));
  try {
    const img = new Image();
    await new Promise<void>((ok, fail) => {
      img.onload = () => ok();
      img.onerror = () => fail(new Error("the drawing could not be read"));
      img.src = url;
    });
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no 2D canvas");
    ctx.fillStyle = "#0a0a14";
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(img, 0, 0, width, height);
    return await new Promise<Blob>((ok, fail) => canvas.toBlob((b) => (b ? ok(b) : fail(new Error("no PNG"))), "image/png"));
  } finally {
    URL.revokeObjectURL(url);
  }
}

export interface ChartReply {
  success?: boolean;
  error?: string;
  data?: {
    response?: string;
    modified?: boolean;
    type?: string;
    labels?: unknown;
    datasets?: unknown;
    title?: string;
    insight?: string;
    needs_search?: boolean;
    query?: string;
  };
}

export async function askChartModify(state: ChartState, prompt: string, added: Item[], fetchImpl: typeof fetch = fetch): Promise<ChartReply> {
  const response = await fetchImpl(`${GATEWAY_URL}/v1/agent/chart-modify`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      current_spec: state.spec,
      current_title: state.title,
      current_insight: state.insight,
      prompt,
      new_items: added.map((item) => {
        const d = (item.data ?? {}) as Record<string, unknown>;
        const body = ["body_md", "body_markdown", "body", "content", "summary", "description"]
          .map((k) => d[k])
          .find((v) => typeof v === "string" && v !== "") as string | undefined;
        const title = [d.title, d.label, d.headline].find((v) => typeof v === "string" && v !== "");
        return { id: item.id, title: typeof title === "string" ? title : "", body: (body ?? "").slice(0, 5000), source: item.serviceId };
      }),
    }),
  });
  return (await response.json()) as ChartReply;
}

// What a synthesis answer holds: a chart specification, a comparison table, or text.

export type ChartType = "bar" | "line" | "pie" | "doughnut";
export const CHART_TYPES: readonly ChartType[] = ["bar", "line", "pie", "doughnut"];
export const PALETTE = ["#FFB84D", "#00C9DB", "#FF7A3D", "#a855f7", "#22c55e", "#3b82f6", "#ec4899", "#f97316"];

export interface Dataset {
  label: string;
  data: number[];
  color?: string;
  colors?: string[];
}

export interface ChartSpec {
  type: ChartType;
  labels: string[];
  datasets: Dataset[];
}

export interface FoundChart {
  spec: ChartSpec;
  title: string | null;
  insight: string | null;
}

function matchingBrace(text: string, start: number): number {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}") {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

const TYPE_MARK = new RegExp(`"type"\\s*:\\s*"(${CHART_TYPES.join("|")})"`);

function asSpec(value: unknown): ChartSpec | null {
  const o = value as Record<string, unknown> | null;
  if (!o || typeof o !== "object" || !CHART_TYPES.includes(o.type as ChartType)) return null;
  if (!Array.isArray(o.labels) || !Array.isArray(o.datasets)) return null;
  return {
    type: o.type as ChartType,
    labels: o.labels.map((l) => String(l)),
    datasets: o.datasets.flatMap((d) => {
      const ds = d as Record<string, unknown> | null;
      if (!ds || typeof ds !== "object" || !Array.isArray(ds.data)) return [];
      return [
        {
          label: typeof ds.label === "string" ? ds.label : "",
          data: ds.data.map((n) => (typeof n === "number" && Number.isFinite(n) ? n : Number(n) || 0)),
          ...(typeof ds.color === "string" ? { color: ds.color } : {}),
          ...(Array.isArray(ds.colors) ? { colors: ds.colors.filter((c): c is string => typeof c === "string") } : {}),
        },
      ];
    }),
  };
}

export function findChart(text: string): FoundChart | null {
  for (let start = text.indexOf("{"); start >= 0; ) {
    const end = matchingBrace(text, start);
    if (end < 0) return null;
    const candidate = text.slice(start, end + 1);
    if (TYPE_MARK.test(candidate)) {
      try {
        const spec = asSpec(JSON.parse(candidate));
        if (spec) {
          const before = text.slice(0, start).replace(/```[a-z]*\s*$/i, "").trim();
          const after = text.slice(end + 1).replace(/^\s*```/, "").trim();
          const lines = before.split("\n").map((l) => l.trim()).filter((l) => l !== "");
          const insight = after.split("\n").map((l) => l.trim()).find((l) => l.length > 10) ?? null;
          return { spec, title: lines.length > 0 ? lines[lines.length - 1]!.replace(/^#+\s*/, "") : null, insight };
        }
      } catch {
        // Not JSON: go on after it.
      }
    }
    start = text.indexOf("{", end + 1);
  }
  return null;
}

export interface FoundTable {
  intro: string;
  headers: string[];
  rows: string[][];
  verdict: string;
}

export function stripMarks(text: string): string {
  return text
    .replace(/^#{1,6}\s+/gm, "")
    .replace(/\*\*|__|(?<!\w)[*_](?!\s)|`/g, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
}

function cells(line: string): string[] {
  const parts = line.split(/(?<!\\)\|/).map((c) => c.replace(/\\\|/g, "|").trim());
  if (parts.length > 0 && parts[0] === "") parts.shift();
  if (parts.length > 0 && parts[parts.length - 1] === "") parts.pop();
  return parts;
}

const isSeparator = (line: string) => {
  const c = cells(line);
  return c.length > 0 && c.every((x) => /^:?-+:?$/.test(x));
};

export function findTable(text: string, streaming: boolean): FoundTable | null {
  const lines = text.split("\n").filter((l) => !/^\s*```/.test(l));
  for (let i = 0; i + 1 < lines.length; i++) {
    const header = lines[i]!;
    if (!header.includes("|") || cells(header).length < 2 || !isSeparator(lines[i + 1]!)) continue;
    const headers = cells(header).map(stripMarks);
    if (headers.every((h) => h === "")) continue;
    const rows: string[][] = [];
    let j = i + 2;
    for (; j < lines.length; j++) {
      const line = lines[j]!;
      if (line.trim() === "" || !line.includes("|")) break;
      if (isSeparator(line)) continue;
      const row = cells(line);
      const last = j === lines.length - 1;
      if (streaming && last && !line.trimEnd().endsWith("|") && row.length < headers.length) continue;
      rows.push(headers.map((_, k) => row[k] ?? ""));
    }
    if (rows.length === 0) return null;
    return {
      intro: stripMarks(lines.slice(0, i).join("\n")).trim(),
      headers,
      rows,
      verdict: stripMarks(lines.slice(j).join("\n")).trim(),
    };
  }
  return null;
}

/** Grid step for a bar chart: a round number near a fifth of the largest value. */
export function gridStep(max: number): number {
  const top = Math.max(1, max);
  const k = Math.floor(Math.log10(top / 5));
  const fraction = top / 5 / 10 ** k;
  const m = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  return m * 10 ** k;
}

export function shortValue(n: number): string {
  const abs = Math.abs(n);
  if (abs >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (abs >= 1000) return `${(n / 1000).toFixed(1)}k`;
  if (Number.isInteger(n)) return String(n);
  return abs < 10 ? n.toFixed(2) : n.toFixed(1);
}

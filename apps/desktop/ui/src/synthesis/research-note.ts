// A research note compiled from selected canvas items: one section per item, separated by rules.
import type { Item } from "../panels/types";
import { t } from "../i18n/translate";

const BODY_KEYS = ["body_md", "body_markdown", "body", "content", "summary", "description"];
const TITLE_KEYS = ["title", "label", "headline"];
export const NOTE_BODY_LIMIT = 3000;

function first(data: Record<string, unknown>, keys: string[]): string | undefined {
  for (const key of keys) if (typeof data[key] === "string" && data[key] !== "") return data[key] as string;
  return undefined;
}

export function researchNote(items: readonly Item[]): string {
  const sections = items.map((item) => {
    const d = (item.data ?? {}) as Record<string, unknown>;
    const title = first(d, TITLE_KEYS) ?? t("common.untitled");
    const body = (first(d, BODY_KEYS) ?? "").slice(0, NOTE_BODY_LIMIT);
    return `## ${title}\n*${t("doc.source", { source: item.serviceId })}*\n\n${body}`;
  });
  return `# ${t("doc.title")}\n*${t("doc.sources_compiled", { count: items.length })}*\n\n${sections.join("\n\n---\n\n")}`;
}

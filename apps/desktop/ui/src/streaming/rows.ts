// The Streaming menu's rows: one model for every row, so each states its readiness in the same words.
import type { EmbedProvider } from "../minitv/embed";
import { t, type TextKey } from "../i18n/translate";
import { serviceDomain, type StreamingServiceRow } from "./services";

export type Readiness = "ready" | "needs-session" | "needs-link" | "demo" | "unreachable" | "unknown";
export const READY_COLOURS: Record<Readiness, string> = {
  ready: "#3DDC84",
  "needs-session": "#FFB020",
  "needs-link": "#3D7BFF",
  demo: "#9B8AFB",
  unreachable: "#FF5C5C",
  unknown: "#8A8F98",
};
export const readinessText = (r: Readiness) => t(`connectors.state.${r.replace("-", "_")}` as TextKey);

export interface StreamingRow {
  key: string;
  name: string;
  subtitle: string;
  readiness: Readiness;
  service: StreamingServiceRow;
  /** The Mini TV providers a link of this service plays through, when it goes through the Mini TV. */
  providers: EmbedProvider[];
  note?: string;
  blocked?: string;
}

/**
 * The row of a streaming service; a Mini TV service looks its slugs up in the provider table. Any
 * other is ready only once the sign-in check has seen its session (`signIn`, the shown sign-in
 * state): nothing else tells whether it can play.
 */
export function streamingRow(service: StreamingServiceRow, table: EmbedProvider[] | null, signIn?: string): StreamingRow {
  const base = { key: `streaming:${service.id}`, name: service.name, subtitle: serviceDomain(service), service, providers: [] as EmbedProvider[] };
  if (!service.minitv) return { ...base, readiness: signIn === "signed-in" ? "ready" : signIn === "signed-out" ? "needs-session" : "unknown" };
  if (!table) return { ...base, readiness: "unknown", note: t("connectors.streaming.play.registry_unread") };
  const found = service.minitv.map((slug) => table.find((p) => p.slug === slug)).filter((p): p is EmbedProvider => !!p);
  if (found.length === 0) {
    return { ...base, readiness: "unknown", blocked: t("connectors.streaming.registry_missing", { slugs: service.minitv.join(", ") }) };
  }
  const keeps = found.some((p) => p.timeApi && p.timeApi !== "none");
  return { ...base, readiness: "needs-link", providers: found,
    note: t(keeps ? "connectors.streaming.play.minitv_keeps_time" : "connectors.streaming.play.minitv_restarts") };
}

export const rowMatches = (name: string, key: string, search: string) => {
  const q = search.trim().toLowerCase();
  return q === "" || name.toLowerCase().includes(q) || key.toLowerCase().includes(q);
};


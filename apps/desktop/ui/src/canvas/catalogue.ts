// Labels and accent colours of the services the demo network offers, for panel titles and headers.
// Ids are the demo network's service ids; anything else shows its id and the default colour.

export interface CatalogueEntry {
  label: string;
  accent: string;
}

export const DEFAULT_ACCENT = "#FF7A3D";

export const DEMO_CATALOGUE: Readonly<Record<string, CatalogueEntry>> = {
  orvane: { label: "Orvane", accent: "#FF7A3D" },
  dailo: { label: "Dailo News", accent: "#3D7BFF" },
  tunely: { label: "Tunely", accent: "#1DB97A" },
  vidora: { label: "Vidora", accent: "#E5484D" },
  chirpa: { label: "Chirpa", accent: "#2CB5E8" },
  ledgo: { label: "Ledgo Bank", accent: "#14A37F" },
  mailo: { label: "Mailo", accent: "#D6409F" },
  shopio: { label: "Shopio", accent: "#F2A516" },
  calendo: { label: "Calendo", accent: "#8E4EC6" },
  munchy: { label: "Munchy", accent: "#E8662C" },
  ridely: { label: "Ridely", accent: "#111827" },
};

export function serviceLabel(serviceId: string): string {
  const entry = DEMO_CATALOGUE[serviceId];
  if (entry) return entry.label;
  return serviceId.charAt(0).toUpperCase() + serviceId.slice(1);
}

export function serviceAccent(serviceId: string): string {
  return DEMO_CATALOGUE[serviceId]?.accent ?? DEFAULT_ACCENT;
}

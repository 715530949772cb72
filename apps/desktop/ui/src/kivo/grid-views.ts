// Numbers of the media and ride views.

/** Likes above 1000 in thousands with one decimal, views without decimals. */
export function pulseCount(n: number, kind: "likes" | "views"): string {
  if (n <= 1000) return String(n);
  return kind === "likes" ? `${(n / 1000).toFixed(1)}K` : `${Math.round(n / 1000)}K`;
}

/** Green from 8, yellow from 6, else red. */
export function ratingColour(rating: number): string {
  return rating >= 8 ? "#22c55e" : rating >= 6 ? "#eab308" : "#ef4444";
}

/** Minutes as "45m", or "1h 45m" from an hour on. */
export function minutesText(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`;
}

export const RIDE_STATUS_COLOURS: Record<string, string> = {
  completed: "#22c55e",
  cancelled: "#ef4444",
  in_progress: "#f59e0b",
  arriving: "#f59e0b",
};

export function genres(value: unknown): string[] {
  return typeof value === "string" ? value.split(/[,/]/).map((g) => g.trim()).filter(Boolean) : [];
}

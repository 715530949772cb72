// Cutting texts to a length, with "…" where they were cut.

/** Trims, and cuts a text longer than `limit` characters to limit − 1 of them plus "…". */
export function cut(text: string, limit: number): string {
  const trimmed = text.trim();
  const chars = [...trimmed];
  return chars.length > limit ? `${chars.slice(0, limit - 1).join("")}…` : trimmed;
}

/** The first `keep` UTF-16 units and "…" once the text is longer than `longerThan`; titles keep a margin. */
export function clipTitle(text: string, keep: number, longerThan: number): string {
  return text.length > longerThan ? `${text.slice(0, keep)}…` : text;
}

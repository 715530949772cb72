// Which addresses taken from outside data may be opened or shown: only absolute http and https ones.

export type LinkRefusal = "empty" | "unparseable" | "scheme";

/** Why the address may not be used, or undefined when it may. */
export function linkRefusal(url: unknown): LinkRefusal | undefined {
  if (typeof url !== "string" || url.trim() === "") return "empty";
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return "unparseable";
  }
  return parsed.protocol === "http:" || parsed.protocol === "https:" ? undefined : "scheme";
}

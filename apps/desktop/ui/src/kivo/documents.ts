// KIVO documents the data views read on their own (a thread, a menu, an account's transactions).
// Inside the shell they come through the core's fetch in the user's language: the page's policy
// reaches only the maker's hosts, and the page's own fetch would ask in the engine's language.
import { inShell } from "../runtime/ipc";
import { fetchUrlInUserLanguage } from "./content-language";

/** The JSON document at `url`; rejects when it cannot be fetched or is not JSON. */
export async function getKivoDocument(url: string): Promise<unknown> {
  if (inShell()) {
    const text = await fetchUrlInUserLanguage(url);
    if (typeof text !== "string") throw new Error("the core answered no text");
    return JSON.parse(text) as unknown;
  }
  const response = await fetch(url, { headers: { Accept: "application/json" }, credentials: "omit" });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await response.json()) as unknown;
}

// What the address field makes of typed text. The core normalises again with the same rules; this
// copy decides what the history shows before the page answers.

/** The page a new tab opens on, and the search engine's query address. */
export const START_PAGE = "https://www.google.com/";
export const SEARCH_URL = "https://www.google.com/search?q=";

const LOCAL = /^(localhost|\d{1,3}(\.\d{1,3}){3}|\[[0-9A-Fa-f:.]+\])(:\d+)?([/?#].*)?$/i;
const HOST_LIKE = /^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)+(:\d+)?([/?#].*)?$/;

export function normalizeAddress(typed: string): string {
  const text = typed.trim();
  if (!text) return START_PAGE;
  if (/^https?:\/\//i.test(text)) return text;
  // A run's report or recording that no program of the system opens; the core checks where it is.
  if (/^file:\/\//i.test(text)) return text;
  // localhost and IP literals are local servers, which rarely speak TLS.
  if (LOCAL.test(text)) return `http://${text}`;
  if (HOST_LIKE.test(text)) return `https://${text}`;
  return SEARCH_URL + encodeURIComponent(text);
}

/** The host name in lower case without a leading "www.", for http(s) addresses; else "". */
export function siteHost(address: string): string {
  try {
    const url = new URL(address);
    if (url.protocol !== "http:" && url.protocol !== "https:") return "";
    return url.hostname.toLowerCase().replace(/^www\./, "");
  } catch {
    return "";
  }
}

/** Two addresses are the same page when they are equal without trailing "#" and "/" characters. */
export function sameAddress(a: string, b: string): boolean {
  const trim = (s: string) => s.replace(/[#/]+$/, "");
  return trim(a) === trim(b);
}

/** host:port of an address, "" when it has none. */
export function hostWithPort(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return "";
  }
}

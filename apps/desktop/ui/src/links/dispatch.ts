// How a link in the app opens: read as a page, in a browser panel, in the system browser, or after
// asking. Every view that shows links from outside goes through here.
import { setLinkToOpen } from "../overlays/ui-state";
import { spawnBrowserPanel } from "../panels/browser";
import { sendPageEvent, PAGE_EVENTS } from "../runtime/page-events";
import { channelFromAddress, openInMiniTv } from "./channel";
import { linkOpen } from "../preferences/preferences";

const REFUSED = /^\s*(javascript|data|about|blob|vbscript):/i;

export interface SafeLink {
  url: string;
  title: string;
  readable: boolean;
}

/** Null when the href is no link or names a scheme that could run code. */
export function sanitizeLink(href: string | null | undefined, resolved: string | undefined, text: string): SafeLink | null {
  if (!href || href.startsWith("#")) return null;
  const url = resolved || href;
  if (REFUSED.test(url) || REFUSED.test(href)) return null;
  return { url, title: text.trim().slice(0, 120), readable: true };
}

export type LinkAction = "read" | "browse" | "minitv" | "external" | "ask";

export function decideLinkAction(mods: { alt?: boolean; ctrl?: boolean; meta?: boolean; shift?: boolean }, readable: boolean): LinkAction {
  if (mods.alt) return "external";
  if (mods.ctrl || mods.meta) return "browse";
  if (mods.shift) return "ask";
  return readable ? linkOpen() : "browse";
}

const domainOf = (url: string) => {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
};

export function faviconFor(domain: string): string {
  return domain ? `https://icons.duckduckgo.com/ip3/${encodeURIComponent(domain)}.ico` : "";
}

export async function openLink(link: SafeLink, action: LinkAction): Promise<void> {
  const domain = domainOf(link.url);
  const detail = { url: link.url, title: link.title, domain, favicon: faviconFor(domain) };
  switch (action) {
    case "read":
      sendPageEvent(PAGE_EVENTS.readAgentic, detail);
      return;
    case "browse":
      spawnBrowserPanel(link.url);
      return;
    case "minitv": {
      const channel = channelFromAddress(link.url, link.title);
      if (!channel || !openInMiniTv(channel)) spawnBrowserPanel(link.url);
      return;
    }
    case "external": {
      const { openUrl } = await import("../runtime/opener");
      await openUrl(link.url).catch((err) => console.warn("[links] could not open in the system browser:", err));
      return;
    }
    case "ask": {
      const focused = document.activeElement;
      setLinkToOpen({ ...detail, readable: link.readable, returnFocus: focused instanceof HTMLElement ? focused : null });
      return;
    }
  }
}

/** A click on a rendered link: never the default navigation. */
export function routeLinkClick(event: MouseEvent, anchor: HTMLAnchorElement): void {
  event.preventDefault();
  const link = sanitizeLink(anchor.getAttribute("href"), anchor.href, anchor.textContent ?? "");
  if (!link) return;
  void openLink(link, decideLinkAction({ alt: event.altKey, ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey }, link.readable));
}

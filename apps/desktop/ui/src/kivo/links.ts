// The one way a card opens an address taken from service data: only absolute http and https
// addresses, first offered to the app's link dispatcher, else handed to the system browser.
import { rendererTranslate as rt } from "../i18n/renderer";
import { linkRefusal, type LinkRefusal } from "../lib/link-check";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";

export interface ServiceLink {
  url: string;
  title?: string;
  domain?: string;
  favicon?: string;
  readable?: boolean;
  modifiers?: { altKey?: boolean; metaKey?: boolean; ctrlKey?: boolean; shiftKey?: boolean };
}

export function refusalTip(reason: LinkRefusal, url: string): string {
  const shown = url.slice(0, 200);
  return reason === "scheme" ? rt("render.link.refused_scheme_tip", { url: shown }) : rt("render.link.refused_tip", { url: shown });
}

/** Opens the link, or returns why it will not. */
export function openServiceLink(link: ServiceLink): LinkRefusal | undefined {
  const reason = linkRefusal(link.url);
  if (reason) {
    console.warn("[orvane] refused to open a", reason, "URL from service data:", link.url);
    return reason;
  }
  const detail = { ...link, url: link.url.trim(), readable: link.readable ?? true };
  if (!sendPageEvent(PAGE_EVENTS.openLink, detail, true)) return undefined;
  void import("../runtime/opener")
    .then(({ openUrl }) => openUrl(detail.url))
    .catch(() => {
      window.open(detail.url, "_blank", "noopener,noreferrer");
    });
  return undefined;
}

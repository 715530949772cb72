// Choices a panel's language line offers beyond the plain Translate button, and the one-time
// banner for a service that has nothing in the reader's language.
import { language } from "../i18n/language";
import { translationTargets, type ContentLanguageReport, type TranslationTarget } from "./content-language";
import { primaryOf } from "./language-tags";

/**
 * The target chooser's list: the service's other languages (asked of the service), then machine
 * translation, leaving out machine translation into the interface language, which Translate does.
 */
export function chooserTargets(args: { served?: string; contentLanguages?: readonly string[] }, interfaceLanguage: string = language()): TranslationTarget[] {
  return translationTargets(args).filter((t) => !(t.via === "machine" && primaryOf(t.tag) === primaryOf(interfaceLanguage)));
}

const shownServices = new Set<string>();

/**
 * Claims a showing of `serviceId`'s panel: true only on the first showing of that id in this run,
 * and only when its report says the service does not publish in the reader's language.
 */
export function claimUnsupportedBanner(serviceId: string, report: ContentLanguageReport | undefined, shown: Set<string> = shownServices): boolean {
  const first = !shown.has(serviceId);
  shown.add(serviceId);
  return first && report?.state === "unsupported";
}

// What a browser panel's developer menu works out before it calls the core: a project profile's id
// from a typed name, the names of profiles, and the kinds of site data each clearing choice sends.
import type { BrowserProfile } from "../panels/types";
import { t } from "../i18n/translate";

const VALID_ID = /^[a-z0-9][a-z0-9._-]{0,63}$/;

/** The profile id a project name gives, or null when nothing usable is left of it. */
export function projectIdFromName(name: string): string | null {
  const id = name
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, "-")
    .replace(/^[^a-z0-9]+/, "")
    .replace(/-+$/, "")
    .slice(0, 64)
    .replace(/[._-]+$/, "");
  return VALID_ID.test(id) ? id : null;
}

export function profileName(profile: BrowserProfile | undefined): string {
  if (!profile || profile.kind === "default") return t("profile.default");
  if (profile.kind === "ephemeral") return t("profile.ephemeral");
  return t("profile.project", { name: profile.label?.trim() || profile.id || "" });
}

export const CLEAR_CHOICES = [
  { key: "all", kinds: ["all"] },
  { key: "cookies", kinds: ["cookies"] },
  { key: "storage", kinds: ["localStorage", "sessionStorage", "indexedDB"] },
  { key: "cache", kinds: ["cache"] },
  { key: "serviceWorkers", kinds: ["serviceWorkers"] },
] as const;

export type ClearChoice = (typeof CLEAR_CHOICES)[number];

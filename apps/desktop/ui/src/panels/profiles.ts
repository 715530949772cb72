// The browser-profile list the URL bar and the browser panels offer.
import { isObj } from "../lib/read";
import { createSignal } from "solid-js";
import { closePanel, getPanel } from "../panels/panels";
import type { BrowserProfile } from "../panels/types";
import { START_PAGE } from "../lib/address";
import { spawnBrowserPanel } from "../panels/browser";
import { currentUrl } from "../panels/tabs";
import { browserProfileDelete, browserProfilesList } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { inShell } from "../runtime/ipc";

export interface ProfileEntry {
  id: string;
  kind: string;
  label?: string;
}

const [profiles, setProfiles] = createSignal<readonly ProfileEntry[] | null>(null);
const [profilesError, setProfilesError] = createSignal<string | null>(null);
export { profiles, profilesError };

export const RELOAD_AFTER_PROJECT_MS = 1500;

function entries(reply: unknown): ProfileEntry[] {
  const list = Array.isArray(reply) ? reply : isObj(reply) && Array.isArray(reply.profiles) ? reply.profiles : [];
  return list.flatMap((p) => {
    const o = p as Record<string, unknown> | null;
    if (!o || typeof o.id !== "string") return [];
    return [{ id: o.id, kind: typeof o.kind === "string" ? o.kind : "project", ...(typeof o.label === "string" ? { label: o.label } : {}) }];
  });
}

export async function reloadProfiles(): Promise<void> {
  if (!inShell()) return;
  try {
    setProfiles(entries(await browserProfilesList()));
    setProfilesError(null);
  } catch (err) {
    setProfilesError(describeError(err));
  }
}

export async function deleteProfile(id: string): Promise<void> {
  try {
    await browserProfileDelete(id);
  } finally {
    await reloadProfiles();
  }
}

/** Opens the panel's page (where its tab is now) again in a new panel with another profile. */
export function reopenWithProfile(panelId: string, profile: BrowserProfile, closeOld: boolean): string | null {
  const panel = getPanel(panelId);
  if (!panel) return null;
  const address = currentUrl(panelId) || (panel.kind === "browser" ? panel.browserUrl : undefined) || START_PAGE;
  // The default profile is what a panel without one uses.
  const id = spawnBrowserPanel(address, undefined, profile.kind === "default" ? undefined : profile);
  if (closeOld) closePanel(panelId);
  if (profile.kind === "project") setTimeout(() => void reloadProfiles(), RELOAD_AFTER_PROJECT_MS);
  return id;
}

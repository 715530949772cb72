// Browser tabs, their profiles and site data.
import { invoke } from "../ipc";
import { checkedResult, KeptSecretsStateSchema, ProfileDeletedSchema, SiteDataClearedSchema, TabOpenedSchema } from "../results";
import { nothing, type Args, type Rect } from "./args";

export interface ProfileRequest {
  kind: string;
  id?: string;
  label?: string;
}

export function browserTabOpen(tab: {
  tabId: string;
  url: string;
  x: number;
  y: number;
  w: number;
  h: number;
  profile?: ProfileRequest;
}) {
  const args: Args = { tabId: tab.tabId, url: tab.url, x: tab.x, y: tab.y, w: tab.w, h: tab.h };
  // The default profile is what the core uses without one.
  if (tab.profile && tab.profile.kind !== "default") args.profile = tab.profile;
  return checkedResult("browser_tab_open", invoke("browser_tab_open", args), TabOpenedSchema);
}
export const browserTabSetBounds = (b: { tabId: string } & Rect): Promise<void> =>
  invoke("browser_tab_set_bounds", { tabId: b.tabId, x: b.x, y: b.y, w: b.w, h: b.h }).then(nothing);
export const browserTabHide = (tabId: string): Promise<void> => invoke("browser_tab_hide", { tabId }).then(nothing);
export const browserTabsHideAll = (): Promise<void> => invoke("browser_tabs_hide_all").then(nothing);
export const browserTabNavigate = (tabId: string, url: string): Promise<void> =>
  invoke("browser_tab_navigate", { tabId, url }).then(nothing);
export const browserTabClose = (tabId: string): Promise<void> => invoke("browser_tab_close", { tabId }).then(nothing);
/** The tabs of the browser panels brought back from the saved workspace, once at start. */
export const browserTabsRestored = (tabIds: string[]): Promise<void> =>
  invoke("browser_tabs_restored", { tabIds }).then(nothing);
/** Each change of the read of the secrets typed into the restored tabs: `{state}`, as the commands below answer. */
export const KEPT_SECRETS_EVENT = "devmcp:kept-secrets";
export const keptSecretsStatus = () =>
  checkedResult("kept_secrets_status", invoke("kept_secrets_status"), KeptSecretsStateSchema);
/** Asks the keyring to unlock; it answers once the user has answered the keyring's own dialog. */
export const keptSecretsUnlock = () =>
  checkedResult("kept_secrets_unlock", invoke("kept_secrets_unlock"), KeptSecretsStateSchema);
export const browserTabToggleDevtools = (tabId: string): Promise<void> =>
  invoke("browser_tab_toggle_devtools", { tabId }).then(nothing);
export const browserTabHardReload = (tabId: string) => invoke("browser_tab_hard_reload", { tabId });
export const browserTabClearSiteData = (tabId: string, kinds: string[] | undefined, reload: boolean | undefined) =>
  checkedResult("browser_tab_clear_site_data", invoke("browser_tab_clear_site_data", { tabId, kinds, reload }), SiteDataClearedSchema);
export const browserProfilesList = () => invoke("browser_profiles_list");
export const browserProfileDelete = (id: string) =>
  checkedResult("browser_profile_delete", invoke("browser_profile_delete", { id }), ProfileDeletedSchema);
export const browserSessionProbe = (domains: Iterable<string>) =>
  invoke("browser_session_probe", { domains: Array.from(domains) });

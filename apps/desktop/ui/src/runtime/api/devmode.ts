// Developer mode: the MCP server's settings, status, shared tabs and client set-up.
import { invoke } from "../ipc";

export const DEVMCP_ACTIVITY_EVENT = "devmcp:activity";
export const DEVMCP_CLIENT_EVENT = "devmcp:client";
export const DEVMCP_DEVTOOLS_SHOW_EVENT = "devmcp:devtools-show";
export const DEVMCP_OPEN_TAB_REQUEST_EVENT = "devmcp:open-tab-request";
export const DEVMCP_STATUS_EVENT = "devmcp:status";
export const DEVMCP_TAB_SHARED_EVENT = "devmcp:tab-shared";

/** Developer-mode slow-call threshold shown when the settings give none. */
export const DEFAULT_SLOW_API_MS = 1500;

export const devmcpGetSettings = () => invoke("devmcp_get_settings");
export const devmcpSetSettings = (settings: unknown) => invoke("devmcp_set_settings", { settings });
export const devmcpSetTabShared = (tabId: string, shared: boolean) =>
  invoke("devmcp_set_tab_shared", { tabId, shared });
export const devmcpDisconnect = () => invoke("devmcp_disconnect");
export const devmcpStatus = () => invoke("devmcp_status");
export const devmcpClientTargets = () => invoke("devmcp_client_targets");
export const devmcpClientInstall = (target: string) => invoke("devmcp_client_install", { target });
export const devmcpClientUninstall = (target: string) => invoke("devmcp_client_uninstall", { target });

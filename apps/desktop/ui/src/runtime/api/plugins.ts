// Local app plugins, through the plugin backend.
import { currentPluginBackend } from "./backends";

export const PLUGIN_PRESENCE_EVENT = "plugin:presence";
export const PLUGIN_QUEUE_EVENT = "plugin:queue";
export const PLUGIN_STATE_EVENT = "plugin:state";

const plugin = (cmd: string, args?: Record<string, unknown>) => currentPluginBackend().invoke(cmd, args);

export const pluginsList = () => plugin("plugins_list");
export const pluginPairBegin = (pluginId: string, scopes?: string[]) =>
  plugin("plugin_pair_begin", { pluginId, scopes });
export const pluginPairComplete = (pluginId: string, pairingId: string, code: string, scopes: string[]) =>
  plugin("plugin_pair_complete", { pluginId, pairingId, code, scopes });
export const pluginRevoke = (pluginId: string) => plugin("plugin_revoke", { pluginId });
export const pluginState = (pluginId: string) => plugin("plugin_state", { pluginId });
export const pluginAction = (pluginId: string, action: string, params: unknown = {}) =>
  plugin("plugin_action", { pluginId, action, params });
export const pluginLaunch = (pluginId: string) => plugin("plugin_launch", { pluginId });
export const pluginAudit = (pluginId: string, limit = 50) => plugin("plugin_audit", { pluginId, limit });
export const pluginSetOption = (pluginId: string, key: string, value: unknown) =>
  plugin("plugin_set_option", { pluginId, key, value });

// The one module through which views call the core. Each wrapper is named after its command in
// camelCase, sends its positional parameters as the argument object's keys in order, and returns
// the command's promise unchanged unless noted. No retries and no rewriting of errors here.
import { language } from "../i18n/language";
import { dialogOpen, dialogSave, invoke } from "./ipc";
import { checkedResult, GatewaySignatureSchema, TabIdSchema } from "./results";

// ---- Constants ----------------------------------------------------------------------------------

export const BOOKMARKS_CHANGED_EVENT = "bookmarks:changed";
export const CHAT_BROWSER_STEP_EVENT = "chat-browser:step";
export const DEVMCP_ACTIVITY_EVENT = "devmcp:activity";
export const DEVMCP_CLIENT_EVENT = "devmcp:client";
export const DEVMCP_DEVTOOLS_SHOW_EVENT = "devmcp:devtools-show";
export const DEVMCP_OPEN_TAB_REQUEST_EVENT = "devmcp:open-tab-request";
export const DEVMCP_STATUS_EVENT = "devmcp:status";
export const DEVMCP_TAB_SHARED_EVENT = "devmcp:tab-shared";
export const DEVTOOLS_ACTIVITY_EVENT = "devtools:activity";
export const DEVTOOLS_ERRORS_EVENT = "devtools:errors";
export const MEDIA_KEY_EVENT = "media:key";
export const MEDIA_SOURCE_STARTED_EVENT = "media:source-started";
export const PLUGIN_PRESENCE_EVENT = "plugin:presence";
export const PLUGIN_QUEUE_EVENT = "plugin:queue";
export const PLUGIN_STATE_EVENT = "plugin:state";
export const RESOURCES_UPDATE_EVENT = "resources:update";
export const STREAMING_NOW_PLAYING_EVENT = "streaming:nowplaying";
export const TESTS_COLLECTION_EVENT = "tests:collection";
export const TESTS_FINISHED_EVENT = "tests:finished";
export const TESTS_OPEN_EVENT = "tests:open";
export const TESTS_PROGRESS_EVENT = "tests:progress";

/** The two fixed root folders of the bookmark store. */
export const BOOKMARKS_BAR_ID = "00000000-0000-4000-8000-000000000001";
export const OTHER_BOOKMARKS_ID = "00000000-0000-4000-8000-000000000002";

/** Developer-mode slow-call threshold shown when the settings give none. */
export const DEFAULT_SLOW_API_MS = 1500;

/** The system settings page that grants full disk access (a Safari import needs it). */
export const FULL_DISK_ACCESS_SETTINGS_URL =
  "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// ---- Replaceable backends and pickers -------------------------------------------------------------

export interface Backend {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

const shellBackend: Backend = { invoke: (cmd, args) => invoke(cmd, args) };
let pluginBackend: Backend = shellBackend;
let testsBackend: Backend = shellBackend;

export function setPluginBackend(backend?: Backend): void {
  pluginBackend = backend ?? shellBackend;
}
export function currentPluginBackend(): Backend {
  return pluginBackend;
}
export function setTestsBackend(backend?: Backend): void {
  testsBackend = backend ?? shellBackend;
}
export function currentTestsBackend(): Backend {
  return testsBackend;
}

export type FolderPicker = (title: string) => Promise<string | null>;
export interface BookmarkFilePickers {
  pickImport: (title: string) => Promise<string | null>;
  pickExport: (title: string, defaultPath: string) => Promise<string | null>;
}

const HTML_FILTER = [{ name: "HTML", extensions: ["html", "htm"] }];
// Safari's list (Bookmarks.plist) is imported from a file as well.
const IMPORT_FILTER = [{ name: "HTML", extensions: ["html", "htm", "plist"] }];

function onePath(result: unknown): string | null {
  if (typeof result === "string") return result;
  if (Array.isArray(result) && typeof result[0] === "string") return result[0];
  return null;
}

const defaultFolderPicker: FolderPicker = async (title) =>
  onePath(await dialogOpen({ directory: true, multiple: false, title }));

const defaultBookmarkPickers: BookmarkFilePickers = {
  pickImport: async (title) => onePath(await dialogOpen({ multiple: false, title, filters: IMPORT_FILTER })),
  pickExport: async (title, defaultPath) => onePath(await dialogSave({ title, defaultPath, filters: HTML_FILTER })),
};

let folderPicker = defaultFolderPicker;
let bookmarkPickers = defaultBookmarkPickers;

export function setFolderPicker(picker?: FolderPicker): void {
  folderPicker = picker ?? defaultFolderPicker;
}
export function pickFolder(title: string): Promise<string | null> {
  return folderPicker(title);
}
export function setBookmarkFilePickers(pickers?: BookmarkFilePickers): void {
  bookmarkPickers = pickers ?? defaultBookmarkPickers;
}
export function pickBookmarksHtmlToImport(title: string): Promise<string | null> {
  return bookmarkPickers.pickImport(title);
}
export function pickBookmarksHtmlToExport(title: string, defaultPath: string): Promise<string | null> {
  return bookmarkPickers.pickExport(title, defaultPath);
}

export async function openFullDiskAccessSettings(): Promise<void> {
  const { openUrl } = await import("./opener");
  await openUrl(FULL_DISK_ACCESS_SETTINGS_URL);
}

// ---- Helpers ------------------------------------------------------------------------------------

type Args = Record<string, unknown>;

/** Drops keys whose value is undefined ("optional" keys are left out, not sent as null). */
function compact(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

const nothing = (): undefined => undefined;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// ---- Agent and chat -----------------------------------------------------------------------------

export function agentSendText(content: string, mode = "kivo", agentId = "default", language_?: string) {
  const given = typeof language_ === "string" ? language_.trim() : "";
  return invoke("agent_send_text", { content, mode, agentId, language: given || language() });
}
export const agentGetModels = () => invoke("agent_get_models");
export const agentSetModel = (model: string, agentId = "default") => invoke("agent_set_model", { model, agentId });
export function agentBrowserTurn(turn: { chatId: string; text: string; tabId?: string; model?: string }) {
  return invoke(
    "agent_browser_turn",
    compact({ chatId: turn.chatId, text: turn.text, tabId: turn.tabId || undefined, model: turn.model || undefined }),
  );
}
export const agentBrowserStop = (chatId: string) => invoke("agent_browser_stop", { chatId });
export const agentBrowserReset = (chatId: string) => invoke("agent_browser_reset", { chatId });
export const kivoListServices = () => invoke("kivo_list_services");
export const kivoRegisterDomain = (domain: string) => invoke("kivo_register_domain", { domain });
export const ping = (value: unknown) => invoke("ping", { value });

// ---- Gateway signature --------------------------------------------------------------------------

/** The signature header for gateway calls; empty when the core has no key. Never rejects. */
export async function gatewaySigHeaders(): Promise<Record<string, string>> {
  try {
    const sig = await checkedResult("gateway_sign", invoke("gateway_sign"), GatewaySignatureSchema);
    return sig ? { "x-gateway-sig": sig } : {};
  } catch {
    return {};
  }
}

// ---- Provider keys ------------------------------------------------------------------------------

export const byokLlmComplete = (provider: string, body: unknown) => invoke("byok_llm_complete", { provider, body });
export const byokLlmHasKey = (provider: string) => invoke("byok_llm_has_key", { provider });
export const secretSet = (scope: string, key: string, value: string) => invoke("secret_set", { scope, key, value });
export const secretGet = (scope: string, key: string) => invoke("secret_get", { scope, key });
export const secretDelete = (scope: string, key: string) => invoke("secret_delete", { scope, key });
export const secretList = (scope: string) => invoke("secret_list", { scope });

// ---- Browser tabs and profiles ------------------------------------------------------------------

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
}): Promise<void> {
  const args: Args = { tabId: tab.tabId, url: tab.url, x: tab.x, y: tab.y, w: tab.w, h: tab.h };
  // The default profile is what the core uses without one.
  if (tab.profile && tab.profile.kind !== "default") args.profile = tab.profile;
  return invoke("browser_tab_open", args).then(nothing);
}
export const browserTabSetBounds = (b: { tabId: string } & Rect): Promise<void> =>
  invoke("browser_tab_set_bounds", { tabId: b.tabId, x: b.x, y: b.y, w: b.w, h: b.h }).then(nothing);
export const browserTabHide = (tabId: string): Promise<void> => invoke("browser_tab_hide", { tabId }).then(nothing);
export const browserTabsHideAll = (): Promise<void> => invoke("browser_tabs_hide_all").then(nothing);
export const browserTabNavigate = (tabId: string, url: string): Promise<void> =>
  invoke("browser_tab_navigate", { tabId, url }).then(nothing);
export const browserTabClose = (tabId: string): Promise<void> => invoke("browser_tab_close", { tabId }).then(nothing);
export const browserTabToggleDevtools = (tabId: string): Promise<void> =>
  invoke("browser_tab_toggle_devtools", { tabId }).then(nothing);
export const browserTabHardReload = (tabId: string) => invoke("browser_tab_hard_reload", { tabId });
export const browserTabClearSiteData = (tabId: string, kinds: string[] | undefined, reload: boolean | undefined) =>
  invoke("browser_tab_clear_site_data", { tabId, kinds, reload });
export const browserProfilesList = () => invoke("browser_profiles_list");
export const browserProfileDelete = (id: string) => invoke("browser_profile_delete", { id });
export const browserSessionProbe = (domains: Iterable<string>) =>
  invoke("browser_session_probe", { domains: Array.from(domains) });

// ---- Streaming surfaces and media ---------------------------------------------------------------

export const streamingAppOpen = (serviceId: string) => invoke("streaming_app_open", { serviceId });
export const streamingAppMount = (serviceId: string, r: Rect) =>
  checkedResult(
    "streaming_app_mount",
    invoke("streaming_app_mount", { serviceId, x: r.x, y: r.y, w: r.w, h: r.h }),
    TabIdSchema,
  );
export const streamingMediaCurrent = () => invoke("streaming_media_current");
export const streamingMediaControl = (serviceId: string, action: string, value?: number) =>
  invoke("streaming_media_control", compact({ serviceId, action, value }));
export const streamingMediaMiniEnter = (serviceId: string, r: Rect) =>
  invoke("streaming_media_mini_enter", { serviceId, x: r.x, y: r.y, w: r.w, h: r.h });
export const streamingMediaMiniExit = (serviceId: string) => invoke("streaming_media_mini_exit", { serviceId });
export const mediaLocalState = (state: unknown) => invoke("media_local_state", { state });

// ---- Developer mode -----------------------------------------------------------------------------

export const devmcpGetSettings = () => invoke("devmcp_get_settings");
export const devmcpSetSettings = (settings: unknown) => invoke("devmcp_set_settings", { settings });
export const devmcpSetTabShared = (tabId: string, shared: boolean) =>
  invoke("devmcp_set_tab_shared", { tabId, shared });
export const devmcpDisconnect = () => invoke("devmcp_disconnect");
export const devmcpStatus = () => invoke("devmcp_status");
export const devmcpClientTargets = () => invoke("devmcp_client_targets");
export const devmcpClientInstall = (target: string) => invoke("devmcp_client_install", { target });
export const devmcpClientUninstall = (target: string) => invoke("devmcp_client_uninstall", { target });

// ---- DevTools drawer ----------------------------------------------------------------------------

export const devtoolsErrorsList = (tabId: string, sinceSeq?: number) =>
  invoke("devtools_errors_list", compact({ tabId, sinceSeq }));
export const devtoolsErrorsClear = (tabId: string) => invoke("devtools_errors_clear", { tabId });
export const devtoolsErrorsSummary = () => invoke("devtools_errors_summary");
export const devtoolsErrorsMarkSeen = (tabId: string) => invoke("devtools_errors_mark_seen", { tabId });
export const devtoolsWatch = (tabId: string, on: boolean) => invoke("devtools_watch", { tabId, on });
export const devtoolsNetworkList = (tabId: string, sinceSeq?: number, limit?: number) =>
  invoke("devtools_network_list", compact({ tabId, sinceSeq, limit }));
export const devtoolsConsoleList = (tabId: string, sinceSeq?: number, limit?: number) =>
  invoke("devtools_console_list", compact({ tabId, sinceSeq, limit }));
export const devtoolsNavigationsList = (tabId: string, sinceSeq?: number) =>
  invoke("devtools_navigations_list", compact({ tabId, sinceSeq }));
export const devtoolsActivityClear = (tabId: string, what: string) =>
  invoke("devtools_activity_clear", { tabId, what });
export const devtoolsPerfList = (tabId: string, sinceSeq?: number) =>
  invoke("devtools_perf_list", compact({ tabId, sinceSeq }));
export const devtoolsPerfHistory = (url: string, limit?: number) =>
  invoke("devtools_perf_history", compact({ url, limit }));
export const devtoolsTestRunsList = (limit?: number) => invoke("devtools_test_runs_list", compact({ limit }));
export const devtoolsTestRunOpen = (id: string, reveal = false) => invoke("devtools_test_run_open", { id, reveal });

// ---- Resources and what's new -------------------------------------------------------------------

export const resourcesSnapshot = () => invoke("resources_snapshot");
export const resourcesWatch = (intervalMs: number) => invoke("resources_watch", { intervalMs });
export const resourcesUnwatch = () => invoke("resources_unwatch");
export const whatsNewPending = () => invoke("whats_new_pending");
export const whatsNewList = (limit: number) => invoke("whats_new_list", { limit });
export const whatsNewDismiss = () => invoke("whats_new_dismiss");
export const whatsNewGetEnabled = () => invoke("whats_new_get_enabled");
export const whatsNewSetEnabled = (enabled: boolean) => invoke("whats_new_set_enabled", { enabled });

// ---- Plugins (through the plugin backend) -------------------------------------------------------

export const pluginsList = () => pluginBackend.invoke("plugins_list");
export const pluginPairBegin = (pluginId: string, scopes?: string[]) =>
  pluginBackend.invoke("plugin_pair_begin", { pluginId, scopes });
export const pluginPairComplete = (pluginId: string, pairingId: string, code: string, scopes: string[]) =>
  pluginBackend.invoke("plugin_pair_complete", { pluginId, pairingId, code, scopes });
export const pluginRevoke = (pluginId: string) => pluginBackend.invoke("plugin_revoke", { pluginId });
export const pluginState = (pluginId: string) => pluginBackend.invoke("plugin_state", { pluginId });
export const pluginAction = (pluginId: string, action: string, params: unknown = {}) =>
  pluginBackend.invoke("plugin_action", { pluginId, action, params });
export const pluginLaunch = (pluginId: string) => pluginBackend.invoke("plugin_launch", { pluginId });
export const pluginAudit = (pluginId: string, limit = 50) => pluginBackend.invoke("plugin_audit", { pluginId, limit });
export const pluginSetOption = (pluginId: string, key: string, value: unknown) =>
  pluginBackend.invoke("plugin_set_option", { pluginId, key, value });

// ---- Tests and projects (through the tests backend; undefined keys removed) ---------------------

const tests = (cmd: string, args: object = {}) => testsBackend.invoke(cmd, compact({ ...args }));

export interface TestRunOptions {
  id: string;
  env?: string;
  record?: string;
  slowMoMs?: number;
  stepMode?: boolean;
  projectRoot?: string;
  tabId?: string;
}
export interface CollectionRunOptions {
  projectRoot: string;
  collectionId: string;
  env?: string;
  record?: string;
  slowMoMs?: number;
}
export interface TestHistoryOptions {
  id: string;
  env?: string;
  projectRoot?: string;
  limit?: number;
}
export interface RecentHistoryOptions {
  env?: string;
  projectRoot?: string;
  perTest?: number;
}

export const testsList = (filters: { projectRoot?: string; ticket?: string } = {}) => tests("tests_list", filters);
export const testsGet = (id: string, projectRoot?: string) => tests("tests_get", { id, projectRoot });
export const testsRun = (options: TestRunOptions) => tests("tests_run", options);
export const testsPause = (runId: string) => tests("tests_pause", { runId });
export const testsResume = (runId: string) => tests("tests_resume", { runId });
export const testsStep = (runId: string) => tests("tests_step", { runId });
export const testsStop = (runId: string) => tests("tests_stop", { runId });
export const testsOpenReport = (runId: string, what: "report" | "folder" | "video" = "report") =>
  tests("tests_open_report", {
    runId,
    reveal: what === "folder" ? true : undefined,
    video: what === "video" ? true : undefined,
  });
export const testsCollectionRun = (options: CollectionRunOptions) => tests("tests_collection_run", options);
export const testsCollectionStop = (collectionRunId: string) => tests("tests_collection_stop", { collectionRunId });
export const testsOpenCollectionReport = (reportId: string, what: "report" | "folder" = "report") =>
  tests("tests_open_collection_report", { reportId, reveal: what === "folder" ? true : undefined });
export const testsHistory = (options: TestHistoryOptions) => tests("tests_history", options);
export const testsHistoryRecent = (options: RecentHistoryOptions = {}) => tests("tests_history_recent", options);
export const orvaneProjectsList = () => tests("orvane_projects_list");
export const orvaneProjectsAdd = (root: string) => tests("orvane_projects_add", { root });
export const orvaneProjectsRemove = (root: string) => tests("orvane_projects_remove", { root });
export const orvaneConfigGet = (projectRoot: string) => tests("orvane_config_get", { projectRoot });
export const orvaneSecretSet = (projectRoot: string, credential: string, field: string, value: string) =>
  tests("orvane_secret_set", { projectRoot, credential, field, value });
export const orvaneSecretClear = (projectRoot: string, credential: string, field: string) =>
  tests("orvane_secret_clear", { projectRoot, credential, field });
export const orvaneEnvsSave = (projectRoot: string, envs: unknown[], defaultEnv?: string) =>
  tests("orvane_envs_save", { projectRoot, envs, defaultEnv });

// ---- Bookmarks ----------------------------------------------------------------------------------

export const bookmarksTree = () => invoke("bookmarks_tree");
export const bookmarksList = (sinceUpdatedAt?: number) => invoke("bookmarks_list", compact({ sinceUpdatedAt }));
export const bookmarksSearch = (query: string, limit?: number) => invoke("bookmarks_search", compact({ query, limit }));
export const bookmarksIsBookmarked = (url: string) => invoke("bookmarks_is_bookmarked", { url });
export const bookmarksByUrl = (url: string) => invoke("bookmarks_by_url", { url });
export const bookmarksAdd = (input: unknown) => invoke("bookmarks_add", { input });
export const bookmarksUpdate = (id: string, patch: unknown) => invoke("bookmarks_update", { id, patch });
export const bookmarksMove = (id: string, parentId: string, index?: number) =>
  invoke("bookmarks_move", compact({ id, parentId, index }));
export const bookmarksDelete = (id: string) => invoke("bookmarks_delete", { id });
export const bookmarksImportSources = () => invoke("bookmarks_import_sources");
export const bookmarksImportSource = (source: string) => invoke("bookmarks_import", { source });
export const bookmarksImportHtml = (htmlPath: string) => invoke("bookmarks_import", { htmlPath });
export const bookmarksExportHtml = (path: string) => invoke("bookmarks_export_html", { path });

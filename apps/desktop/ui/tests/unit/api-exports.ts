// The API module's exports that are not command wrappers: they swap what the wrappers talk to, or open
// the shell's own dialogs.
export const BACKEND_AND_PICKERS = [
  "setPluginBackend",
  "currentPluginBackend",
  "setTestsBackend",
  "currentTestsBackend",
  "setFolderPicker",
  "pickFolder",
  "setBookmarkFilePickers",
  "pickBookmarksHtmlToImport",
  "pickBookmarksHtmlToExport",
  "openFullDiskAccessSettings",
];

// Values the API module exports for the views' sake.
export const API_CONSTANTS: Record<string, unknown> = {
  BOOKMARKS_BAR_ID: "00000000-0000-4000-8000-000000000001",
  OTHER_BOOKMARKS_ID: "00000000-0000-4000-8000-000000000002",
  DEFAULT_SLOW_API_MS: 1500,
  FULL_DISK_ACCESS_SETTINGS_URL: "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
};

// The events the core sends to the main window.
export const CORE_EVENTS = [
    'agent:discovering',       'agent:error',             'agent:response',
    'agent:searching',         'agent:token',             'bookmarks:changed',
    'browser:page-loaded',     'browser:page-saved',      'chat-browser:step',
    'devmcp:activity',         'devmcp:client',           'devmcp:devtools-show',
    'devmcp:kept-secrets',     'devmcp:open-tab-request', 'devmcp:status',
    'devmcp:tab-shared',       'devtools:activity',       'devtools:errors',
    'media:key',               'media:source-started',    'playback:granted',
    'playback:yield',          'plugin:presence',         'plugin:queue',
    'plugin:state',            'resources:update',        'streaming:nowplaying',
    'tests:collection',        'tests:finished',          'tests:open',
    'tests:progress',
];

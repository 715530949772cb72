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

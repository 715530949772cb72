// Every browser-storage key the UI writes. Values and owners are noted beside each; a read of a
// missing or unreadable value gives the owner's default, and storage failures are ignored.
export const STORAGE_KEYS = {
  voiceLanguage: "orvane:voice-language", // local: "en" | "es"
  minitvPlayer: "orvane:minitv-player", // local: JSON {volume, muted, playbackRate}
  minitv: "orvane:minitv", // local: JSON {v: 1, geometry}
  sessionChat: "orvane:session:chat", // local: JSON {v: 1, ts, data}
  sessionWorkspace: "orvane:session:workspace", // local: JSON {v: 1, ts, data}
  sessionNotes: "orvane:session:notes", // local: JSON {v: 1, ts, data}
  visitedSites: "orvane:session:visited-sites", // local: JSON list, newest first, at most 40
  demoMode: "orvane:session:demoMode", // local: "true" | "false"; absent counts as true
  modelChoice: "orvane:model-choice", // local: model id; absent for Auto
  disabledProviders: "orvane:disabled-providers", // local: JSON list of provider ids
  openrouterEnabledModels: "orvane:openrouter-enabled-models", // local: JSON list of {id, name}
  translateContent: "orvane:translate-content", // local: "never" | "ask" | "always"
  serviceTheme: "orvane:service-theme", // local: "full" | "palette_only" | "off"
  reduceMotion: "orvane:reduce-motion", // local: "true" | "false"
  linkOpen: "orvane:link-open", // local: "ask" | "read" | "browse"
  ttsVoice: "orvane:tts-voice", // local: voice id
  ttsProvider: "orvane:tts-provider", // local: provider name
  talkMode: "orvane:talk-mode", // local: removed at start
  examplesHintDismissed: "orvane:examples-hint-dismissed", // local: "1"
  chatWidth: "orvane:chat-width", // local: 260..560
  tour: "orvane:tour:v1", // local: "1"
  firstRun: "orvane:first-run:v1", // local: "1"
  welcomeDismissedV2: "orvane:welcome-dismissed-v2", // local: removed at start
  devtoolsDrawerHeight: "orvane.devtools.drawerHeight", // local: pixels, at least 180
  devtoolsPreserveLog: "orvane.devtools.preserveLog", // local: "true" | "false"
  searchMode: "orvane:search-mode", // session: "kivo" | "web"
  chatDraft: "orvane:chat-draft", // session: the chat field's text not sent yet
  browseSwitch: "orvane:browse", // session: JSON {chatId, enabled, noticeAccepted, attachFocused}
  welcomeDismissed: "orvane:welcome-dismissed", // session: "1"
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];
type Area = "local" | "session";

function area(kind: Area): Storage | undefined {
  try {
    return kind === "local" ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    // Reading the property itself throws where storage is disabled.
    return undefined;
  }
}

export function readStored(key: StorageKey, kind: Area = "local"): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: StorageKey, value: string, kind: Area = "local"): void {
  try {
    area(kind)?.setItem(key, value);
  } catch {
    // Quota or disabled storage: the in-memory state stays authoritative.
  }
}

export function removeStored(key: StorageKey, kind: Area = "local"): void {
  try {
    area(kind)?.removeItem(key);
  } catch {
    // As above.
  }
}

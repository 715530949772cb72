// Views of the main window talk to each other through custom events on the window, named "orvane:"
// plus a verb; the detail object is the payload.

export const PAGE_EVENTS = {
  submitQuery: "orvane:submit-query", // {text, refreshManifest?, language?, context?, panelId?}
  prefillInput: "orvane:prefill-input", // {text}
  openModelPicker: "orvane:open-model-picker",
  showChat: "orvane:show-chat",
  openSettings: "orvane:open-settings", // {tab?}
  closeSettings: "orvane:close-settings",
  openConnectors: "orvane:open-connectors",
  openUrlBar: "orvane:open-url-bar",
  openLink: "orvane:open-link", // {url, title, domain, favicon, readable, modifiers}, cancelable
  readAgentic: "orvane:read-agentic", // {url, title, domain, favicon}
  minitvPopout: "orvane:minitv-popout", // {channel, snapshot}
  nowPlaying: "orvane:nowplaying", // state on window.__orvane_now_playing
  musicPlayerAction: "orvane:music-player-action", // cancelable
} as const;

export type PageEventName = (typeof PAGE_EVENTS)[keyof typeof PAGE_EVENTS];

export interface SubmitQueryDetail {
  text: string;
  refreshManifest?: boolean;
  language?: string;
  /** Sent after the question to the agent, shown folded under it in the chat. */
  context?: string;
  /** The panel whose Reload asked the question: the turn's failure is that panel's. */
  panelId?: string;
}

/** Dispatches a page event; returns false when a listener cancelled a cancelable one. */
export function sendPageEvent(name: PageEventName, detail?: unknown, cancelable = false): boolean {
  return window.dispatchEvent(new CustomEvent(name, { detail, cancelable }));
}

export function submitQuery(detail: SubmitQueryDetail): void {
  sendPageEvent(PAGE_EVENTS.submitQuery, detail);
}

export function onPageEvent<T = unknown>(name: PageEventName, handler: (detail: T, event: CustomEvent<T>) => void) {
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail, event as CustomEvent<T>);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

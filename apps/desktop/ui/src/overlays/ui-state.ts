// State of the window's overlays that the top bar, the app root and the overlays themselves share:
// the settings overlay, the welcome guide, the tour, the notifications drawer, the link chooser and
// the resources overlay. Nothing here draws.
import { createSignal } from "solid-js";
import type { TextKey } from "../i18n/translate";
import { onPageEvent, PAGE_EVENTS } from "../runtime/page-events";
import { readStored, STORAGE_KEYS, writeStored } from "../lib/storage";
import { recoveredAfterCrash } from "../runtime/ipc";

// ---- Settings overlay ---------------------------------------------------------------------------

export const SETTINGS_TABS = ["general", "services", "plugins", "keys", "developer"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export const [settingsOpen, setSettingsOpen] = createSignal(false);
export const [settingsTab, setSettingsTab] = createSignal<SettingsTab>("general");

export function toggleSettings(): void {
  setSettingsOpen(!settingsOpen());
}

/** Listens for the page events that open and close the overlay; call once from the app root. */
export function startSettingsEvents(): () => void {
  const stops = [
    onPageEvent<{ tab?: unknown }>(PAGE_EVENTS.openSettings, (detail) => {
      if (SETTINGS_TABS.includes(detail?.tab as SettingsTab)) setSettingsTab(detail!.tab as SettingsTab);
      setSettingsOpen(true);
    }),
    onPageEvent(PAGE_EVENTS.closeSettings, () => setSettingsOpen(false)),
  ];
  return () => stops.forEach((s) => s());
}

// ---- Welcome guide ------------------------------------------------------------------------------

// Shown at each start of the program until the user closes it; the dismissal is kept for the session.
// A page that came back after its process ended is no start.
const [welcomeOpen, setWelcomeOpen] = createSignal(
  !recoveredAfterCrash() && readStored(STORAGE_KEYS.welcomeDismissed, "session") !== "1",
);
export { welcomeOpen };
export const [welcomeStep, setWelcomeStep] = createSignal(0);

export function showWelcome(): void {
  setWelcomeStep(0);
  setWelcomeOpen(true);
}

/** Closes the guide until the program closes (session storage). */
export function dismissWelcome(): void {
  setWelcomeOpen(false);
  writeStored(STORAGE_KEYS.welcomeDismissed, "1", "session");
}

// ---- Tour ---------------------------------------------------------------------------------------

export interface TourStep {
  id: string;
  selector: string;
  titleKey: TextKey;
  bodyKey: TextKey;
  demo?: { labelKey: TextKey; run: () => void; undo?: () => void };
}

/** The steps of the running tour, and the one shown (null while no tour runs). */
export const [tourSteps, setTourSteps] = createSignal<TourStep[]>([]);
export const [tourIndex, setTourIndex] = createSignal<number | null>(null);
export const tourRunning = () => tourIndex() !== null;

// ---- Notifications drawer -----------------------------------------------------------------------

export const [notificationsOpen, setNotificationsOpen] = createSignal(false);
/** The notifications opened so far (they stop showing as unread), and the one whose detail is shown. */
export const [notificationsRead, setNotificationsRead] = createSignal<ReadonlySet<string>>(new Set());
export const [notificationDetail, setNotificationDetail] = createSignal<string | null>(null);

// ---- Link chooser -------------------------------------------------------------------------------

/** A link the dispatcher asks about; `returnFocus` gets the focus back when the chooser closes. */
export interface LinkToOpen {
  url: string;
  title: string;
  domain: string;
  favicon: string;
  readable: boolean;
  returnFocus: HTMLElement | null;
}

export const [linkToOpen, setLinkToOpen] = createSignal<LinkToOpen | null>(null);

// ---- Resources overlay --------------------------------------------------------------------------

export const [resourcesOpen, setResourcesOpen] = createSignal(false);
/** The tab a panel's resource chip or developer menu opened the overlay on; its process row is highlighted. */
export const [resourcesFocusedTab, setResourcesFocusedTab] = createSignal<string | null>(null);

export function focusResourcesOn(tabId: string): void {
  setResourcesFocusedTab(tabId);
  setResourcesOpen(true);
}

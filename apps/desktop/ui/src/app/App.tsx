import { createEffect, lazy, on, onCleanup, onMount, Show } from "solid-js";
import { isObj } from "../lib/read";
import { setSynthesisStarter, startCanvasBridge } from "../canvas/actions";
import { Canvas } from "../canvas/Canvas";
import { nextZ, panels } from "../panels/panels";
import { persistablePanels, restorePanels } from "../canvas/saved-panels";
import { spawnBrowserPanel } from "../panels/browser";
import { workspaceOpen } from "../canvas/ui-state";
import { WorkspaceSidebar } from "../canvas/WorkspaceSidebar";
import { BlockSurfaces } from "../overlays/overlay-blockers";
import { applyStep, frontBrowserPanel } from "../chat/browse";
import { startDevmodeBridge } from "../devmode/bridge";
import { startPluginsBridge } from "../plugins/store";
import { startTestsBridge } from "../recorded-tests/register";
import { startErrorsBridge } from "../devtools/inbox";
import { startDevtoolsBridge } from "../devtools/store";
import { ChatView } from "../chat/ChatView";
import { chatHidden, setChatHidden } from "../chat/view-state";
import { InputBar } from "../chat/InputBar";
import { messages, restoreMessages, snapshotMessages } from "../chat/messages";
import { language } from "../i18n/language";
import { setRendererLocale } from "../i18n/renderer";
import { t } from "../i18n/translate";
import { QuickNote } from "../notes/QuickNote";
import { SelectionPopover } from "../notes/SelectionPopover";
import { notes, restoreNotes, snapshotNotes } from "../notes/store";
import { browserTabHardReload, browserTabsRestored } from "../runtime/api";
import { inShell, invoke, recoveredAfterCrash, subscribeEvent } from "../runtime/ipc";
import { onPageEvent, PAGE_EVENTS } from "../runtime/page-events";
import { readStored, removeStored, STORAGE_KEYS } from "../lib/storage";
import { restoreModelChoice } from "../preferences/models";
import { applyReducedMotion, reducedMotion } from "../preferences/preferences";
import { CartOverlay } from "../cart/CartOverlay";
import { cartOpen } from "../cart/store";
import { ResourcesOverlay } from "../topbar/ResourcesOverlay";
import { checkForUpdates, loadPendingNotes } from "../settings/updates";
import { runAgentAction } from "../synthesis/action";
import { SelectionBars } from "./SelectionBars";
import { KeyringLine } from "./KeyringLine";
import { startKeptSecretsBridge } from "../panels/kept-secrets";
import { applyTheme, theme } from "../lib/theme";
import { installTooltips } from "../topbar/tooltips";
import { NotificationsDrawer, startMediaBridge, TopBar } from "../topbar/TopBar";
import { renderLanding } from "./first-run";
import { startTour, Tour } from "./Tour";
import {
  notificationDetail,
  notificationsOpen,
  resourcesOpen,
  setNotificationDetail,
  setNotificationsOpen,
  setSettingsOpen,
  settingsOpen,
  startSettingsEvents,
  tourRunning,
  welcomeOpen,
} from "../overlays/ui-state";
import { toggleDrawer } from "../devtools/store";
import { Welcome } from "./Welcome";
import { MiniTv } from "../minitv/MiniTv";
import { startMiniTv, startPopoutBridge } from "../minitv/main-tv";
import { WhatsNew } from "./WhatsNew";
import { StreamingMenu } from "../streaming/StreamingMenu";
import { LinkChooser } from "./LinkChooser";
import { Icon } from "../icons/icons";
import { decideLinkAction, openLink } from "../links/dispatch";
import { readPage } from "./page-reading";
import { CHAT_SAVE_LIMIT, debounced, readPart, writePart } from "./persist";
import { toggleQuickBookmark } from "../bookmarks/quick";
import { isMac } from "../runtime/capability";
import { startSpeech } from "../speech/speech";
import { BookmarksRoot } from "../bookmarks/Bookmarks";
import { registerBrowserPanels } from "../browser/register";
// Each feature registers its panel kinds and sidebar sections as it loads; the sidebar lists the
// groups and sections in the order they registered (the tests' section first, above).
import "../synthesis/register";
import "../kivo/register";
import "../streaming/register";
import "../plugins/register";
import "../bookmarks/register";
import "../notes/register";
import { setReleaseManifestFetcher } from "../kivo/release-manifest";

// The settings load with their first opening: the first frame does not need them.
const SettingsOverlay = lazy(() => import("../settings/SettingsOverlay").then((m) => ({ default: m.SettingsOverlay })));

registerBrowserPanels();
setSynthesisStarter((action, items) => void runAgentAction(action, items));

interface OpenLinkDetail {
  url?: unknown;
  title?: unknown;
  readable?: unknown;
  modifiers?: { altKey?: boolean; metaKey?: boolean; ctrlKey?: boolean; shiftKey?: boolean };
}

export const UPDATE_CHECK_DELAY_MS = 8000;
export const TOUR_OFFER_DELAY_MS = 450;
export const WHATS_NEW_DELAY_MS = 1500;

// ---- Saved state --------------------------------------------------------------------------------

function saveChat() {
  const list = snapshotMessages();
  if (list.length > 0) writePart(STORAGE_KEYS.sessionChat, "chat", { messages: list.slice(-CHAT_SAVE_LIMIT) });
}
function saveNotes() {
  const list = snapshotNotes();
  if (list.length > 0) writePart(STORAGE_KEYS.sessionNotes, "notes", { items: list });
}
function saveWorkspace() {
  const saved = persistablePanels();
  if (saved.panels.length > 0) writePart(STORAGE_KEYS.sessionWorkspace, "workspace", saved);
}

export function restoreSavedState(): void {
  const chat = readPart<{ messages?: unknown }>(STORAGE_KEYS.sessionChat, "chat");
  if (Array.isArray(chat?.messages) && chat.messages.length > 0) restoreMessages(chat.messages);
  const workspace = readPart<{ panels?: unknown; nextZ?: unknown }>(STORAGE_KEYS.sessionWorkspace, "workspace");
  if (Array.isArray(workspace?.panels) && workspace.panels.length > 0) restorePanels(workspace.panels, workspace.nextZ);
  // Typed secrets an earlier run kept for a tab whose panel did not come back are let go.
  const back = panels().filter((p) => p.kind === "browser").map((p) => p.id);
  browserTabsRestored(back).catch(() => {});
  const saved = readPart<{ items?: unknown }>(STORAGE_KEYS.sessionNotes, "notes");
  if (Array.isArray(saved?.items) && saved.items.length > 0) restoreNotes(saved.items);
}

// ---- Shortcuts ----------------------------------------------------------------------------------


// The browser panel the keyboard is in, else the one in front.
function keyboardBrowserPanel(): string | undefined {
  const inPanel = document.activeElement?.closest<HTMLElement>("[data-browser-tab]")?.dataset.browserTab;
  return inPanel ?? frontBrowserPanel()?.id;
}

// Focuses on the next frame: a key that came from a page arrives before this page has the focus
// back, and taking the focus back would undo an earlier move.
function focusLater(field: HTMLElement | null | undefined): boolean {
  if (field) requestAnimationFrame(() => field.focus());
  return !!field;
}

const addressField = (id: string | undefined) =>
  id ? document.querySelector<HTMLInputElement>(`[data-browser-tab="${CSS.escape(id)}"] .orvane-browser-address`) : null;

// Escape closes what lies over the window, wherever the focus is: the top one first.
function closeTopOverlay(): boolean {
  if (notificationDetail()) setNotificationDetail(null);
  else if (notificationsOpen()) setNotificationsOpen(false);
  else if (settingsOpen()) setSettingsOpen(false);
  else return false;
  return true;
}

export function handleShortcut(event: KeyboardEvent): void {
  if (event.key === "Escape" && !event.defaultPrevented) {
    if (closeTopOverlay()) event.preventDefault();
    return;
  }
  // F6 takes the focus from a page back to the app: the page's address field, else the chat's field.
  if (event.key === "F6" && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    focusLater(addressField(keyboardBrowserPanel()) ?? document.querySelector<HTMLInputElement>(".orvane-input-field"));
    return;
  }
  const mod = isMac() ? event.metaKey : event.ctrlKey;
  if (!mod) return;
  const key = event.key.toLowerCase();
  if (event.code === "KeyI" && event.altKey && !event.shiftKey) {
    const id = keyboardBrowserPanel();
    if (!id) return;
    event.preventDefault();
    toggleDrawer(id);
  } else if (key === "t" && !event.shiftKey && !event.altKey) {
    event.preventDefault();
    const id = spawnBrowserPanel();
    // The new panel's address field takes the focus once it is on the canvas.
    requestAnimationFrame(() => focusLater(addressField(id)));
  } else if (key === "d" && !event.shiftKey && !event.altKey) {
    const front = frontBrowserPanel();
    if (!front) return;
    event.preventDefault();
    toggleQuickBookmark(front.id).catch((err) => console.warn("[bookmarks] could not bookmark the page:", err));
  } else if (key === "r" && event.shiftKey && !event.altKey) {
    const front = frontBrowserPanel();
    if (!front || !inShell()) return;
    event.preventDefault();
    browserTabHardReload(front.id).catch((err) => console.warn("[browser] hard reload failed:", err));
  }
}

export function App() {
  // Keys of earlier builds; speech stops when the interface language changes.
  onCleanup(startSpeech());
  removeStored(STORAGE_KEYS.welcomeDismissedV2);

  createEffect(() => {
    setRendererLocale(language());
    document.documentElement.lang = language();
  });
  createEffect(() => applyTheme(theme()));
  createEffect(() => applyReducedMotion(reducedMotion()));

  const chatSave = debounced(500, saveChat);
  const notesSave = debounced(500, saveNotes);
  const workspaceSave = debounced(800, saveWorkspace);

  onMount(() => {
    const stops: (() => void)[] = [];
    const timers: ReturnType<typeof setTimeout>[] = [];
    void restoreModelChoice();
    if (inShell()) {
      // The page's policy lets it reach only the maker's hosts; manifests come through the core.
      setReleaseManifestFetcher(async (url) => {
        const reply = await invoke("fetch_url", { url });
        return typeof reply === "string" ? reply : isObj(reply) ? reply.html : undefined;
      });
      stops.push(() => setReleaseManifestFetcher(null));
      timers.push(setTimeout(() => void checkForUpdates(), UPDATE_CHECK_DELAY_MS));
      // The notes greet a start; a page that came back after its process ended shows them at the next one.
      if (!recoveredAfterCrash()) timers.push(setTimeout(() => void loadPendingNotes(), WHATS_NEW_DELAY_MS));
    }
    restoreSavedState();
    void renderLanding();

    stops.push(
      installTooltips(),
      startSettingsEvents(),
      onPageEvent<{ url?: unknown }>(PAGE_EVENTS.readAgentic, (detail) => {
        if (typeof detail?.url === "string") void readPage(detail.url);
      }),
      onPageEvent<OpenLinkDetail>(PAGE_EVENTS.openLink, (detail, event) => {
        if (typeof detail?.url !== "string") return;
        event.preventDefault();
        const m = detail.modifiers ?? {};
        const link = { url: detail.url, title: typeof detail.title === "string" ? detail.title : "", readable: detail.readable !== false };
        const action = decideLinkAction({ alt: m.altKey, ctrl: m.ctrlKey, meta: m.metaKey, shift: m.shiftKey }, link.readable);
        void openLink(link, action);
      }),
      onPageEvent(PAGE_EVENTS.showChat, () => setChatHidden(false)),
      startMiniTv(),
      startPopoutBridge(),
    );
    window.addEventListener("keydown", handleShortcut);
    stops.push(() => window.removeEventListener("keydown", handleShortcut));

    // Start saving only after the restore, so restoring does not write the same thing back.
    createEffect(on(() => [messages().length, messages()[messages().length - 1]?.content, messages()[messages().length - 1]?.browser?.status], () => {
      if (messages().length > 0) chatSave.schedule();
    }, { defer: true }));
    createEffect(on(() => notes().map((n) => `${n.id}:${n.content}:${n.done}`).join("|"), () => {
      if (notes().length > 0) notesSave.schedule();
    }, { defer: true }));
    createEffect(on(() => panels().map((p) => `${p.id}:${p.x},${p.y},${p.width},${p.height}:${p.minimized}:${p.hidden}:${p.title}:${p.kind === "browser" ? p.browserUrl ?? "" : ""}`).join("|") + nextZ(), () => {
      if (panels().length > 0) workspaceSave.schedule();
    }, { defer: true }));
    // A panel opened or closed is saved at once, not after the quiet: a quit a moment later keeps it
    // (and the secrets kept for its tab, which go with a panel that does not come back).
    createEffect(on(() => panels().map((p) => p.id).join("|"), () => {
      if (panels().length > 0) workspaceSave.flush();
    }, { defer: true }));
    // Closing the welcome guide offers the tour once, unless it runs already or was seen. Not
    // deferred: the guide is open from the start, and its first close must count as one.
    createEffect(on(welcomeOpen, (open, wasOpen) => {
      if (open || !wasOpen || tourRunning() || readStored(STORAGE_KEYS.tour) === "1") return;
      timers.push(setTimeout(() => {
        if (!tourRunning() && !welcomeOpen() && readStored(STORAGE_KEYS.tour) !== "1") startTour(true);
      }, TOUR_OFFER_DELAY_MS));
    }));
    const beforeUnload = () => {
      chatSave.flush();
      notesSave.flush();
      workspaceSave.flush();
    };
    window.addEventListener("beforeunload", beforeUnload);
    stops.push(() => window.removeEventListener("beforeunload", beforeUnload));

    // Core events reach the stores only inside the shell, through one subscription per store.
    if (inShell()) {
      stops.push(startCanvasBridge(), startKeptSecretsBridge(), startMediaBridge(), startDevmodeBridge(), startPluginsBridge(), startDevtoolsBridge(), startErrorsBridge(), startTestsBridge(), subscribeEvent("chat-browser:step", ({ payload }) => applyStep(payload)));
    }
    onCleanup(() => {
      stops.forEach((stop) => stop());
      timers.forEach(clearTimeout);
      chatSave.cancel();
      notesSave.cancel();
      workspaceSave.cancel();
    });
  });

  return (
    <div class="orvane-app">
      <TopBar />
      <KeyringLine />
      <div class="orvane-main-row">
        <Show when={workspaceOpen()}>
          <WorkspaceSidebar />
        </Show>
        <div class="orvane-canvas-wrap">
          <Canvas />
          <div class="orvane-canvas-foot">
            <QuickNote />
            <SelectionBars />
          </div>
          <Show when={chatHidden()}>
            <div class="orvane-floating-input">
              <InputBar />
            </div>
            <button type="button" class="orvane-chat-button" aria-label={t("chat.open")} title={t("chat.open")} onClick={() => setChatHidden(false)}>
              <Icon name="sparkle" size={18} />
            </button>
          </Show>
        </div>
        <ChatView />
      </div>
      <MiniTv />
      <Show when={resourcesOpen()}>
        <ResourcesOverlay />
      </Show>
      <Show when={cartOpen()}>
        <CartOverlay />
      </Show>
      <Show when={settingsOpen()}>
        {/* The overlay's code loads on first use; its frame holds the views only once it is drawn. */}
        <BlockSurfaces name="settings" />
        <SettingsOverlay />
      </Show>
      <NotificationsDrawer />
      <StreamingMenu />
      <Welcome />
      <Show when={!welcomeOpen()}>
        <Tour />
      </Show>
      <LinkChooser />
      <WhatsNew />
      <BookmarksRoot />
      <SelectionPopover />
    </div>
  );
}

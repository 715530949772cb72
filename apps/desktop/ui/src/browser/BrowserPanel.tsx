// The body of a browser panel: its toolbar, and the area over which the tab's native webview is
// kept exactly, or hidden (with a placeholder) whenever anything of the page should show there.
import { createSignal, lazy, onMount, Show } from "solid-js";
import type { PanelOf } from "../panels/types";
import { BookmarkStar } from "../bookmarks/Star";
import { ErrorBadge } from "../devtools/ErrorBadge";
import * as devtools from "../devtools/store";
import { t } from "../i18n/translate";
import { siteHost, START_PAGE } from "../lib/address";
import { hostNativeSurface } from "../canvas/surface-host";
import * as tabs from "../panels/tabs";
import { Icon } from "../icons/icons";
import "./browser.css";

// The drawer loads when a tab first opens it.
const Drawer = lazy(() => import("../devtools/Drawer").then((m) => ({ default: m.Drawer })));

/** The placeholder's colour: a hue from the host's 32-bit string hash. */
export function hostColour(host: string): string {
  let h = 0;
  for (let i = 0; i < host.length; i++) h = (Math.imul(h, 31) + host.charCodeAt(i)) | 0;
  return `hsl(${Math.abs(h) % 360}, 55%, 48%)`;
}

export function BrowserPanel(props: { panel: PanelOf<"browser"> }) {
  const id = props.panel.id;
  let input: HTMLInputElement | undefined;
  const [editing, setEditing] = createSignal<string | null>(null);
  let mounted = false;
  const tab = () => tabs.getPanel(id);
  const address = () => tabs.currentUrl(id) ?? props.panel.browserUrl ?? "";
  const pageHost = () => siteHost(address());

  onMount(() => tabs.startBrowserBridge());
  const { shown, ref: hostRef } = hostNativeSurface(id, () => props.panel.minimized, {
    place: (rect) => {
      if (mounted) return tabs.setBounds(id, rect);
      mounted = true;
      if (tabs.isOpen(id)) tabs.setBounds(id, rect);
      else void tabs.mount(id, props.panel.browserUrl ?? START_PAGE, rect, props.panel.browserProfile);
    },
    hide: () => {
      if (tabs.isOpen(id)) tabs.hide(id);
    },
  });
  const canBack = () => (tab()?.current ?? 0) > 0;
  const canForward = () => {
    const t = tab();
    return !!t && t.current < t.history.length - 1;
  };
  const title = () => {
    const name = tab()?.title;
    if (!name || name === tabs.NEW_TAB_TITLE) return pageHost() || t("browser.new_tab");
    return name;
  };

  return (
    <div class="orvane-browser" data-browser-tab={id}>
      <div class="orvane-browser-toolbar">
        <button type="button" class="orvane-icon-button" aria-label={t("browser.back")} title={t("browser.back")}
          disabled={!canBack()} onClick={() => tabs.back(id)}><Icon name="back" size={15} /></button>
        <button type="button" class="orvane-icon-button" aria-label={t("browser.forward")} title={t("browser.forward")}
          disabled={!canForward()} onClick={() => tabs.forward(id)}><Icon name="forward" size={15} /></button>
        <button type="button" class="orvane-icon-button" aria-label={t("browser.reload")}
          title={tab()?.isLoading ? t("common.loading") : t("browser.reload")} onClick={() => tabs.reload(id)}>
          <Icon name={tab()?.isLoading ? "loading" : "reload"} size={15} />
        </button>
        <input
          ref={input}
          class="orvane-browser-address"
          aria-label={t("browser.address")}
          placeholder={t("browser.address")}
          value={editing() ?? address()}
          onFocus={(e) => {
            setEditing(address());
            e.currentTarget.select();
          }}
          onInput={(e) => setEditing(e.currentTarget.value)}
          onBlur={() => setEditing(null)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              tabs.navigate(id, e.currentTarget.value);
              input?.blur();
            } else if (e.key === "Escape") {
              input?.blur();
            }
          }}
        />
        <BookmarkStar panelId={id} />
        <ErrorBadge tabId={id} />
        <button type="button" class="orvane-icon-button" aria-pressed={devtools.isOpen(id)}
          aria-label={t("devtools.open")} title={`${t("devtools.open")} (${devtools.SHORTCUT})`}
          onClick={() => devtools.toggleDrawer(id)}><Icon name="devtools" size={15} /></button>
      </div>
      <div class="orvane-browser-surface" ref={hostRef} data-surface-shown={shown() ? "true" : "false"}>
        <Show when={!shown()}>
          <div class="orvane-browser-placeholder">
            <span class="orvane-browser-initial" style={{ background: hostColour(pageHost()) }}>
              {(pageHost().charAt(0) || "?").toUpperCase()}
            </span>
            <strong>{title()}</strong>
            <span>{pageHost()}</span>
          </div>
        </Show>
        <Show when={tab()?.openError}>
          {(error) => <p class="orvane-browser-error" role="alert">{t("devmenu.open_failed", { error: error() })}</p>}
        </Show>
      </div>
      <Show when={devtools.isOpen(id)}>
        <Drawer tabId={id} />
      </Show>
    </div>
  );
}

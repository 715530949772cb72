// The Error Inbox's badge on a browser panel's header: the tab's error count. The popover it opens
// loads with its first opening, so the page does not carry the issue views from the start.
import { lazy, Show } from "solid-js";
import { t } from "../i18n/translate";
import { reducedMotion } from "../preferences/preferences";
import * as inbox from "./inbox";
import "./badge.css";

const ErrorPopover = lazy(() => import("./ErrorInbox").then((m) => ({ default: m.ErrorPopover })));

export function ErrorBadge(props: { tabId: string }) {
  const c = () => inbox.countsOf(props.tabId);
  const shown = () => (c().unseen > 0 ? c().unseen : c().total);
  let button: HTMLButtonElement | undefined;
  return (
    <>
      <Show when={inbox.inboxInUse() && c().total > 0}>
        <button type="button" ref={button} class="orvane-error-badge" data-error-badge={props.tabId}
          classList={{ "is-unseen": c().unseen > 0, "is-pulsing": !!inbox.errorFlash[props.tabId] && !reducedMotion() }}
          title={t(c().unseen > 0 ? "errors.badge_tip" : "errors.badge_tip_seen", { n: shown() })}
          aria-label={t(c().unseen > 0 ? "errors.badge_tip" : "errors.badge_tip_seen", { n: shown() })}
          aria-expanded={inbox.popoverTab() === props.tabId}
          onClick={() => (inbox.popoverTab() === props.tabId ? inbox.closePopover() : inbox.openPopover(props.tabId))}>
          {shown()}
        </button>
      </Show>
      {/* Stays open after a Clear hides the badge, until closed. */}
      <Show when={inbox.inboxInUse() && inbox.popoverTab() === props.tabId}>
        <ErrorPopover tabId={props.tabId} anchor={() => button} />
      </Show>
    </>
  );
}

// The developer-mode part of a browser panel's header: the share toggle with its dot, and the badge
// of the tool an agent ran on the tab last (gone 5 s later).
import { Show } from "solid-js";
import { t } from "../i18n/translate";
import { activityBadge, devStatus, isShared, setTabShared } from "../devmode-state/store";
import "./browser.css";

export function PanelShare(props: { tabId: string }) {
  const shared = () => isShared(props.tabId);
  const badge = () => activityBadge(props.tabId, t("browse.client_name"));
  return (
    <Show when={devStatus()?.settings.enabled}>
      <Show when={badge()}>
        {(b) => (
          <span class="orvane-ai-badge" classList={{ "is-failed": !b().ok }} role="status">
            {b().ownRun ? t("devmcp.badge.own_run") : t("devmcp.badge", { client: b().client ?? t("devmcp.pill.unnamed"), tool: b().tool })}
          </span>
        )}
      </Show>
      <button type="button" class="orvane-ai-share" aria-pressed={shared()} aria-label={t(shared() ? "devmcp.share.on" : "devmcp.share.off")}
        title={t(shared() ? "devmcp.share.tip_on" : "devmcp.share.tip_off")}
        onClick={() => void setTabShared(props.tabId, !shared())}>
        <i class="orvane-ai-share-dot" aria-hidden="true" />
        <span class="orvane-ai-share-text">{t(shared() ? "devmcp.share.on" : "devmcp.share.off")}</span>
      </button>
    </Show>
  );
}

import { Show } from "solid-js";
import type { PanelOf } from "../panels/types";
import { t } from "../i18n/translate";
import { spawnBrowserPanel } from "../panels/browser";

/** The body of a panel saved by an old version as a page view of its own: it offers the address in a browser panel. */
export function LegacyWebviewNotice(props: { panel: PanelOf<"webview"> }) {
  return (
    <div class="orvane-legacy-notice">
      <h3>{t("panel.legacy_webview.title")}</h3>
      <p>{t("panel.legacy_webview.body")}</p>
      <Show when={props.panel.webviewUrl}>
        <button type="button" class="orvane-button" title={t("panel.legacy_webview.open_hint")}
          onClick={() => spawnBrowserPanel(props.panel.webviewUrl)}>
          {t("panel.legacy_webview.open")}
        </button>
      </Show>
    </div>
  );
}

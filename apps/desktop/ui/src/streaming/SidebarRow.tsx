import type { PanelOf } from "../panels/types";
import { t } from "../i18n/translate";
import { streamingMediaControl } from "../runtime/api";
import { Icon } from "../icons/icons";

/** A streaming panel's row in the workspace sidebar: its title brings it back, the other button plays or pauses. */
export function StreamingSidebarRow(props: { panel: PanelOf<"streaming">; bringBack: () => void }) {
  return (
    <>
      <button type="button" class="orvane-ws-title" onClick={() => props.bringBack()}>
        {props.panel.title}
      </button>
      <button type="button" class="orvane-icon-button" title={t("workspace.play_pause")}
        aria-label={t("workspace.play_pause")}
        onClick={() =>
          streamingMediaControl(props.panel.streamingServiceId ?? "", "toggle").catch((err) =>
            console.warn("[media] play/pause failed:", err),
          )
        }>
        <Icon name="playPause" size={14} />
      </button>
    </>
  );
}

// A browser or streaming panel's memory at a glance; clicking opens the resources overlay on that tab.
import { onCleanup, onMount, Show } from "solid-js";
import { t } from "../i18n/translate";
import { focusResourcesOn } from "../overlays/ui-state";
import { tabChip, webviewName } from "./format";
import { addResourceWatcher, resourceSnapshot } from "./watch";
import "./chip.css";

export function ResourceChip(props: { tabId: string }) {
  onMount(() => onCleanup(addResourceWatcher()));
  const chip = () => tabChip(resourceSnapshot(), props.tabId, webviewName);
  const tip = () => {
    const c = chip();
    if (!c.measured) return t("resources.chip_waiting");
    if (c.sharedWith.length > 0) return t("resources.chip_shared_tip", { tabs: c.sharedWith.join(", "), mem: c.memory });
    return t("resources.chip_tip", { mem: c.memory, cpu: c.cpu });
  };
  return (
    <Show when={chip().visible}>
      <button type="button" class="orvane-resource-chip" classList={{ "is-heavy": chip().heavy }} data-resources-opener
        title={tip()} aria-label={tip()} onClick={() => focusResourcesOn(props.tabId)}>
        {chip().memory}
        <Show when={chip().sharedWith.length > 0}><span class="orvane-resource-chip-shared">{t("resources.chip_shared")}</span></Show>
      </button>
    </Show>
  );
}

// What a streaming panel carries in its header besides the shared controls.
import { Show } from "solid-js";
import type { PanelOf } from "../panels/types";
import { ResourceChip } from "../resources/ResourceChip";
import * as surface from "./surface";

/** A streaming panel's header controls: its tab's resources, once the service's surface has a tab. */
export function StreamingHeaderExtras(props: { panel: PanelOf<"streaming"> }) {
  return <Show when={surface.tabId(props.panel.id)}>{(tabId) => <ResourceChip tabId={tabId()} />}</Show>;
}

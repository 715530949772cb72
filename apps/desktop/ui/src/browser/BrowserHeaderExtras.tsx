import type { PanelOf } from "../panels/types";
import { PanelShare } from "./PanelShare";
import { ResourceChip } from "../resources/ResourceChip";
import { DevMenu, ProfileBadge } from "./DevMenu";

/** A browser panel's header controls: the profile, the tab's resources, sharing with agents, the developer menu. */
export function BrowserHeaderExtras(props: { panel: PanelOf<"browser"> }) {
  return (
    <>
      <ProfileBadge profile={props.panel.browserProfile} />
      <ResourceChip tabId={props.panel.id} />
      <PanelShare tabId={props.panel.id} />
      <DevMenu panelId={props.panel.id} />
    </>
  );
}

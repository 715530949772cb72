// The program itself: liveness, resource use and what's new.
import { invoke } from "../ipc";

export const RESOURCES_UPDATE_EVENT = "resources:update";

export const ping = (value: unknown) => invoke("ping", { value });
export const resourcesSnapshot = () => invoke("resources_snapshot");
export const resourcesWatch = (intervalMs: number) => invoke("resources_watch", { intervalMs });
export const resourcesUnwatch = () => invoke("resources_unwatch");
export const whatsNewPending = () => invoke("whats_new_pending");
export const whatsNewList = (limit: number) => invoke("whats_new_list", { limit });
export const whatsNewDismiss = () => invoke("whats_new_dismiss");
export const whatsNewGetEnabled = () => invoke("whats_new_get_enabled");
export const whatsNewSetEnabled = (enabled: boolean) => invoke("whats_new_set_enabled", { enabled });

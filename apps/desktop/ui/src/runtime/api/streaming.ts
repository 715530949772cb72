// Streaming surfaces and the media they play.
import { invoke } from "../ipc";
import { checkedResult, TabIdSchema } from "../results";
import { compact, type Rect } from "./args";

export const MEDIA_KEY_EVENT = "media:key";
export const MEDIA_SOURCE_STARTED_EVENT = "media:source-started";
export const STREAMING_NOW_PLAYING_EVENT = "streaming:nowplaying";

export const streamingAppOpen = (serviceId: string) => invoke("streaming_app_open", { serviceId });
export const streamingAppMount = (serviceId: string, r: Rect) =>
  checkedResult(
    "streaming_app_mount",
    invoke("streaming_app_mount", { serviceId, x: r.x, y: r.y, w: r.w, h: r.h }),
    TabIdSchema,
  );
export const streamingMediaCurrent = () => invoke("streaming_media_current");
export const streamingMediaControl = (serviceId: string, action: string, value?: number) =>
  invoke("streaming_media_control", compact({ serviceId, action, value }));
export const streamingMediaMiniEnter = (serviceId: string, r: Rect) =>
  invoke("streaming_media_mini_enter", { serviceId, x: r.x, y: r.y, w: r.w, h: r.h });
export const streamingMediaMiniExit = (serviceId: string) => invoke("streaming_media_mini_exit", { serviceId });
export const mediaLocalState = (state: unknown) => invoke("media_local_state", { state });

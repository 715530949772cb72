// The window-wide record of the local music player that plays (at most one), which the top bar's
// pill shows. Kept apart from the music view so that the top bar does not load the view with it.
import { createSignal } from "solid-js";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";

export interface WindowNowPlaying {
  title: string;
  artist: string;
  cover?: string;
  playing: boolean;
  elapsed: number;
  duration?: number;
  color: string;
  panelId: string;
  toggle: () => void;
  next: () => void;
  previous: () => void;
}

declare global {
  interface Window {
    __orvane_now_playing?: WindowNowPlaying | null;
  }
}

const [published, setPublished] = createSignal<WindowNowPlaying | null>(null);
/** The local music record the top bar shows. */
export const localNowPlaying = published;

/** Publishes `record` for `panelId`, or withdraws that panel's record when `record` is null. */
export function publishNowPlaying(panelId: string, record: WindowNowPlaying | null): void {
  if (!record && published()?.panelId !== panelId) return;
  setPublished(record);
  window.__orvane_now_playing = record;
  sendPageEvent(PAGE_EVENTS.nowPlaying);
}

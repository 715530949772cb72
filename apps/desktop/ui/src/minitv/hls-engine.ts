// The HLS library on a video element, loaded only when a stream needs it. The player hears of levels,
// subtitle tracks and errors through the hooks; destroy runs once.
import { hlsError, type Level, type PlayerError, type HlsErrorData } from "./player-model";

export interface HlsHooks {
  onManifest: (levels: Level[], subtitles: { name?: string; lang?: string; forced?: boolean }[]) => void;
  onLevelSwitched: (level: number) => void;
  onLevels: (levels: Level[]) => void;
  onSubtitleTracks: (tracks: { name?: string; lang?: string; forced?: boolean }[]) => void;
  onSubtitleSwitch: (track: number) => void;
  onError: (error: PlayerError, data: HlsErrorData) => void;
}

export interface HlsEngine {
  setLevel: (index: number) => void;
  currentLevel: () => number;
  setSubtitle: (index: number) => void;
  retry: () => void;
  destroy: () => void;
}

// The events the player cannot do without; a library that stops emitting one is refused up front.
const NEEDED = ["MANIFEST_PARSED", "LEVEL_SWITCHED", "LEVELS_UPDATED", "SUBTITLE_TRACKS_UPDATED", "SUBTITLE_TRACK_SWITCH", "ERROR"] as const;

type HlsModule = typeof import("hls.js").default;

/** The library, or null when it cannot be loaded or has no media source support here. */
export async function loadHls(): Promise<HlsModule | null> {
  const Hls = await import("hls.js").then(
    (m) => m.default,
    () => null,
  );
  return Hls && Hls.isSupported() ? Hls : null;
}

export function missingEvents(Hls: { Events?: Record<string, unknown> }): string[] {
  return NEEDED.filter((name) => typeof Hls.Events?.[name] !== "string");
}

export function attachHls(Hls: HlsModule, video: HTMLVideoElement, url: string, startAt: number | null, hooks: HlsHooks): HlsEngine {
  const hls = new Hls({
    enableWorker: true,
    lowLatencyMode: true,
    backBufferLength: 30,
    maxBufferLength: 20,
    maxMaxBufferLength: 60,
    renderTextTracksNatively: true,
    ...(startAt !== null && startAt > 0 ? { startPosition: startAt } : {}),
  });
  // Subtitle tracks stay hidden until the user picks one.
  hls.subtitleDisplay = false;
  const E = Hls.Events;
  const levels = () => hls.levels.map((l) => ({ height: l.height, bitrate: l.bitrate, name: l.name }));
  const tracks = () => hls.subtitleTracks.map((t) => ({ name: t.name, lang: t.lang, forced: t.forced }));
  const handlers: [string, (...args: never[]) => void][] = [
    [E.MANIFEST_PARSED, () => hooks.onManifest(levels(), tracks())],
    [E.LEVEL_SWITCHED, ((_e: unknown, data: { level: number }) => hooks.onLevelSwitched(data.level)) as never],
    [E.LEVELS_UPDATED, () => hooks.onLevels(levels())],
    [E.SUBTITLE_TRACKS_UPDATED, () => hooks.onSubtitleTracks(tracks())],
    [E.SUBTITLE_TRACK_SWITCH, ((_e: unknown, data: { id: number }) => hooks.onSubtitleSwitch(data.id)) as never],
    [E.ERROR, ((_e: unknown, data: HlsErrorData) => hooks.onError(hlsError(data), data)) as never],
  ];
  for (const [name, fn] of handlers) hls.on(name as never, fn as never);
  hls.loadSource(url);
  hls.attachMedia(video);
  let destroyed = false;
  return {
    setLevel: (index) => {
      hls.currentLevel = index;
    },
    currentLevel: () => hls.currentLevel,
    setSubtitle: (index) => {
      hls.subtitleTrack = index;
      hls.subtitleDisplay = index >= 0;
    },
    retry: () => {
      hls.recoverMediaError();
      hls.startLoad();
    },
    destroy: () => {
      if (destroyed) return;
      destroyed = true;
      for (const [name, fn] of handlers) hls.off(name as never, fn as never);
      hls.stopLoad();
      hls.detachMedia();
      hls.destroy();
      video.removeAttribute("src");
      video.load();
    },
  };
}

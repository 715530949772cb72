// The streaming services as the UI lists them: the order of the Streaming menu, the domain whose
// sign-in state is read, the home address a browser panel opens, and how each is reached.
export interface StreamingServiceRow {
  id: string;
  name: string;
  home: string;
  /** Its videos are encrypted (DRM), which this web engine cannot play. */
  drm?: boolean;
  /** Mini TV provider slugs, for services reached through the Mini TV. */
  minitv?: string[];
}

export const STREAMING_SERVICES: readonly StreamingServiceRow[] = [
  { id: "netflix", drm: true, name: "Netflix", home: "https://www.netflix.com" },
  { id: "prime-video", drm: true, name: "Prime Video", home: "https://www.primevideo.com" },
  { id: "disney-plus", drm: true, name: "Disney+", home: "https://www.disneyplus.com" },
  { id: "hbo-max", drm: true, name: "HBO Max", home: "https://www.max.com" },
  { id: "apple-tv-plus", drm: true, name: "Apple TV+", home: "https://tv.apple.com" },
  { id: "crunchyroll", drm: true, name: "Crunchyroll", home: "https://www.crunchyroll.com" },
  { id: "youtube", name: "YouTube", home: "https://www.youtube.com", minitv: ["youtube"] },
  { id: "twitch", name: "Twitch", home: "https://www.twitch.tv", minitv: ["twitch", "twitch_vod"] },
];

/** The domain whose sign-in state is read: the home address's host without "www.". */
export const serviceDomain = (s: StreamingServiceRow): string => new URL(s.home).hostname.replace(/^www\./, "");

export const serviceById = (id: string): StreamingServiceRow | undefined => STREAMING_SERVICES.find((s) => s.id === id);

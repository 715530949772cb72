// One video player for a file, an HLS stream or a provider's player framed through the loopback
// embed server. It draws its own controls for files and streams (a provider's player draws its own),
// keeps the user's volume, mute and speed, maps every failure to a coded error, and takes keys.
import { batch, createEffect, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js";
import { Icon as UiIcon } from "../icons/icons";
import { t } from "../i18n/translate";
import "./minitv.css";
import { embedProviders, embedUrl, findProvider, iframeAllow, ProviderTableError, readEmbedBase } from "./embed";
import { startRelay, timeProtocol, type EmbedPosition, type Relay } from "./embed-relay";
import { measureEme } from "./eme";
import { attachHls, loadHls, missingEvents, type HlsEngine } from "./hls-engine";
import { probeSource } from "./source-probe";
import { detectPipMode, exitPip, requestPip } from "./native-pip";
import {
  formatTime,
  keyAction,
  knownLength,
  mediaElementError,
  mergeBuffered,
  starving,
  pickSubtitle,
  pipFailureKey,
  describePipResult,
  blocksAddress,
  crossOriginError,
  explainLoadFailure,
  hlsFailedUrl,
  playerError,
  playRejection,
  qualityEntries,
  readRefused,
  subtitleLabel,
  type Level,
  type PipResult,
  type PlayerError,
  type PolicyBlock,
  type Range,
  type SourceProbe,
  type SubtitleOption,
  answersNoRanges,
  reachableResume,
  RangelessReloads,
  startPoint,
  endedStands,
  embedStart,
  isWebAddress,
  streamStart,
} from "./player-model";
import { bringToFront, registerShortcuts } from "./shortcuts";
import {
  AUTO_LEVEL,
  initialState,
  PLAYBACK_RATES,
  snapRate,
  snapshotPlayback,
  sourceKey,
  sourceSubtitles,
  sourceTitle,
  SUBTITLES_OFF,
  writePreferences,
  type InitialState,
  type Snapshot,
  type Source,
} from "./state";

export type { PipResult, PlayerError } from "./player-model";
export { detectPipMode } from "./native-pip";

export type PlayerStatus = "idle" | "loading" | "ready" | "playing" | "paused" | "stalled" | "ended" | "error";
export type Presentation = "full" | "compact" | "bare";

export interface PlayerHandle {
  snapshot: () => Snapshot;
  play: () => void;
  pause: () => void;
  seek: (seconds: number) => void;
  setVolume: (v: number) => void;
  setMuted: (m: boolean) => void;
  setPlaybackRate: (r: number) => void;
  setLevel: (i: number) => void;
  setSubtitleTrack: (i: number) => void;
  requestNativePip: () => Promise<PipResult>;
  exitNativePip: () => Promise<PipResult>;
  teardown: () => void;
  status: () => PlayerStatus;
  element: () => HTMLVideoElement | HTMLIFrameElement | undefined;
}

export interface PlayerProps {
  source: Source;
  initial?: Partial<InitialState>;
  presentation?: Presentation;
  controlInset?: number;
  nativePip?: boolean;
  shortcuts?: boolean;
  onReady?: (handle: PlayerHandle) => void;
  onStatusChange?: (status: PlayerStatus) => void;
  onError?: (error: PlayerError) => void;
  onEnded?: () => void;
  onTeardown?: () => void;
  onPipChange?: (active: boolean, result?: PipResult) => void;
  onRequestFullscreen?: (on: boolean) => void;
  /** The host's fullscreen state, when the host does fullscreen itself and can leave it on its own. */
  fullscreen?: boolean;
  onRequestPopOut?: (snapshot: Snapshot) => void;
  class?: string;
  style?: JSX.CSSProperties;
}

type Menu = "quality" | "speed" | "subtitles" | "settings";

const HLS_MIME = "application/vnd.apple.mpegurl";
const playsHlsNatively = (el: HTMLVideoElement) => el.canPlayType(HLS_MIME) !== "" || el.canPlayType("application/x-mpegURL") !== "";
// A provider's position is carried forward from its last report only this long.
const EMBED_EXTRAPOLATE_MS = 1500;
// How long a resumed file waits to learn whether its server answers byte ranges.
const RANGE_PROBE_WAIT_MS = 1500;
// How long such a file, from a server that answers no ranges, waits to arrive as far as its position.
const ARRIVAL_WAIT_MS = 2500;

// Line icons for the controls (the fonts carry no such glyphs).
const ICONS = {
  play: "M7 5l12 7-12 7z",
  pause: "M7 5h4v14H7zM13 5h4v14h-4z",
  muted: "M4 9h4l5-4v14l-5-4H4zM16 9l5 6M21 9l-5 6",
  low: "M4 9h4l5-4v14l-5-4H4zM16 9.5a4 4 0 0 1 0 5",
  high: "M4 9h4l5-4v14l-5-4H4zM16 9.5a4 4 0 0 1 0 5M18.5 7a7.5 7.5 0 0 1 0 10",
  subtitles: "M3 6h18v12H3zM7 11h4M13 11h4M7 14h7",
  settings: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1",
  pip: "M3 5h18v14H3zM12 12h7v5h-7z",
  popout: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5",
  fullscreen: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
  exitFullscreen: "M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5",
} as const;

function Icon(props: { name: keyof typeof ICONS; size: number }) {
  return (
    <svg viewBox="0 0 24 24" width={props.size} height={props.size} aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round">
      <path d={ICONS[props.name]} />
    </svg>
  );
}

export function MiniTvPlayer(props: PlayerProps) {
  const [status, setStatusSignal] = createSignal<PlayerStatus>("idle");
  const [error, setError] = createSignal<PlayerError | null>(null);
  const [showDetails, setShowDetails] = createSignal(false);
  const [notice, setNotice] = createSignal<string | null>(null);
  const [frame, setFrame] = createSignal<{ src: string; allow: string } | null>(null);
  const [position, setPosition] = createSignal(0);
  const [duration, setDuration] = createSignal<number | null>(null);
  const [buffered, setBuffered] = createSignal<Range[]>([]);
  const [volume, setVolumeSignal] = createSignal(1);
  const [muted, setMutedSignal] = createSignal(false);
  const [rate, setRate] = createSignal(1);
  const [levels, setLevels] = createSignal<Level[]>([]);
  const [level, setLevelSignal] = createSignal(AUTO_LEVEL);
  const [levelInUse, setLevelInUse] = createSignal<number | null>(null);
  const [subtitles, setSubtitles] = createSignal<SubtitleOption[]>([]);
  const [subtitle, setSubtitleSignal] = createSignal(SUBTITLES_OFF);
  const [menu, setMenu] = createSignal<Menu | null>(null);
  const [ownFullscreen, setFullscreenSignal] = createSignal(false);
  const fullscreen = () => props.fullscreen ?? ownFullscreen();
  const [scrub, setScrub] = createSignal<number | null>(null);
  const [pipMode, setPipMode] = createSignal<"standard" | "webkit" | "none">("none");

  let root: HTMLDivElement | undefined;
  let video: HTMLVideoElement | undefined;
  let iframe: HTMLIFrameElement | undefined;
  let bar: HTMLDivElement | undefined;
  let generation = 0;
  let tornDown = false;
  let hls: HlsEngine | null = null;
  let relay: Relay | null = null;
  let subtitleSource: "engine" | "element" = "element";
  let start: InitialState = initialState();
  // The page's policy reports of the current load, to tell a request that was never made.
  let policyBlocks: (PolicyBlock & { generation: number })[] = [];
  // Loads again of a video that this engine refused from a server without byte ranges.
  const reloads = new RangelessReloads();
  // A stream the HLS library was refused reading and the engine's own HLS player was given instead:
  // when that fails too, the refusal is what the user is told.
  let readRefusal: { generation: number; engine: PlayerError; probe: SourceProbe & { reached: true } } | null = null;

  const presentation = (): Presentation => props.presentation ?? "full";
  const compact = () => presentation() === "compact";
  const isEmbed = () => props.source.kind === "embed";
  const live = () => props.source.kind === "hls" && props.source.live === true;

  const setStatus = (s: PlayerStatus) => {
    if (status() === s) return;
    setStatusSignal(s);
    props.onStatusChange?.(s);
  };
  const fail = (e: PlayerError) => {
    if (!e.fatal) {
      console.warn(`[minitv] ${e.code}: ${e.detail ?? ""}`);
      return;
    }
    video?.pause();
    batch(() => {
      setError(e);
      setShowDetails(false);
      setStatus("error");
    });
    props.onError?.(e);
  };

  // The engine reports a refused connection, a missing file, a refusal by the page's policy and an
  // unknown codec alike: the policy's report and then the server's answer say which it was. A caller
  // that can do better with a server that lets no other site read the address passes `onReadRefused`.
  const explainAndFail = async (
    engine: PlayerError,
    url: string | undefined,
    onReadRefused?: (probe: SourceProbe & { reached: true }) => void,
    againIfRangeless = false,
  ) => {
    const mine = generation;
    const current = () => mine === generation && !tornDown;
    if (!isWebAddress(url)) {
      fail(engine);
      return;
    }
    // A violation report is a task of its own and may come just after the failure.
    await new Promise((resolve) => setTimeout(resolve, 60));
    if (!current()) return;
    const block = policyBlocks.find((b) => b.generation === mine && blocksAddress(b, url));
    const probe = block ? null : await probeSource(url);
    if (!current()) return;
    if (onReadRefused && !block && readRefused(probe, window.location.origin)) onReadRefused(probe);
    else if (!(againIfRangeless && loadAgainIfRangeless(probe))) fail(explainLoadFailure(engine, block, probe));
  };
  // The HLS library's read of the stream was refused because the server lets no other site read it.
  // The video element needs no such leave, so the stream goes to the engine's own HLS player where
  // there is one.
  const handToNativeHls = (engine: PlayerError, probe: SourceProbe & { reached: true }, failedUrl: string, el: HTMLVideoElement, url: string, from: InitialState) => {
    if (!playsHlsNatively(el)) {
      fail(crossOriginError(engine, probe, "this engine has no HLS player of its own to try"));
      return;
    }
    console.info(`[minitv] this page may not read ${failedUrl}; the engine's own HLS player gets the stream`);
    hls?.destroy();
    hls = null;
    subtitleSource = "element";
    readRefusal = { generation, engine, probe };
    startElement(el, url, { ...from, startAt: position() > 0 ? position() : from.startAt }, generation);
  };
  const onPolicyViolation = (e: SecurityPolicyViolationEvent) => {
    policyBlocks = [...policyBlocks.slice(-19), { blockedURI: e.blockedURI, directive: e.effectiveDirective || e.violatedDirective, generation }];
  };

  const teardownEngine = () => {
    hls?.destroy();
    hls = null;
    relay?.stop();
    relay = null;
    if (video) {
      video.pause();
      video.removeAttribute("src");
      video.load();
    }
    setFrame(null);
  };

  const storePreferences = () => writePreferences({ volume: volume(), muted: muted(), playbackRate: rate() });

  const seekTo = (seconds: number) => {
    if (isEmbed()) {
      relay?.seek(Math.max(0, seconds));
      return;
    }
    if (!video) return;
    const d = duration();
    const to = Math.max(0, d !== null ? Math.min(d, seconds) : seconds);
    // Sought back from its end, the video has not ended any more.
    if (status() === "ended" && (d === null || to < d)) setStatus("paused");
    video.currentTime = to;
  };

  // A provider's player draws its own controls: the player follows what it reports, whether it plays,
  // paused or ended (the end is what the other window is handed). A provider without a time API
  // reports nothing, and its player stays ready.
  const followEmbed = (p: EmbedPosition) => setStatus(p.ended ? "ended" : p.paused ? "paused" : "playing");

  const play = () => {
    if (isEmbed()) {
      // Ended, it starts again from the beginning, as a file does.
      if (status() === "ended") relay?.seek(0);
      relay?.play();
      return;
    }
    if (!video) return;
    // Ended, it starts again from the beginning wherever the seek to its end landed.
    if (status() === "ended" && !video.ended) video.currentTime = 0;
    video.play().catch((err: unknown) => {
      const e = playRejection(err);
      if (e.code === "autoplay-blocked") setStatus("ready");
      fail(e);
    });
  };

  const setVolume = (v: number) => {
    if (!video) return;
    const next = Math.min(1, Math.max(0, v));
    video.volume = next;
    if (next > 0) video.muted = false;
  };
  const setMuted = (m: boolean) => {
    if (video) video.muted = m;
  };
  const setPlaybackRate = (r: number) => {
    if (video) video.playbackRate = snapRate(r);
  };
  const setLevel = (i: number) => {
    setLevelSignal(i);
    hls?.setLevel(i);
  };
  const setSubtitleTrack = (i: number) => {
    setSubtitleSignal(i);
    if (subtitleSource === "engine") {
      hls?.setSubtitle(i);
      return;
    }
    const tracks = elementSubtitleTracks();
    tracks.forEach((track, index) => (track.mode = index === i ? "showing" : "disabled"));
  };

  const elementSubtitleTracks = (): TextTrack[] =>
    video ? Array.from(video.textTracks).filter((tt) => tt.kind === "subtitles" || tt.kind === "captions") : [];
  const readElementSubtitles = () => {
    if (subtitleSource === "engine") return;
    const tracks = elementSubtitleTracks();
    setSubtitles(tracks.map((tt, i) => ({ label: subtitleLabel({ label: tt.label, lang: tt.language }, i), lang: tt.language, forced: false })));
    const showing = tracks.findIndex((tt) => tt.mode === "showing");
    setSubtitleSignal(showing);
  };

  const snapshot = (): Snapshot => {
    if (isEmbed()) {
      const p = relay?.position() ?? null;
      const elapsed = p && !p.paused ? Math.min(Date.now() - p.at, EMBED_EXTRAPOLATE_MS) / 1000 : 0;
      return snapshotPlayback(
        p ? { currentTime: p.currentTime + elapsed, paused: p.paused, duration: p.duration ?? undefined, muted: p.muted, volume: p.volume, playbackRate: p.playbackRate } : null,
        { ended: p?.ended === true },
      );
    }
    const ended = status() === "ended";
    const d = duration();
    // Ended, it is at its end wherever it stands: on its last frames, or at the start of a stream.
    const at = video && ended && d !== null ? { currentTime: d, paused: video.paused, volume: video.volume, muted: video.muted, playbackRate: video.playbackRate, duration: video.duration } : video;
    return snapshotPlayback(at, {
      live: live(),
      ended,
      ...(level() !== AUTO_LEVEL ? { preferredLevel: level() } : {}),
      ...(subtitle() !== SUBTITLES_OFF ? { preferredSubtitle: subtitle() } : {}),
    });
  };

  const requestNativePip = async (): Promise<PipResult> => {
    const result = isEmbed() ? ({ ok: false, reason: "unsupported", mode: "none", detail: "this webview exposes no Picture-in-Picture API" } as PipResult) : await requestPip(video);
    console.info(`[minitv] ${describePipResult(result)}`);
    return result;
  };
  const exitNativePip = (): Promise<PipResult> => exitPip(isEmbed() ? undefined : video);

  const teardown = () => {
    if (tornDown) return;
    tornDown = true;
    generation += 1;
    teardownEngine();
    props.onTeardown?.();
  };

  const handle: PlayerHandle = {
    snapshot,
    play,
    pause: () => (isEmbed() ? relay?.pause() : video?.pause()),
    seek: seekTo,
    setVolume,
    setMuted,
    setPlaybackRate,
    setLevel,
    setSubtitleTrack,
    requestNativePip,
    exitNativePip,
    teardown,
    status,
    element: () => (isEmbed() ? iframe : video),
  };

  const ready = () => {
    props.onReady?.(handle);
  };

  // ---- Loading ----------------------------------------------------------------------------------

  const load = async (source: Source, from: InitialState) => {
    const mine = ++generation;
    const current = () => mine === generation && !tornDown;
    teardownEngine();
    policyBlocks = [];
    subtitleSource = "element";
    batch(() => {
      setError(null);
      setShowDetails(false);
      setBuffered([]);
      setPosition(0);
      setDuration(null);
      setLevels([]);
      setLevelInUse(null);
      setSubtitles([]);
      setMenu(null);
      setStatus("loading");
    });
    if (source.kind === "embed") {
      try {
        const [base, list] = await Promise.all([readEmbedBase(), embedProviders()]);
        if (!current()) return;
        const provider = findProvider(list, source.provider);
        if (!provider) {
          fail(playerError("provider-table", `the provider table has no entry for ${source.provider}; it lists: ${list.map((p) => p.slug).join(", ")}`));
          return;
        }
        const src = embedUrl(base, source.provider, source.videoId);
        if (src === null) {
          fail(playerError("bad-video-id", `${JSON.stringify(source.videoId)} is not an id this player will put in a URL`));
          return;
        }
        // The wrapper page starts the provider's player at a whole second given as a last "/t" piece.
        const { second } = embedStart(from);
        const framed = second !== null ? `${src}/t${second}` : src;
        setFrame({ src: framed, allow: iframeAllow(provider) });
        const protocol = timeProtocol(provider.timeApi, provider.slug);
        if (protocol) relay = startRelay(protocol, () => iframe, framed, window, (p) => current() && followEmbed(p));
        setStatus("ready");
        ready();
      } catch (err) {
        if (!current()) return;
        const message = err instanceof Error ? err.message : String(err);
        fail(playerError(err instanceof ProviderTableError ? "provider-table" : "embed-origin", message));
      }
      return;
    }
    const el = video;
    if (!el) return;
    el.volume = from.volume;
    el.muted = from.muted;
    el.playbackRate = from.playbackRate;
    if (source.poster) el.poster = source.poster;
    else el.removeAttribute("poster");
    if (source.kind === "hls") {
      const Hls = await loadHls();
      if (!current()) return;
      if (!Hls) {
        if (playsHlsNatively(el)) {
          startElement(el, source.url, from, mine);
          return;
        }
        fail(playerError("no-mse", "the HLS library reports no support and the engine advertises no native HLS"));
        return;
      }
      const missing = missingEvents(Hls);
      if (missing.length > 0) {
        fail(playerError("unknown", `the HLS library no longer emits ${missing.join(", ")}`));
        return;
      }
      subtitleSource = "engine";
      const point = streamStart(from, source.live === true);
      hls = attachHls(Hls, el, source.url, point.at, {
        onManifest: (found, tracks) => {
          if (!current()) return;
          batch(() => {
            setLevels(found);
            setSubtitles(tracks.map((tr, i) => ({ label: subtitleLabel(tr, i), lang: tr.lang ?? "", forced: tr.forced === true })));
          });
          if (from.preferredLevel !== AUTO_LEVEL && from.preferredLevel < found.length) setLevel(from.preferredLevel);
          if (from.preferredSubtitle !== SUBTITLES_OFF && from.preferredSubtitle < tracks.length) setSubtitleTrack(from.preferredSubtitle);
          if (point.ended) {
            setStatus("ended");
            ready();
            return;
          }
          setStatus(from.paused ? "ready" : "playing");
          ready();
          if (!from.paused) play();
        },
        onLevelSwitched: (l) => current() && setLevelInUse(l),
        onLevels: (found) => current() && setLevels(found),
        onSubtitleTracks: (tracks) => current() && setSubtitles(tracks.map((tr, i) => ({ label: subtitleLabel(tr, i), lang: tr.lang ?? "", forced: tr.forced === true }))),
        onSubtitleSwitch: (id) => current() && setSubtitleSignal(id),
        onError: (e, data) => {
          if (!current()) return;
          if (!e.fatal) {
            console.warn(`[minitv] ${e.code}: ${e.detail ?? ""}`);
            if (e.code === "network" && status() === "playing") setStatus("stalled");
            return;
          }
          if (e.code === "drm") {
            void measureEme().then((systems) => {
              if (!current()) return;
              const w = systems.find((s) => s.keySystem === "com.widevine.alpha");
              fail({ ...e, detail: `${e.detail ?? ""} · widevine: ${w?.support ?? "unmeasured"}${w ? ` (${w.detail})` : ""}`, retryable: false });
            });
            return;
          }
          // No answer at all: refused, blocked by the policy, or never reached.
          if (e.fatal && e.code === "network" && !(typeof data.response?.code === "number" && data.response.code > 0)) {
            const failedUrl = hlsFailedUrl(data) ?? source.url;
            void explainAndFail(e, failedUrl, (probe) => handToNativeHls(e, probe, failedUrl, el, source.url, from));
            return;
          }
          fail(e);
        },
      });
      return;
    }
    startElement(el, source.url, from, mine);
  };

  // Where a resumed video starts, and whether it is there as ended (a video that ended in the other
  // window). A server that answers no byte ranges lets the engine reach only what has arrived from the
  // start; a seek past that ends in an error, at the end or nowhere. Such a video waits a moment for
  // the file to arrive that far, then starts from the furthest point it can reach, and the user is
  // told why it is not where it was.
  const applyResume = async (el: HTMLVideoElement, from: InitialState, rangeless: boolean, current: () => boolean): Promise<{ ended: boolean }> => {
    // A shorter length than the point it was handed over at is the engine's guess while it cannot
    // measure the file.
    const point = startPoint(from, knownLength(el.duration, from.startAt), live());
    const { at, ended } = point;
    if (at === null) return { ended: false };
    if (!rangeless) {
      el.currentTime = at;
      return { ended: endedStands(point, el.currentTime) };
    }
    const ranges = (r: TimeRanges): Range[] => Array.from({ length: r.length }, (_, i): Range => [r.start(i), r.end(i)]);
    const reach = () => reachableResume(at, ranges(el.seekable), ranges(el.buffered));
    const until = performance.now() + ARRIVAL_WAIT_MS;
    let r = reach();
    // An engine that can seek nowhere yet does not know the file's length: waiting brings nothing.
    while (!r.kept && el.seekable.length > 0 && performance.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      if (!current()) return { ended: false };
      r = reach();
    }
    if (r.at !== null) el.currentTime = r.at;
    if (!r.kept) {
      console.info(`[minitv] the server answers no byte ranges; resuming at ${r.at ?? 0}s instead of ${at}s`);
      setNotice("video.resume_unseekable");
    }
    return { ended: ended && r.kept };
  };

  // A file, or a stream the engine plays itself: the element reports when it can start.
  const startElement = (el: HTMLVideoElement, url: string, from: InitialState, mine: number) => {
    // Whether the server answers ranges matters only for a video that resumes somewhere.
    const wantsPosition = !live() && from.startAt > 0 && isWebAddress(url);
    // A server slow to answer the question gets a second and a half, then the engine seeks as usual.
    const rangeless = wantsPosition
      ? Promise.race([probeSource(url).then(answersNoRanges), new Promise<boolean>((resolve) => setTimeout(() => resolve(false), RANGE_PROBE_WAIT_MS))])
      : Promise.resolve(false);
    const current = () => mine === generation && !tornDown;
    const onMetadata = async () => {
      if (!current()) return;
      const { ended } = await applyResume(el, from, await rangeless, current);
      if (!current()) return;
      readElementSubtitles();
      if (from.preferredSubtitle !== SUBTITLES_OFF && from.preferredSubtitle < subtitles().length) setSubtitleTrack(from.preferredSubtitle);
      // Shown as any video that played to its end here: paused on its last frame, Play starts it again.
      setStatus(ended ? "ended" : from.paused ? "ready" : "playing");
      ready();
      if (!from.paused && !ended) play();
    };
    el.addEventListener("loadedmetadata", onMetadata, { once: true });
    el.src = url;
  };

  createEffect(
    on(
      () => sourceKey(props.source),
      () => {
        if (tornDown) return;
        start = initialState(props.initial);
        reloads.reset();
        void load(props.source, start);
      },
    ),
  );

  const retry = () => {
    const from = { ...start, startAt: position() > 0 ? position() : start.startAt };
    void load(props.source, from);
  };

  const loadAgainIfRangeless = (probe: SourceProbe | null): boolean => {
    const wait = reloads.refused(probe);
    if (wait === null) return false;
    const mine = generation;
    console.info("[minitv] the engine refused a video from a server without byte ranges; loading it again");
    setTimeout(() => mine === generation && !tornDown && retry(), wait);
    return true;
  };
  const retryUndecodable = async (engine: PlayerError) => {
    const url = props.source.kind !== "embed" ? props.source.url : undefined;
    const mine = generation;
    if (reloads.spent || !isWebAddress(url)) {
      fail(engine);
      return;
    }
    const probe = await probeSource(url);
    if (mine !== generation || tornDown) return;
    if (!loadAgainIfRangeless(probe)) fail(engine);
  };

  // ---- Element events ---------------------------------------------------------------------------

  const onTimeUpdate = () => {
    if (!video) return;
    const d = knownLength(video.duration, video.currentTime);
    const ranges: Range[] = [];
    for (let i = 0; i < video.buffered.length; i++) ranges.push([video.buffered.start(i), video.buffered.end(i)]);
    const merged = mergeBuffered(ranges, d ?? Infinity);
    const from = position();
    batch(() => {
      setPosition(video!.currentTime);
      setDuration(d);
      setBuffered(merged);
    });
    if (!video.paused && (status() === "playing" || status() === "stalled")) {
      setStatus(starving(merged, from, video.currentTime, video.readyState, video.seeking) ? "stalled" : "playing");
    }
  };
  const onVolumeChange = () => {
    if (!video) return;
    batch(() => {
      setVolumeSignal(video!.volume);
      setMutedSignal(video!.muted);
    });
    storePreferences();
  };
  const onRateChange = () => {
    if (!video) return;
    setRate(snapRate(video.playbackRate));
    storePreferences();
  };

  // ---- Fullscreen and keys ---------------------------------------------------------------------

  const toggleFullscreen = () => {
    const next = !fullscreen();
    if (props.onRequestFullscreen) {
      setFullscreenSignal(next);
      props.onRequestFullscreen(next);
      return;
    }
    if (next) void root?.requestFullscreen?.().catch((err: unknown) => console.warn("[minitv] fullscreen refused:", err));
    else if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
  };
  const onFullscreenChange = () => {
    if (!props.onRequestFullscreen) setFullscreenSignal(document.fullscreenElement === root);
  };

  const toggleSubtitles = () => {
    if (subtitle() !== SUBTITLES_OFF) setSubtitleTrack(SUBTITLES_OFF);
    else if (subtitles().length > 0) setSubtitleTrack(pickSubtitle(subtitles(), navigator.language ?? ""));
  };

  const shortcutTarget = {
    onKey: (e: KeyboardEvent) => {
      const action = keyAction(e, e.target instanceof Element ? e.target : document.activeElement, isEmbed());
      if (!action) return;
      switch (action.kind) {
        case "escape":
          if (menu()) setMenu(null);
          else if (fullscreen()) toggleFullscreen();
          else return;
          break;
        case "toggle-play":
          if (video?.paused) play();
          else video?.pause();
          break;
        case "seek":
          if (isEmbed()) seekTo(snapshot().currentTime + action.by);
          else if (video) seekTo(video.currentTime + action.by);
          break;
        case "volume":
          if (isEmbed()) return;
          setVolume(volume() + action.by);
          break;
        case "fullscreen":
          toggleFullscreen();
          break;
        case "mute":
          if (isEmbed()) return;
          setMuted(!muted());
          break;
        case "subtitles":
          if (isEmbed()) return;
          toggleSubtitles();
          break;
      }
      e.preventDefault();
    },
  };

  onMount(() => {
    if (props.shortcuts !== false) onCleanup(registerShortcuts(shortcutTarget));
    document.addEventListener("fullscreenchange", onFullscreenChange);
    document.addEventListener("securitypolicyviolation", onPolicyViolation);
    onCleanup(() => {
      document.removeEventListener("fullscreenchange", onFullscreenChange);
      document.removeEventListener("securitypolicyviolation", onPolicyViolation);
    });
    if (video) {
      const tracks = video.textTracks;
      const refresh = () => readElementSubtitles();
      tracks.addEventListener("addtrack", refresh);
      tracks.addEventListener("removetrack", refresh);
      tracks.addEventListener("change", refresh);
      onCleanup(() => {
        tracks.removeEventListener("addtrack", refresh);
        tracks.removeEventListener("removetrack", refresh);
        tracks.removeEventListener("change", refresh);
      });
    }
  });
  onCleanup(teardown);

  // ---- Seek bar ---------------------------------------------------------------------------------

  const timeAt = (clientX: number) => {
    const r = bar!.getBoundingClientRect();
    const fraction = r.width > 0 ? Math.min(1, Math.max(0, (clientX - r.left) / r.width)) : 0;
    return fraction * (duration() ?? 0);
  };
  const onBarDown = (e: PointerEvent) => {
    if (!bar || e.button !== 0 || duration() === null) return;
    bar.setPointerCapture?.(e.pointerId);
    setScrub(timeAt(e.clientX));
    const move = (m: PointerEvent) => setScrub(timeAt(m.clientX));
    const up = (u: PointerEvent) => {
      bar!.removeEventListener("pointermove", move);
      bar!.removeEventListener("pointerup", up);
      bar!.removeEventListener("pointercancel", up);
      const at = u.type === "pointerup" ? timeAt(u.clientX) : null;
      setScrub(null);
      if (at !== null) seekTo(at);
    };
    bar.addEventListener("pointermove", move);
    bar.addEventListener("pointerup", up);
    bar.addEventListener("pointercancel", up);
  };

  // An ended video shows its end, wherever on its last frames it stands.
  const shownTime = () => scrub() ?? (status() === "ended" && duration() !== null ? duration()! : position());
  const percent = (s: number) => {
    const d = duration();
    return d ? Math.min(100, Math.max(0, (s / d) * 100)) : 0;
  };

  // ---- Menus ------------------------------------------------------------------------------------

  const qualityLabel = () => {
    const entries = qualityEntries(levels());
    if (level() === AUTO_LEVEL) {
      const inUse = levelInUse();
      const label = inUse !== null ? entries.find((e) => e.index === inUse)?.label : undefined;
      return label ? `${t("video.auto")} (${label})` : t("video.auto");
    }
    return entries.find((e) => e.index === level())?.label ?? t("video.auto");
  };
  const choose = (fn: () => void) => () => {
    fn();
    setMenu(null);
  };
  const toggleMenu = (m: Menu) => setMenu(menu() === m ? null : m);

  const QualityItems = () => (
    <>
      <button type="button" role="menuitemradio" aria-checked={level() === AUTO_LEVEL} onClick={choose(() => setLevel(AUTO_LEVEL))}>
        {t("video.auto")}
      </button>
      <For each={qualityEntries(levels())}>
        {(entry) => (
          <button type="button" role="menuitemradio" aria-checked={level() === entry.index} onClick={choose(() => setLevel(entry.index))}>
            {entry.label}
          </button>
        )}
      </For>
    </>
  );
  const SpeedItems = () => (
    <For each={PLAYBACK_RATES}>
      {(r) => (
        <button type="button" role="menuitemradio" aria-checked={rate() === r} onClick={choose(() => setPlaybackRate(r))}>
          {r}×
        </button>
      )}
    </For>
  );

  const volumeIcon = () => (muted() || volume() === 0 ? "muted" : volume() > 0.5 ? "high" : "low");
  const iconSize = () => (compact() ? 13 : 15);
  const showControls = () => presentation() !== "bare" && !isEmbed() && status() !== "error";

  createEffect(() => {
    if (status() === "ended") props.onEnded?.();
  });

  // The player's own button says why picture-in-picture did not start; a host that asks handles that.
  const onPip = async () => {
    const result = await requestNativePip();
    if (!result.ok) setNotice(pipFailureKey(result.reason));
    props.onPipChange?.(result.ok, result);
  };

  return (
    <div
      ref={root}
      class={`orvane-minitv-player${props.class ? ` ${props.class}` : ""}`}
      classList={{ "is-compact": compact(), "is-fullscreen": fullscreen() }}
      style={{ "--orvane-player-inset": `${props.controlInset ?? 8}px`, ...(props.style ?? {}) }}
      data-status={status()}
      data-presentation={presentation()}
      onPointerEnter={() => bringToFront(shortcutTarget)}
      onPointerDown={() => bringToFront(shortcutTarget)}
    >
      <Show when={!isEmbed()}>
        <video
          ref={video}
          class="orvane-minitv-video"
          classList={{ "is-dimmed": status() === "loading" }}
          playsinline
          onPlay={() => setStatus("playing")}
          onPlaying={() => {
            reloads.reset();
            setStatus("playing");
          }}
          onPause={() => status() !== "ended" && status() !== "error" && status() !== "loading" && setStatus("paused")}
          onWaiting={() => status() !== "loading" && setStatus("stalled")}
          onTimeUpdate={onTimeUpdate}
          onProgress={onTimeUpdate}
          onDurationChange={onTimeUpdate}
          onLoadedMetadata={() => setPipMode(props.nativePip === false ? "none" : detectPipMode(video))}
          onVolumeChange={onVolumeChange}
          onRateChange={onRateChange}
          onClick={() => (video?.paused ? play() : video?.pause())}
          on:enterpictureinpicture={() => props.onPipChange?.(true)}
          on:leavepictureinpicture={() => props.onPipChange?.(false)}
          onEnded={() => setStatus("ended")}
          onError={() => {
            const code = video?.error?.code;
            if (code === undefined || tornDown) return;
            const engine = mediaElementError(code, video?.error?.message);
            if (readRefusal?.generation === generation && engine.fatal && code !== 3) {
              fail(crossOriginError(readRefusal.engine, readRefusal.probe, `the engine's own HLS player could not play it either: ${engine.detail ?? ""}`));
              return;
            }
            // Only "not supported" and "network" can hide a load that never reached the video.
            if (engine.fatal && (code === 2 || code === 4) && props.source.kind !== "embed") void explainAndFail(engine, props.source.url, undefined, code === 4);
            else if (code === 3) void retryUndecodable(engine);
            else fail(engine);
          }}
        >
          <For each={props.source.kind !== "embed" ? sourceSubtitles(props.source) : []}>
            {(s) => <track kind="subtitles" src={s.url} label={s.label} srclang={s.lang} default={s.default === true} />}
          </For>
        </video>
      </Show>
      <Show when={frame()}>
        {(f) => (
          <iframe ref={iframe} class="orvane-minitv-frame" src={f().src} allow={f().allow} allowfullscreen referrerpolicy="origin" title={sourceTitle(props.source) || t("video.embed_title")} />
        )}
      </Show>

      <Show when={(status() === "loading" || status() === "stalled") && !isEmbed()}>
        <div class="orvane-player-pill" role="status">
          <span class="orvane-player-spinner" aria-hidden="true" />
          {t(status() === "loading" ? "video.loading" : "video.buffering")}
        </div>
      </Show>

      <Show when={notice()}>
        {(key) => (
          <div class="orvane-player-notice" role="status">
            <span>{t(key())}</span>
            <button type="button" aria-label={t("video.notice_dismiss")} onClick={() => setNotice(null)}>
              <UiIcon name="close" size={14} />
            </button>
          </div>
        )}
      </Show>

      <Show when={error()}>
        {(e) => (
          <div class="orvane-player-error" role="alert" data-code={e().code}>
            <p>{t(e().messageKey)}</p>
            <div class="orvane-player-error-actions">
              <Show when={e().retryable}>
                <button type="button" class="orvane-player-retry" onClick={retry}>
                  {t("video.retry")}
                </button>
              </Show>
              <Show when={e().detail}>
                <button type="button" class="orvane-player-details-toggle" aria-expanded={showDetails()} onClick={() => setShowDetails(!showDetails())}>
                  {t(showDetails() ? "video.details_hide" : "video.details")}
                </button>
              </Show>
            </div>
            <Show when={showDetails() && e().detail}>
              <pre class="orvane-player-details">{e().detail}</pre>
            </Show>
          </div>
        )}
      </Show>

      <Show when={showControls()}>
        <div class="orvane-player-controls" onPointerDown={(e) => e.stopPropagation()}>
          <div
            ref={bar}
            class="orvane-player-seek"
            role="slider"
            tabIndex={0}
            aria-label={t("video.seek")}
            aria-valuemin={0}
            aria-valuemax={Math.round(duration() ?? 0)}
            aria-valuenow={Math.round(shownTime())}
            aria-valuetext={formatTime(shownTime())}
            onPointerDown={onBarDown}
          >
            <For each={buffered()}>
              {([s, e]) => <span class="orvane-player-buffered" style={{ left: `${percent(s)}%`, width: `${percent(e) - percent(s)}%` }} />}
            </For>
            <span class="orvane-player-progress" style={{ width: `${percent(shownTime())}%` }} />
            <Show when={!live()}>
              <span class="orvane-player-thumb" style={{ left: `${percent(shownTime())}%` }} />
            </Show>
          </div>
          <div class="orvane-player-row">
            <button type="button" class="orvane-player-button" data-control="play" aria-label={t(status() === "playing" || status() === "stalled" ? "video.pause" : "video.play")}
              onClick={() => (video?.paused ? play() : video?.pause())}>
              <Icon name={status() === "playing" || status() === "stalled" ? "pause" : "play"} size={iconSize()} />
            </button>
            <button type="button" class="orvane-player-button" data-control="mute" aria-label={t(muted() ? "video.unmute" : "video.mute")} onClick={() => setMuted(!muted())}>
              <Icon name={volumeIcon()} size={iconSize()} />
            </button>
            <Show when={!compact()}>
              <input
                type="range"
                class="orvane-player-volume"
                min="0"
                max="1"
                step="0.01"
                aria-label={t("video.volume")}
                value={muted() ? 0 : volume()}
                onInput={(e) => setVolume(Number(e.currentTarget.value))}
              />
            </Show>
            <Show when={!live()} fallback={<span class="orvane-player-live">{t("video.live")}</span>}>
              <span class="orvane-player-time">
                {formatTime(shownTime())} / {formatTime(duration())}
              </span>
            </Show>
            <span class="orvane-player-spacer" />
            <Show when={subtitles().length > 0}>
              <button type="button" class="orvane-player-button" data-control="subtitles" aria-label={t("video.subtitles")} aria-pressed={subtitle() !== SUBTITLES_OFF}
                aria-haspopup="menu" aria-expanded={menu() === "subtitles"} onClick={() => toggleMenu("subtitles")}>
                <Icon name="subtitles" size={iconSize()} />
              </button>
            </Show>
            <Show when={!compact() && levels().length > 1}>
              <button type="button" class="orvane-player-text-button" data-control="quality" aria-haspopup="menu" aria-expanded={menu() === "quality"} onClick={() => toggleMenu("quality")}>
                {t("video.quality")}: {qualityLabel()}
              </button>
            </Show>
            <Show when={!compact()}>
              <button type="button" class="orvane-player-text-button" data-control="speed" aria-label={t("video.speed")} aria-haspopup="menu" aria-expanded={menu() === "speed"}
                onClick={() => toggleMenu("speed")}>
                {rate()}×
              </button>
            </Show>
            <Show when={compact()}>
              <button type="button" class="orvane-player-button" data-control="settings" aria-label={t("video.settings")} aria-haspopup="menu" aria-expanded={menu() === "settings"}
                onClick={() => toggleMenu("settings")}>
                <Icon name="settings" size={iconSize()} />
              </button>
            </Show>
            <Show when={props.nativePip !== false && pipMode() !== "none"}>
              <button type="button" class="orvane-player-button" data-control="pip" aria-label={t("video.pip")} onClick={() => void onPip()}>
                <Icon name="pip" size={iconSize()} />
              </button>
            </Show>
            <Show when={props.onRequestPopOut}>
              <button type="button" class="orvane-player-button" data-control="popout" aria-label={t("video.popout")} onClick={() => props.onRequestPopOut?.(snapshot())}>
                <Icon name="popout" size={iconSize()} />
              </button>
            </Show>
            <button type="button" class="orvane-player-button" data-control="fullscreen" aria-label={t(fullscreen() ? "video.exit_fullscreen" : "video.fullscreen")} onClick={toggleFullscreen}>
              <Icon name={fullscreen() ? "exitFullscreen" : "fullscreen"} size={iconSize()} />
            </button>
          </div>
          <Show when={menu()}>
            {(m) => (
              <div class="orvane-player-menu" role="menu" data-menu={m()}>
                <Show when={m() === "subtitles"}>
                  <button type="button" role="menuitemradio" aria-checked={subtitle() === SUBTITLES_OFF} onClick={choose(() => setSubtitleTrack(SUBTITLES_OFF))}>
                    {t("video.subtitles_off")}
                  </button>
                  <For each={subtitles()}>
                    {(s, i) => (
                      <button type="button" role="menuitemradio" aria-checked={subtitle() === i()} onClick={choose(() => setSubtitleTrack(i()))}>
                        {s.forced ? `${s.label} (${t("video.forced")})` : s.label}
                      </button>
                    )}
                  </For>
                </Show>
                <Show when={m() === "quality"}>
                  <QualityItems />
                </Show>
                <Show when={m() === "speed"}>
                  <SpeedItems />
                </Show>
                <Show when={m() === "settings"}>
                  <Show when={levels().length > 1}>
                    <p class="orvane-player-menu-heading">{t("video.quality")}</p>
                    <QualityItems />
                  </Show>
                  <p class="orvane-player-menu-heading">{t("video.speed")}</p>
                  <SpeedItems />
                </Show>
              </div>
            )}
          </Show>
        </div>
      </Show>
    </div>
  );
}

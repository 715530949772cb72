// One video player for a file, an HLS stream or a provider's player framed through the loopback
// embed server. The HLS engine is loaded only when a stream needs it and the engine has no native HLS.
import { createEffect, createSignal, onCleanup, Show } from "solid-js";
import { t } from "../i18n/translate";
import "./minitv.css";
import { embedProviders, embedUrl, findProvider, iframeAllow, ProviderTableError, readEmbedBase } from "./embed";
import { initialState, resumePosition, snapshotPlayback, sourceKey, sourceTitle, type InitialState, type Snapshot, type Source } from "./state";

export type PlayerStatus = "idle" | "loading" | "ready" | "playing" | "paused" | "stalled" | "ended" | "error";

export interface PlayerHandle {
  snapshot: () => Snapshot;
  play: () => void;
  pause: () => void;
  seek: (seconds: number) => void;
  teardown: () => void;
  status: () => PlayerStatus;
  element: () => HTMLVideoElement | HTMLIFrameElement | undefined;
  /** Asks the engine's own picture-in-picture; resolves whether it was entered. */
  requestNativePip: () => Promise<PipResult>;
}

export interface PipResult {
  ok: boolean;
  reason?: "unsupported" | "rejected";
  detail: string;
}

type PipVideo = HTMLVideoElement & {
  webkitSupportsPresentationMode?: (mode: string) => boolean;
  webkitSetPresentationMode?: (mode: string) => void;
};

/** Which native picture-in-picture the engine offers for this element. */
export function detectPipMode(el: HTMLVideoElement | undefined, doc: Document = document): "standard" | "webkit" | "none" {
  if (!el || el.disablePictureInPicture) return "none";
  if (doc.pictureInPictureEnabled && typeof el.requestPictureInPicture === "function") return "standard";
  const w = el as PipVideo;
  if (typeof w.webkitSupportsPresentationMode === "function" && w.webkitSupportsPresentationMode("picture-in-picture")) return "webkit";
  return "none";
}

export interface PlayerError {
  code: string;
  detail?: string;
}

interface EmbedPosition {
  currentTime: number;
  duration: number | null;
  paused: boolean;
  at: number;
}

const HLS_MIME = "application/vnd.apple.mpegurl";

export function MiniTvPlayer(props: {
  source: Source;
  initial?: Partial<InitialState>;
  presentation?: "full" | "compact" | "bare";
  onTeardown?: () => void;
  onPipChange?: (active: boolean) => void;
  onReady?: (handle: PlayerHandle) => void;
  onStatusChange?: (status: PlayerStatus) => void;
  onError?: (error: PlayerError) => void;
  onEnded?: () => void;
}) {
  const [status, setStatus] = createSignal<PlayerStatus>("idle");
  const [error, setError] = createSignal<PlayerError | null>(null);
  const [frame, setFrame] = createSignal<{ src: string; allow: string } | null>(null);
  let video: HTMLVideoElement | undefined;
  let iframe: HTMLIFrameElement | undefined;
  let generation = 0;
  let tornDown = false;
  let engine: { destroy: () => void } | null = null;
  let embedPosition: EmbedPosition | null = null;
  let stopRelay: (() => void) | null = null;

  const report = (s: PlayerStatus) => {
    setStatus(s);
    props.onStatusChange?.(s);
  };
  const fail = (code: string, detail?: string) => {
    const e: PlayerError = detail ? { code, detail: detail.trim() } : { code };
    setError(e);
    report("error");
    props.onError?.(e);
  };

  const teardownEngine = () => {
    engine?.destroy();
    engine = null;
    stopRelay?.();
    stopRelay = null;
    embedPosition = null;
    if (video) {
      video.pause();
      video.removeAttribute("src");
      video.load();
    }
    setFrame(null);
  };

  const handle: PlayerHandle = {
    snapshot: () => {
      if (props.source.kind === "embed") {
        const p = embedPosition;
        const elapsed = p && !p.paused ? (Date.now() - p.at) / 1000 : 0;
        return snapshotPlayback(p ? { currentTime: p.currentTime + elapsed, paused: p.paused, duration: p.duration ?? undefined } : null);
      }
      return snapshotPlayback(video, { live: props.source.kind === "hls" && props.source.live === true });
    },
    play: () => void video?.play().catch(() => undefined),
    pause: () => video?.pause(),
    seek: (seconds) => {
      if (props.source.kind === "embed") {
        iframe?.contentWindow?.postMessage({ orvane: "cmd", func: "seekTo", args: [seconds, true] }, new URL(frame()?.src ?? location.href).origin);
      } else if (video) {
        video.currentTime = seconds;
      }
    },
    teardown: () => {
      if (tornDown) return;
      tornDown = true;
      generation += 1;
      teardownEngine();
      props.onTeardown?.();
    },
    status,
    element: () => (props.source.kind === "embed" ? iframe : video),
    requestNativePip: async () => {
      const mode = props.source.kind === "embed" ? "none" : detectPipMode(video);
      if (mode === "none" || !video) return { ok: false, reason: "unsupported", detail: "this webview exposes no Picture-in-Picture API" };
      try {
        if (mode === "standard") await video.requestPictureInPicture();
        else (video as PipVideo).webkitSetPresentationMode?.("picture-in-picture");
        return { ok: true, detail: mode };
      } catch (err) {
        return { ok: false, reason: "rejected", detail: err instanceof Error ? err.message : String(err) };
      }
    },
  };

  // The YouTube-kind relay: subscribe every 250 ms until the wrapper answers, then read its info.
  const startYouTubeRelay = (src: string) => {
    const origin = new URL(src).origin;
    const poll = setInterval(() => iframe?.contentWindow?.postMessage({ orvane: "subscribe" }, origin), 250);
    const onMessage = (e: MessageEvent) => {
      if (e.origin !== origin || e.source !== iframe?.contentWindow || typeof e.data !== "object" || e.data === null) return;
      const m = e.data as Record<string, unknown>;
      if (m.orvane === "subscribed" || m.orvane === "ready") clearInterval(poll);
      if (m.orvane === "info" && typeof m.currentTime === "number") {
        embedPosition = {
          currentTime: m.currentTime,
          duration: typeof m.duration === "number" ? m.duration : (embedPosition?.duration ?? null),
          paused: m.playerState !== undefined ? !(m.playerState === 1 || m.playerState === 3) : (embedPosition?.paused ?? true),
          at: Date.now(),
        };
      }
    };
    window.addEventListener("message", onMessage);
    stopRelay = () => {
      clearInterval(poll);
      window.removeEventListener("message", onMessage);
    };
  };

  const load = async (source: Source, start: InitialState) => {
    const mine = ++generation;
    const current = () => mine === generation && !tornDown;
    teardownEngine();
    setError(null);
    report("loading");
    if (source.kind === "embed") {
      try {
        const [base, list] = await Promise.all([readEmbedBase(), embedProviders()]);
        if (!current()) return;
        const provider = findProvider(list, source.provider);
        if (!provider) {
          fail("provider-table", `the provider table has no entry for ${source.provider}; it lists: ${list.map((p) => p.slug).join(", ")}`);
          return;
        }
        const src = embedUrl(base, source.provider, source.videoId);
        if (src === null) {
          fail("bad-video-id", `${JSON.stringify(source.videoId)} is not an id this player will put in a URL`);
          return;
        }
        const wanted = resumePosition(start.startAt, null, false);
        const withStart = wanted !== null ? `${src}/t${Math.floor(wanted)}` : src;
        setFrame({ src: withStart, allow: iframeAllow(provider) });
        if (provider.timeApi === "youtube-iframe-api" || (!provider.timeApi && provider.slug === "youtube")) startYouTubeRelay(withStart);
        report("ready");
        props.onReady?.(handle);
      } catch (err) {
        if (!current()) return;
        fail(err instanceof ProviderTableError ? "provider-table" : "embed-origin", err instanceof Error ? err.message : String(err));
      }
      return;
    }
    const el = video;
    if (!el) return;
    el.volume = start.volume;
    el.muted = start.muted;
    el.playbackRate = start.playbackRate;
    if (source.poster) el.poster = source.poster;
    const begin = () => {
      if (!current()) return;
      const at = resumePosition(start.startAt, Number.isFinite(el.duration) ? el.duration : null, source.kind === "hls" && source.live === true);
      if (at !== null) el.currentTime = at;
      report(start.paused ? "ready" : "playing");
      props.onReady?.(handle);
      // A refused autoplay is not a failure: the player waits for the user's press.
      if (!start.paused) {
        el.play().catch((err: unknown) => {
          if (!current()) return;
          if (err instanceof DOMException && err.name === "NotAllowedError") report("ready");
          else if (err instanceof DOMException && err.name === "NotSupportedError") fail("media", err.message);
          else console.warn("[minitv] play() rejected:", err);
        });
      }
    };
    el.addEventListener("loadedmetadata", begin, { once: true });
    if (source.kind === "hls") {
      // The HLS library first; the engine's own HLS only where the library cannot run.
      const Hls = await import("hls.js").then((m) => m.default, () => null);
      if (!current()) return;
      if (!Hls || !Hls.isSupported()) {
        if (el.canPlayType(HLS_MIME) || el.canPlayType("application/x-mpegURL")) {
          el.src = source.url;
          return;
        }
        fail("no-mse", "the HLS library reports no support and the engine advertises no native HLS");
        return;
      }
      const at = resumePosition(start.startAt, null, source.live === true);
      const hls = new Hls({ enableWorker: true, lowLatencyMode: true, backBufferLength: 30, maxBufferLength: 20, maxMaxBufferLength: 60, ...(at !== null && at > 0 ? { startPosition: at } : {}) });
      engine = hls;
      hls.on(Hls.Events.ERROR, (_e, data) => {
        if (!data.fatal || !current()) return;
        fail(data.type === Hls.ErrorTypes.NETWORK_ERROR ? "network" : data.type === Hls.ErrorTypes.MEDIA_ERROR ? "media" : "unknown", data.details);
      });
      hls.loadSource(source.url);
      hls.attachMedia(el);
      return;
    }
    el.src = source.url;
  };

  createEffect(() => {
    const source = props.source;
    void sourceKey(source);
    if (tornDown) return;
    void load(source, initialState(props.initial));
  });
  onCleanup(() => handle.teardown());

  return (
    <div class="orvane-minitv-player" data-status={status()} data-presentation={props.presentation ?? "full"}>
      <Show when={props.source.kind !== "embed"}>
        <video
          ref={video}
          class="orvane-minitv-video"
          controls
          playsinline
          onPlay={() => report("playing")}
          onPause={() => status() !== "error" && report("paused")}
          onWaiting={() => report("stalled")}
          on:enterpictureinpicture={() => props.onPipChange?.(true)}
          on:leavepictureinpicture={() => props.onPipChange?.(false)}
          onEnded={() => {
            report("ended");
            props.onEnded?.();
          }}
          onError={() => {
            const code = video?.error?.code;
            fail(code === 4 ? "media" : code === 3 ? "decode" : code === 2 ? "network" : "unknown", video?.error?.message);
          }}
        />
      </Show>
      <Show when={frame()}>
        {(f) => (
          <iframe ref={iframe} class="orvane-minitv-frame" src={f().src} allow={f().allow} allowfullscreen referrerpolicy="origin" title={sourceTitle(props.source) || t("video.embed_title")} />
        )}
      </Show>
      <Show when={error()}>
        {(e) => (
          <p class="orvane-minitv-error" data-code={e().code} role="alert">
            {t(`video.error.${e().code.replace(/-/g, "_")}`)}
          </p>
        )}
      </Show>
    </div>
  );
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  classifySourceUrl,
  embedProviders,
  embedUrl,
  iframeAllow,
  isSafeVideoId,
  normaliseProviders,
  ProviderTableError,
  readEmbedBase,
  resetEmbedBase,
  resetEmbedProviders,
} from "../../src/minitv/embed";
import { startRelay, type EmbedPosition } from "../../src/minitv/embed-relay";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";

const TOKEN = "0123456789abcdef0123456789abcdef";
const BASE = `http://127.0.0.1:4321/embed/{provider}/${TOKEN}`;

let fake: FakeIpc;
beforeEach(() => {
  fake = installFakeIpc(globalThis);
  resetEmbedProviders();
  resetEmbedBase();
});
afterEach(() => {
  delete globalThis.__ORVANE_IPC__;
});

describe("embed addresses", () => {
  it("builds the wrapper page address from each form of base", () => {
    expect(embedUrl(BASE, "youtube", "dQw4w9WgXcQ")).toBe(`http://127.0.0.1:4321/embed/youtube/${TOKEN}/dQw4w9WgXcQ`);
    expect(embedUrl(`http://127.0.0.1:4321/embed/${TOKEN}/`, "youtube", "abc/def")).toBe(`http://127.0.0.1:4321/embed/${TOKEN}/youtube/abc/def`);
    expect(embedUrl(`http://127.0.0.1:4321/embed/vimeo/${TOKEN}`, "vimeo", "76979871")).toBe(`http://127.0.0.1:4321/embed/vimeo/${TOKEN}/76979871`);
    expect(() => embedUrl(`http://127.0.0.1:4321/embed/vimeo/${TOKEN}`, "youtube", "x")).toThrow(/bound to the provider vimeo/);
    expect(() => embedUrl("http://127.0.0.1:4321/other", "youtube", "x")).toThrow(ProviderTableError);
    expect(() => embedUrl(`http://127.0.0.1:4321/embed/a/b/c`, "youtube", "x")).toThrow(/3 segments/);
    for (const bad of ["a..b", "", ".x", "a b", "x".repeat(97), "ok/../up", "a%2F"]) expect(embedUrl(BASE, "youtube", bad)).toBeNull();
    expect(isSafeVideoId("x".repeat(96))).toBe(true);
  });

  it("classifies media addresses by their path", () => {
    expect(classifySourceUrl("https://cdn.example/live/index.M3U8?token=1")).toBe("hls");
    expect(classifySourceUrl("/media/clip.webm#t=3")).toBe("file");
    expect(classifySourceUrl("https://cdn.example/watch?v=clip.mp4")).toBeNull();
    expect(classifySourceUrl("https://cdn.example/page")).toBeNull();
  });
});

describe("the provider table", () => {
  it("normalises the core's rows and their alternative spellings", () => {
    const [yt, sc, odd] = normaliseProviders({
      providers: [
        { slug: "youtube", name: "YouTube", aspect_ratio: 1.7777777777777777, live_capable: true, allow: " autoplay; fullscreen ", time_api: "youtube-iframe-api", id_parts: ["video_id"] },
        { id: "soundcloud", displayName: "SoundCloud", fixedHeightPx: "400", audioOnly: true, id_parts: "owner" },
        { name: "odd", aspectRatio: "4 / 3", live_capable: "yes", fixed_height_px: 5000 },
      ],
    });
    expect(yt).toMatchObject({ slug: "youtube", displayName: "YouTube", liveCapable: true, timeApi: "youtube-iframe-api", idParts: ["video_id"], idPatterns: [] });
    expect(iframeAllow(yt)).toBe("autoplay; fullscreen");
    expect(sc).toMatchObject({ slug: "soundcloud", displayName: "SoundCloud", fixedHeightPx: 400, audioOnly: true, aspectRatio: 16 / 9, idParts: ["owner"] });
    expect(odd.aspectRatio).toBeCloseTo(4 / 3);
    expect(odd.liveCapable).toBe(false);
    expect(odd.fixedHeightPx).toBeUndefined();
    expect(iframeAllow(undefined)).toBe("autoplay; encrypted-media; fullscreen; picture-in-picture");
    expect(normaliseProviders([{ slug: "x", aspect_ratio: 100 }])[0].aspectRatio).toBe(4);
  });

  it("refuses tables it cannot route by", () => {
    expect(() => normaliseProviders("nope")).toThrow(ProviderTableError);
    expect(() => normaliseProviders([1])).toThrow(/entry 0 is not an object/);
    expect(() => normaliseProviders([{ aspect_ratio: 1 }])).toThrow(/keys are aspect_ratio/);
    expect(() => normaliseProviders([{}])).toThrow(/\(none\)/);
    expect(() => normaliseProviders([{ slug: "You Tube" }])).toThrow(/path-safe/);
    expect(() => normaliseProviders([{ slug: "a" }, { slug: "a" }])).toThrow(/must be unique/);
  });

  it("reads the table and the base once, and asks again after a failure", async () => {
    fake.handle("video_embed_providers", () => {
      throw new Error("down");
    });
    await expect(embedProviders()).rejects.toThrow(/could not read the video provider table from video_embed_providers: .*down/);
    fake.handle("video_embed_providers", [{ slug: "youtube" }]);
    expect((await embedProviders()).map((p) => p.slug)).toEqual(["youtube"]);
    await embedProviders();
    expect(fake.calls.filter((c) => c.cmd === "video_embed_providers").length).toBe(2);

    fake.handle("video_embed_base", BASE);
    expect(await readEmbedBase()).toBe(BASE);
    expect(await readEmbedBase()).toBe(BASE);
    expect(fake.calls.filter((c) => c.cmd === "video_embed_base").length).toBe(1);
  });
});

describe("the wrapper page's relay", () => {
  // The window the relay listens on and the wrapper frame's player, which keeps what it is sent.
  function relayWindow() {
    const posted: unknown[] = [];
    const player = { postMessage: (m: unknown) => posted.push(m) } as unknown as Window;
    let onMessage: (e: Partial<MessageEvent>) => void = () => {};
    const win = {
      addEventListener: (_: string, fn: (e: Partial<MessageEvent>) => void) => (onMessage = fn),
      removeEventListener: () => {},
    } as unknown as Window;
    const frame = () => ({ contentWindow: player }) as unknown as HTMLIFrameElement;
    return { posted, player, win, frame, send: (e: Partial<MessageEvent>) => onMessage(e) };
  }

  it("takes positions only from the wrapper, and stands where a seek sent the player", () => {
    const { posted, player, win, frame, send } = relayWindow();
    const relay = startRelay("vimeo", frame, "http://127.0.0.1:4321/embed/vimeo/1", win);
    const update = (seconds: number) => JSON.stringify({ event: "timeupdate", data: { seconds, duration: 100 } });
    send({ origin: "http://127.0.0.1:9999", source: player, data: update(50) });
    send({ origin: "http://127.0.0.1:4321", source: {} as Window, data: update(50) });
    expect(relay.position()).toBeNull();
    send({ origin: "http://127.0.0.1:4321", source: player, data: update(20) });
    expect(relay.position()).toMatchObject({ currentTime: 20, duration: 100, paused: false });
    relay.seek(25.3);
    expect(posted).toContainEqual({ method: "setCurrentTime", value: 25.3 });
    expect(relay.position()).toMatchObject({ currentTime: 25.3, duration: 100 });
    relay.stop();
  });

  it("keeps a seek's target against a report the player sent before it took the seek", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      for (const protocol of ["vimeo", "youtube"] as const) {
        const { player, win, frame, send } = relayWindow();
        const relay = startRelay(protocol, frame, "http://127.0.0.1:4321/embed/x/1", win);
        const report = (seconds: number) =>
          send({
            origin: "http://127.0.0.1:4321",
            source: player,
            data:
              protocol === "vimeo"
                ? JSON.stringify({ event: "timeupdate", data: { seconds, duration: 100 } })
                : { orvane: "info", currentTime: seconds, duration: 100, playerState: 1, volume: 40 },
          });
        report(20);
        relay.seek(25);
        vi.advanceTimersByTime(100);
        // Sent before the seek, arriving after it.
        report(20.2);
        expect(relay.position()?.currentTime, protocol).toBe(25);
        if (protocol === "youtube") expect(relay.position()?.volume).toBe(0.4);
        // The player's first report from the target ends the hold: later ones count as they come.
        vi.advanceTimersByTime(200);
        report(25.2);
        report(24);
        expect(relay.position()?.currentTime, protocol).toBe(24);
        // A seek the player never takes holds only for a moment.
        relay.seek(90);
        vi.advanceTimersByTime(2000);
        report(30);
        expect(relay.position()?.currentTime, protocol).toBe(30);
        relay.stop();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("knows when the player played to its end, until it plays again, and hears every report", () => {
    type Step = [string, unknown, { ended: boolean; paused: boolean } | null];
    const youtube = (info: Record<string, unknown>) => ({ orvane: "info", ...info });
    const vimeo = (m: Record<string, unknown>) => JSON.stringify(m);
    const steps: Record<"youtube" | "vimeo", Step[]> = {
      youtube: [
        ["playing", youtube({ currentTime: 99, duration: 100, playerState: 1 }), { ended: false, paused: false }],
        ["ended (state 0)", youtube({ currentTime: 100, duration: 100, playerState: 0 }), { ended: true, paused: true }],
        ["a report without a state leaves it ended", youtube({ currentTime: 100 }), { ended: true, paused: true }],
        ["its replay: playing from the start", youtube({ currentTime: 0.2, playerState: 1 }), { ended: false, paused: false }],
        ["the state alone, as it ends again", youtube({ playerState: 0 }), { ended: true, paused: true }],
      ],
      vimeo: [
        ["playing", vimeo({ event: "timeupdate", data: { seconds: 99, duration: 100 } }), { ended: false, paused: false }],
        ["ended", vimeo({ event: "ended", data: { seconds: 100 } }), { ended: true, paused: true }],
        ["its last update after the end leaves it ended", vimeo({ event: "timeupdate", data: { seconds: 100, duration: 100 } }), { ended: true, paused: true }],
        ["play", vimeo({ event: "play" }), { ended: false, paused: false }],
        ["ended again", vimeo({ event: "ended" }), { ended: true, paused: true }],
        ["an update from the start: played again", vimeo({ event: "timeupdate", data: { seconds: 0.3, duration: 100 } }), { ended: false, paused: false }],
      ],
    };
    for (const protocol of ["youtube", "vimeo"] as const) {
      const { posted, player, win, frame, send } = relayWindow();
      const heard: EmbedPosition[] = [];
      const relay = startRelay(protocol, frame, "http://127.0.0.1:4321/embed/x/1", win, (p) => heard.push(p));
      for (const [name, data, want] of steps[protocol]) {
        send({ origin: "http://127.0.0.1:4321", source: player, data });
        expect(relay.position(), `${protocol}: ${name}`).toMatchObject(want!);
        expect(heard.at(-1), `${protocol}: ${name}`).toEqual(relay.position());
      }
      expect(heard).toHaveLength(steps[protocol].length);
      // Sent back to its start, it has not ended any more; play and pause go to the player.
      relay.seek(0);
      expect(relay.position()).toMatchObject({ currentTime: 0, ended: false });
      relay.play();
      relay.pause();
      if (protocol === "youtube")
        expect(posted.slice(-3)).toEqual([
          { orvane: "cmd", func: "seekTo", args: [0, true] },
          { orvane: "cmd", func: "playVideo", args: [] },
          { orvane: "cmd", func: "pauseVideo", args: [] },
        ]);
      else expect(posted.slice(-3)).toEqual([{ method: "setCurrentTime", value: 0 }, { method: "play" }, { method: "pause" }]);
      relay.stop();
    }
  });

  it("asks a Vimeo-kind player for its end as well as its time", () => {
    vi.useFakeTimers();
    try {
      const { posted, frame, win } = relayWindow();
      const relay = startRelay("vimeo", frame, "http://127.0.0.1:4321/embed/vimeo/1", win);
      vi.advanceTimersByTime(300);
      expect(posted).toEqual(["timeupdate", "play", "pause", "ended"].map((value) => ({ method: "addEventListener", value })));
      relay.stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

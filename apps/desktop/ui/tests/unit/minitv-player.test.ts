import { describe, expect, it } from "vitest";
import { timeProtocol } from "../../src/minitv/embed-relay";
import { missingEvents } from "../../src/minitv/hls-engine";
import {
  answersNoRanges,
  blocksAddress,
  crossOriginError,
  describePipResult,
  explainLoadFailure,
  formatTime,
  hlsError,
  keyAction,
  knownLength,
  mediaElementError,
  mergeBuffered,
  pickSubtitle,
  playerError,
  playRejection,
  qualityEntries,
  RangelessReloads,
  reachableResume,
  readRefused,
  startPoint,
  endedStands,
  embedStart,
  isWebAddress,
  streamStart,
  starving,
  subtitleLabel,
  type HlsErrorData,
} from "../../src/minitv/player-model";

describe("player errors", () => {
  it("carry their text key and whether a retry can help", () => {
    expect(playerError("bad-video-id", "  x  ")).toEqual({ code: "bad-video-id", messageKey: "video.error.bad_video_id", detail: "x", retryable: false, fatal: true });
    expect(playerError("network", "   ")).toEqual({ code: "network", messageKey: "video.error.network", retryable: true, fatal: true });
    expect(playerError("autoplay-blocked", null, false)).toMatchObject({ retryable: true, fatal: false });
  });

  it("map the HLS library's errors by detail name, then by type", () => {
    const cases: [HlsErrorData, string, boolean, string][] = [
      // A load the server answered with an error says which answer it was.
      [{ type: "networkError", details: "manifestLoadError", fatal: true, response: { code: 404 } }, "not-found", true, "manifestLoadError · HTTP 404"],
      [{ type: "networkError", details: "fragLoadError", fatal: true, response: { code: 503 } }, "http-error", true, "fragLoadError · HTTP 503"],
      [{ type: "mediaError", details: "manifestIncompatibleCodecsError", fatal: true }, "manifest", true, "manifestIncompatibleCodecsError"],
      [{ type: "mediaError", details: "bufferAppendError", fatal: true, error: { message: "quota" } }, "media", true, "bufferAppendError · quota"],
      // A stall is never fatal, whatever the library says.
      [{ type: "mediaError", details: "bufferStalledError", fatal: true }, "network", false, "bufferStalledError"],
      [{ type: "keySystemError", details: "keySystemNoKeys", fatal: true }, "drm", true, "keySystemNoKeys"],
      [{ type: "muxError", details: "somethingNew", fatal: false, reason: "odd" }, "media", false, "somethingNew · odd"],
      [{ type: "networkError", details: "somethingNew", fatal: true, response: { code: 0 } }, "network", true, "somethingNew"],
      [{ type: "otherError", fatal: true }, "unknown", true, "otherError"],
    ];
    for (const [data, code, fatal, detail] of cases) {
      expect(hlsError(data), JSON.stringify(data)).toMatchObject({ code, fatal, detail });
    }
  });

  it("map the video element's error codes, an aborted load not being fatal", () => {
    expect(mediaElementError(1)).toMatchObject({ code: "unknown", fatal: false, detail: "MEDIA_ERR_ABORTED" });
    expect(mediaElementError(2, "reset")).toMatchObject({ code: "network", detail: "MEDIA_ERR_NETWORK · reset" });
    expect(mediaElementError(3)).toMatchObject({ code: "decode", retryable: false });
    expect(mediaElementError(4)).toMatchObject({ code: "media", detail: "MEDIA_ERR_SRC_NOT_SUPPORTED" });
    expect(mediaElementError(9)).toMatchObject({ code: "unknown", detail: "MediaError 9", fatal: true });
  });

  it("say why a load failed from the policy's report and the server's answer, not the engine's guess", () => {
    const engine = mediaElementError(4);
    const block = { blockedURI: "http://127.0.0.1:8000/clip.webm", directive: "media-src" };
    const cases: [string, ReturnType<typeof explainLoadFailure>][] = [
      ["policy", explainLoadFailure(engine, block, { reached: true, status: 200 })],
      ["refused", explainLoadFailure(engine, undefined, { reached: false, failure: "refused", message: "Couldn't connect to server" })],
      ["network", explainLoadFailure(engine, undefined, { reached: false, failure: "timeout" })],
      ["not-found", explainLoadFailure(engine, undefined, { reached: true, status: 404, contentType: "text/html" })],
      ["http-error", explainLoadFailure(engine, undefined, { reached: true, status: 403 })],
      // The file arrived: the engine's verdict stands, with what the server said.
      ["media", explainLoadFailure(engine, undefined, { reached: true, status: 206, contentType: "video/webm" })],
      ["media", explainLoadFailure(engine, undefined, null)],
    ];
    for (const [code, got] of cases) expect(got.code, JSON.stringify(got)).toBe(code);
    expect(cases[0]![1]).toMatchObject({ messageKey: "video.error.policy", retryable: false, detail: "media-src refused http://127.0.0.1:8000/clip.webm" });
    expect(cases[3]![1].detail).toBe("MEDIA_ERR_SRC_NOT_SUPPORTED · the server answered HTTP 404 (text/html)");
    expect(cases[5]![1].detail).toBe("MEDIA_ERR_SRC_NOT_SUPPORTED · the server answered HTTP 206 (video/webm)");
  });

  it("tell a stream whose server lets no other site read it from one that was not reached", () => {
    const origin = "orvane://localhost";
    const cases: [Parameters<typeof readRefused>[0], boolean][] = [
      [{ reached: true, status: 200, contentType: "application/vnd.apple.mpegurl" }, true],
      [{ reached: true, status: 206, allowOrigin: "https://tv.example" }, true],
      [{ reached: true, status: 200, allowOrigin: "*" }, false],
      [{ reached: true, status: 200, allowOrigin: " orvane://localhost " }, false],
      // The server's answer was an error, or there was none: the read's failure is that, not a refusal.
      [{ reached: true, status: 403 }, false],
      [{ reached: false, failure: "refused" }, false],
      [null, false],
    ];
    for (const [probe, refused] of cases) expect(readRefused(probe, origin), JSON.stringify(probe)).toBe(refused);
    const engine = hlsError({ type: "networkError", details: "manifestLoadError", fatal: true, response: { code: 0 } });
    expect(crossOriginError(engine, { reached: true, status: 200 })).toEqual({
      code: "cross-origin",
      messageKey: "video.error.cross_origin",
      detail: "manifestLoadError · the server answered HTTP 200 and sends no Access-Control-Allow-Origin",
      retryable: true,
      fatal: true,
    });
    expect(crossOriginError(engine, { reached: true, status: 200, allowOrigin: "https://tv.example" }, "tried natively").detail).toBe(
      "manifestLoadError · the server answered HTTP 200 and allows only https://tv.example · tried natively",
    );
  });

  it("match a policy report to the address it blocked, by address or by origin", () => {
    const url = "http://127.0.0.1:8000/hls/index.m3u8";
    expect(blocksAddress({ blockedURI: url, directive: "connect-src" }, url)).toBe(true);
    expect(blocksAddress({ blockedURI: "http://127.0.0.1:8000/hls/seg0.ts", directive: "connect-src" }, url)).toBe(true);
    expect(blocksAddress({ blockedURI: "http://127.0.0.1:8000", directive: "media-src" }, url)).toBe(true);
    expect(blocksAddress({ blockedURI: "http://127.0.0.1:9000/x", directive: "media-src" }, url)).toBe(false);
    expect(blocksAddress({ blockedURI: url, directive: "img-src" }, url)).toBe(false);
    expect(blocksAddress({ blockedURI: "inline", directive: "media-src" }, url)).toBe(false);
  });

  it("read a refused play(): only an unsupported source stops the player", () => {
    expect(playRejection(new DOMException("no gesture", "NotAllowedError"))).toMatchObject({ code: "autoplay-blocked", fatal: false });
    expect(playRejection(new DOMException("bad", "NotSupportedError"))).toMatchObject({ code: "media", fatal: true });
    expect(playRejection(new DOMException("", "AbortError"))).toMatchObject({ code: "unknown", fatal: false });
    expect(playRejection(undefined)).toMatchObject({ code: "unknown", fatal: false, detail: "play() rejected without a reason" });
  });

  it("refuse a library that no longer emits an event the player needs", () => {
    const events = { MANIFEST_PARSED: "a", LEVEL_SWITCHED: "b", LEVELS_UPDATED: "c", SUBTITLE_TRACKS_UPDATED: "d", SUBTITLE_TRACK_SWITCH: "e", ERROR: "f" };
    expect(missingEvents({ Events: events })).toEqual([]);
    const { LEVELS_UPDATED: _gone, ...fewer } = events;
    expect(missingEvents({ Events: fewer })).toEqual(["LEVELS_UPDATED"]);
  });
});

describe("seek bar and time", () => {
  it("clips, sorts and merges buffered ranges", () => {
    expect(mergeBuffered([[5, 7], [-1, 2], [2.05, 3], [9, 12], [4, 4]], 10)).toEqual([[0, 3], [5, 7], [9, 10]]);
    expect(mergeBuffered([[0, 1], [1.1, 2]], NaN)).toEqual([[0, 1], [1.1, 2]]);
  });

  it("tell a video waiting for data from one that plays with no ranges reported", () => {
    const cases: [string, Parameters<typeof starving>, boolean][] = [
      ["time moved, no ranges (a server without byte ranges)", [[], 3.0, 3.25, 2, false], false],
      ["time still, no ranges", [[], 3.25, 3.25, 2, false], true],
      ["time still, enough ahead", [[[0, 10]], 3.25, 3.25, 2, false], false],
      ["time still, the engine has future data", [[], 3.25, 3.25, 3, false], false],
      ["a seek is not playing", [[], 3.0, 3.25, 1, true], true],
      ["a jump forward is a seek too", [[], 3.0, 40, 1, false], true],
      ["time went back", [[], 3.25, 3.0, 1, false], true],
    ];
    for (const [name, args, expected] of cases) expect(starving(...args), name).toBe(expected);
  });

  it("know a length only when the engine gives one that reaches the position", () => {
    const cases: [number, number, number | null][] = [
      [60, 7, 60],
      [60, 60.1, 60],
      // The point a video was handed over at, a little past this engine's length of it: the length.
      [4, 4.2, 4],
      // Further past it, the length is this engine's guess.
      [4, 4.3, null],
      [2.04, 7, null],
      [NaN, 1, null],
      [Infinity, 1, null],
      [0, 0, null],
    ];
    for (const [duration, position, expected] of cases) expect(knownLength(duration, position), `${duration} at ${position}`).toBe(expected);
  });

  it("writes m:ss, h:mm:ss from an hour, and a dash when not known", () => {
    expect(formatTime(0)).toBe("0:00");
    expect(formatTime(65.9)).toBe("1:05");
    expect(formatTime(3600 + 62)).toBe("1:01:02");
    expect(formatTime(null)).toBe("—:—");
    expect(formatTime(Infinity)).toBe("—:—");
  });
});

describe("menus", () => {
  it("list qualities highest first, with the bitrate where heights repeat", () => {
    const levels = [{ height: 360, bitrate: 800_000 }, { height: 720, bitrate: 2_500_000 }, { height: 720, bitrate: 12_000_000 }, { name: "audio" }, {}];
    expect(qualityEntries(levels)).toEqual([
      { index: 2, label: "720p · 12 Mbps" },
      { index: 1, label: "720p · 2.5 Mbps" },
      { index: 0, label: "360p" },
      { index: 3, label: "audio" },
      { index: 4, label: "Level 5" },
    ]);
    expect(qualityEntries([{ bitrate: 640_000 }])).toEqual([{ index: 0, label: "640 kbps" }]);
  });

  it("name subtitle tracks and pick the system language's among the non-forced ones", () => {
    expect(subtitleLabel({ name: " English " }, 0)).toBe("English");
    expect(subtitleLabel({ lang: "de" }, 1)).toBe("DE");
    expect(subtitleLabel({}, 2)).toBe("Track 3");
    const tracks = [
      { label: "Español (forced)", lang: "es", forced: true },
      { label: "English", lang: "en", forced: false },
      { label: "Español", lang: "es-419", forced: false },
    ];
    expect(pickSubtitle(tracks, "es-ES")).toBe(2);
    expect(pickSubtitle(tracks, "fr")).toBe(1);
    expect(pickSubtitle([{ label: "x", lang: "es", forced: true }], "es")).toBe(0);
    expect(pickSubtitle([], "es")).toBe(-1);
  });
});

const el = (tagName: string, attrs: Record<string, string> = {}, editable = false) =>
  ({ tagName, getAttribute: (n: string) => attrs[n] ?? null, closest: () => (editable ? { getAttribute: () => "true" } : null) }) as unknown as Element;
const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("keys", () => {
  it("map to player actions", () => {
    const body = el("BODY");
    const cases: [ReturnType<typeof key>, Element | null, boolean, unknown][] = [
      [key(" "), body, false, { kind: "toggle-play" }],
      [key("K"), body, false, { kind: "toggle-play" }],
      [key("Spacebar"), body, false, { kind: "toggle-play" }],
      [key("ArrowLeft"), body, false, { kind: "seek", by: -5 }],
      [key("ArrowRight", { shiftKey: true }), body, false, { kind: "seek", by: 30 }],
      [key("ArrowDown"), body, false, { kind: "volume", by: -0.05 }],
      [key("F"), body, false, { kind: "fullscreen" }],
      [key("m"), body, false, { kind: "mute" }],
      [key("c"), body, false, { kind: "subtitles" }],
      [key("x"), body, false, null],
      // A focused button keeps Space for itself; embeds never toggle.
      [key(" "), el("BUTTON"), false, null],
      [key("k"), el("SUMMARY"), false, null],
      [key(" "), body, true, null],
      [key("ArrowRight"), el("BUTTON"), false, { kind: "seek", by: 5 }],
      // Typing is typing.
      [key("m"), el("INPUT", { type: "text" }), false, null],
      [key("m"), el("INPUT", { type: "range" }), false, { kind: "mute" }],
      [key("m"), el("DIV", { role: "searchbox" }), false, null],
      [key("m"), el("SPAN", {}, true), false, null],
      [key("m"), el("SELECT"), false, null],
      // Modifiers leave keys alone, except that Escape is always the player's without them.
      [key("m", { ctrlKey: true }), body, false, null],
      [key("Escape"), el("TEXTAREA"), false, { kind: "escape" }],
      [key("Escape", { altKey: true }), body, false, null],
    ];
    for (const [e, target, embed, want] of cases) {
      expect(keyAction(e, target, embed), `${JSON.stringify(e)} on ${target?.tagName} embed=${embed}`).toEqual(want);
    }
  });
});

describe("embedded players' position protocol", () => {
  it("follows the provider's time API, else its slug", () => {
    expect(timeProtocol("youtube-iframe-api", "anything")).toBe("youtube");
    expect(timeProtocol(undefined, "youtube")).toBe("youtube");
    expect(timeProtocol("vimeo-player-js", "vimeo")).toBe("vimeo");
    expect(timeProtocol(undefined, "vimeo")).toBe("vimeo");
    expect(timeProtocol("postmessage-v2", "youtube")).toBeNull();
    expect(timeProtocol(undefined, "dailymotion")).toBeNull();
  });

  it("describe a picture-in-picture outcome for the log", () => {
    expect(describePipResult({ ok: true, mode: "standard", detail: "confirmed immediately" })).toBe("pip entered via standard (confirmed immediately)");
    expect(describePipResult({ ok: false, reason: "unconfirmed", mode: "webkit", detail: "never" })).toBe("pip unconfirmed via webkit (never)");
  });
});

describe("resuming from a server that answers no byte ranges", () => {
  it("is known by a whole answer to a one-byte range request", () => {
    expect(answersNoRanges({ reached: true, status: 200 })).toBe(true);
    expect(answersNoRanges({ reached: true, status: 206 })).toBe(false);
    expect(answersNoRanges({ reached: false, failure: "timeout" })).toBe(false);
    expect(answersNoRanges(null)).toBe(false);
  });

  it("goes only as far as what has arrived from the start reaches", () => {
    const cases: [string, number, [number, number][], [number, number][], { at: number | null; kept: boolean }][] = [
      ["all of it has arrived", 20, [[0, 60]], [[0, 60]], { at: 20, kept: true }],
      ["the engine's guess while it cannot measure the file", 20, [[0, 0.05]], [[0, 0.05]], { at: null, kept: false }],
      ["part of the way", 20, [[0, 60]], [[0, 8.5]], { at: 7.5, kept: false }],
      ["a stretch far from the start does not count", 20, [[0, 60]], [[0, 0.4], [15, 30]], { at: null, kept: false }],
      ["nothing the engine can seek", 20, [], [[0, 60]], { at: null, kept: false }],
    ];
    for (const [name, wanted, seekable, buffered, want] of cases) expect(reachableResume(wanted, seekable, buffered), name).toEqual(want);
  });
});

describe("where a video handed over from the other window starts", () => {
  // [case, startAt, ended, length, live, where it starts and whether it shows ended]
  const cases: [string, number, boolean, number | null, boolean, { at: number | null; ended: boolean }][] = [
    ["ended there: at its end (on its last frames), ended", 20, true, 20, false, { at: 19.9, ended: true }],
    ["ended there, its length not known: where it ended", 20, true, null, false, { at: 19.9, ended: true }],
    ["ended there, a very short video", 0.05, true, 0.05, false, { at: 0, ended: true }],
    ["ended there, nothing known of its end: from the start", 0, true, null, false, { at: null, ended: false }],
    ["ended, but live: a stream has no end to show", 20, true, 20, true, { at: null, ended: false }],
    ["playing near its end: held back from the end, not ended", 19.5, false, 20, false, { at: 18, ended: false }],
    ["playing: where it was", 12, false, 20, false, { at: 12, ended: false }],
    ["at the start", 0, false, 20, false, { at: null, ended: false }],
  ];
  it.each(cases)("%s", (_name, startAt, ended, length, live, want) => {
    expect(startPoint({ startAt, ended }, length, live)).toEqual(want);
  });
});

describe("whether a video started as ended stands at its end", () => {
  // [case, where it was started, where the engine stands, shown ended]
  const cases: [string, { at: number | null; ended: boolean }, number, boolean][] = [
    ["the engine went there", { at: 3.9, ended: true }, 3.9, true],
    ["a seek that lands a little short (an HLS piece's start)", { at: 3.9, ended: true }, 3.7, true],
    ["the engine could not seek: it stands at the start", { at: 3.9, ended: true }, 0, false],
    ["short of the end by more than the slack", { at: 3.9, ended: true }, 3.6, false],
    ["a video that had not ended", { at: 12, ended: false }, 12, false],
    ["nowhere to stand", { at: null, ended: true }, 0, false],
    ["an engine that reads no time", { at: 3.9, ended: true }, NaN, false],
  ];
  it.each(cases)("%s", (_name, point, reached, want) => {
    expect(endedStands(point, reached)).toBe(want);
  });
});

describe("a stream through the HLS library and a provider's player, handed over", () => {
  // The library takes its start position before the stream's length is read: [case, startAt, ended, live, want]
  const streams: [string, number, boolean, boolean, { at: number | null; ended: boolean }][] = [
    ["ended there: shown ended from its beginning, where Play plays it", 4.0, true, false, { at: null, ended: true }],
    ["playing: where it was", 2.5, false, false, { at: 2.5, ended: false }],
    ["playing near its end: where it was, its length not known yet", 3.9, false, false, { at: 3.9, ended: false }],
    ["ended at its very start: from the start, not ended", 0, true, false, { at: null, ended: false }],
    ["a live stream never comes back ended", 40, true, true, { at: null, ended: false }],
  ];
  it.each(streams)("stream %s", (_name, startAt, ended, live, want) => {
    expect(streamStart({ startAt, ended }, live)).toEqual(want);
  });

  // The wrapper page starts a provider's player at whole seconds: [case, startAt, ended, want]
  const embeds: [string, number, boolean, { second: number | null; ended: boolean }][] = [
    ["ended there: on its last second, which it plays out to its own end", 212.4, true, { second: 212, ended: true }],
    ["ended on a whole second: the second before it", 100, true, { second: 99, ended: true }],
    ["ended, a video under a second long: from its start", 0.8, true, { second: null, ended: true }],
    ["playing: the whole second it was in", 41.7, false, { second: 41, ended: false }],
    ["in its first second: from its start", 0.6, false, { second: null, ended: false }],
    ["at the start", 0, false, { second: null, ended: false }],
    ["far in: no more than the wrapper takes", 2_000_000, false, { second: 999_999, ended: false }],
  ];
  it.each(embeds)("provider's player %s", (_name, startAt, ended, want) => {
    expect(embedStart({ startAt, ended })).toEqual(want);
  });
});

describe("addresses the core can be asked about", () => {
  const cases: [string | undefined, boolean][] = [
    ["http://127.0.0.1:8080/clip.webm", true],
    ["HTTPS://media.example.com/hls/index.m3u8", true],
    ["blob:http://127.0.0.1/5d1c", false],
    ["data:video/webm;base64,AAAA", false],
    ["file:///home/me/clip.webm", false],
    ["/media/clip.webm", false],
    ["", false],
    [undefined, false],
  ];
  it.each(cases)("%s", (url, want) => {
    expect(isWebAddress(url)).toBe(want);
  });
});

describe("loading again a video the engine refused from a server without byte ranges", () => {
  // Each step: what happened, and the wait before the next load (null: the refusal stands), or
  // whether the loads are spent for a reset.
  type Step = ["refused, no ranges" | "refused, ranges" | "refused, no answer", number | null] | ["plays" | "another source", null];
  const noRanges = { reached: true as const, status: 200 };
  const probeOf = { "refused, no ranges": noRanges, "refused, ranges": { reached: true as const, status: 206 }, "refused, no answer": null };
  const cases: [string, Step[]][] = [
    ["at once, then after one and two seconds, then the refusal stands", [["refused, no ranges", 0], ["refused, no ranges", 1000], ["refused, no ranges", 2000], ["refused, no ranges", null], ["refused, no ranges", null]]],
    ["a video that plays starts the count again", [["refused, no ranges", 0], ["refused, no ranges", 1000], ["plays", null], ["refused, no ranges", 0]]],
    ["so does another source", [["refused, no ranges", 0], ["refused, no ranges", 1000], ["refused, no ranges", 2000], ["another source", null], ["refused, no ranges", 0]]],
    ["a server that answers ranges, or no answer, is not loaded again and costs no try", [["refused, ranges", null], ["refused, no answer", null], ["refused, no ranges", 0], ["refused, ranges", null], ["refused, no ranges", 1000]]],
  ];
  it.each(cases)("%s", (_name, steps) => {
    const reloads = new RangelessReloads();
    steps.forEach(([event, want], i) => {
      if (event === "plays" || event === "another source") {
        reloads.reset();
        expect(reloads.spent, `step ${i}`).toBe(false);
        return;
      }
      expect(reloads.refused(probeOf[event]), `step ${i}: ${event}`).toBe(want);
    });
  });

  it("says when the tries are spent, so an undecodable video is not probed again", () => {
    const reloads = new RangelessReloads();
    const spent: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      spent.push(reloads.spent);
      reloads.refused(noRanges);
    }
    expect(spent).toEqual([false, false, false, true]);
  });
});

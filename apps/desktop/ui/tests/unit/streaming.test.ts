import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc } from "../../src/runtime/fake-ipc";
import { fillToggle, popoverPlace } from "../../src/streaming/geometry";
import { isMenuShortcut } from "../../src/streaming/menu-state";
import { STREAMING_SERVICES } from "../../src/streaming/services";
import { probeSessions, readSessionAnswer, signInState } from "../../src/streaming/session";

import { rowMatches, streamingRow } from "../../src/streaming/rows";
import type { EmbedProvider } from "../../src/minitv/embed";

const probe = (over: Record<string, unknown>) => ({ domain: "netflix.com", evidence: "no_data", has_data: false, signed_in: false, data_types: [], ...over });

describe("sign-in state", () => {
  it("reads each evidence to its state and refuses answers that do not match their evidence", () => {
    const ok = readSessionAnswer({
      probes: [
        probe({ domain: "www.Netflix.com", evidence: "known_auth_cookie", has_data: true, signed_in: true }),
        probe({ domain: "max.com" }),
        { domain: "crunchyroll.com", evidence: "data_records_only", hasData: true, signedIn: null, dataTypes: ["cookies"], authCookieKnown: true },
        probe({ domain: "twitch.tv", evidence: "data_records_only", has_data: true, signed_in: null }),
        probe({ domain: "youtube.com", evidence: "lookup_failed", has_data: null, signed_in: null }),
      ],
    });
    expect(ok.available).toBe(true);
    expect(
      ["netflix.com", "max.com", "crunchyroll.com", "twitch.tv", "youtube.com", "primevideo.com"].map((d) => signInState(ok, d)),
    ).toEqual(["signed-in", "signed-out", "seen-cannot-tell", "cannot-check", "no-information", "not-probed"]);
    expect(signInState(null, "netflix.com")).toBe("no-information");
  });

  it.each([
    ["a signed-in cookie that says signed out", [probe({ evidence: "known_auth_cookie", has_data: true, signed_in: false })]],
    ["a state given as a word", [probe({ signed_in: "false" })]],
    ["an unknown evidence", [probe({ evidence: "maybe" })]],
    ["no domain", [probe({ domain: " " })]],
    ["data types that are not names", [probe({ data_types: [1] })]],
    ["one domain with two verdicts", [probe({}), probe({ evidence: "known_auth_cookie", has_data: true, signed_in: true })]],
  ])("makes the whole probe unavailable for %s", (_name, probes) => {
    const result = readSessionAnswer({ probes });
    expect(result.available).toBe(false);
    expect(signInState(result, "netflix.com")).toBe("no-information");
  });

  it("refuses an answer without a probe list", () => {
    expect(readSessionAnswer({ services: [] }).available).toBe(false);
  });
});

describe("streaming menu rows", () => {
  const provider = (slug: string, timeApi?: string): EmbedProvider => ({
    slug, displayName: slug, aspectRatio: 16 / 9, liveCapable: false, audioOnly: false, borrowedPlayerId: false, idParts: [], idPatterns: [], timeApi,
  });
  const youtube = STREAMING_SERVICES.find((s) => s.id === "youtube")!;
  const netflix = STREAMING_SERVICES.find((s) => s.id === "netflix")!;

  it("browser-surface services are ready only once their session is seen; Mini TV services need a link once the provider table is read", () => {
    // Nothing checked: not ready, whatever the service.
    expect(streamingRow(netflix, null).readiness).toBe("unknown");
    expect(streamingRow(netflix, null, "no-information").readiness).toBe("unknown");
    expect(streamingRow(netflix, null, "signed-in").readiness).toBe("ready");
    expect(streamingRow(netflix, null, "signed-out").readiness).toBe("needs-session");
    expect(streamingRow(youtube, null).readiness).toBe("unknown");
    const found = streamingRow(youtube, [provider("youtube", "youtube")]);
    expect(found.readiness).toBe("needs-link");
    expect(found.note).toMatch(/keeps its place/);
    expect(streamingRow(youtube, [provider("youtube")]).note).toMatch(/starts the video again/);
    expect(streamingRow(youtube, [provider("vimeo")]).blocked).toMatch(/youtube/);
  });

  it("matches the search in the name or the key, ignoring case", () => {
    expect(rowMatches("Prime Video", "streaming:prime-video", " PRIME ")).toBe(true);
    expect(rowMatches("Netflix", "streaming:netflix", "streaming:")).toBe(true);
    expect(rowMatches("Netflix", "streaming:netflix", "max")).toBe(false);
  });

  it("toggles on Ctrl+J or Cmd+J without Shift or Alt", () => {
    const key = (over: Partial<KeyboardEvent>) => ({ key: "j", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...over });
    expect(isMenuShortcut(key({ ctrlKey: true }))).toBe(true);
    expect(isMenuShortcut(key({ metaKey: true, key: "J" }))).toBe(true);
    expect(isMenuShortcut(key({ ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(isMenuShortcut(key({ ctrlKey: true, altKey: true }))).toBe(false);
    expect(isMenuShortcut(key({}))).toBe(false);
  });
});

describe("streaming geometry", () => {
  it("places the popover under the pill with a 16:9 slot kept inside the window", () => {
    expect(popoverPlace({ left: 900, right: 1100, bottom: 40 }, { width: 1280, height: 800 })).toEqual({
      top: 46, left: 830, videoWidth: 320, videoHeight: 180, cardWidth: 340,
    });
    // Near the right edge, the card is pulled in; a low window shrinks the video to its floor.
    const tight = popoverPlace({ left: 1200, right: 1270, bottom: 40 }, { width: 1280, height: 200 });
    expect(tight.videoWidth).toBe(160);
    expect(tight.left).toBe(1280 - 180 - 8);
  });

  it("fills the canvas, then shrinks back to the remembered box or a centred one", () => {
    const canvas = { width: 1000, height: 700 };
    expect(fillToggle({ x: 40, y: 30, width: 400, height: 300 }, canvas, null)).toEqual({ x: 0, y: 0, width: 1000, height: 700 });
    expect(fillToggle({ x: 0, y: 1, width: 999, height: 701 }, canvas, { x: 40, y: 30, width: 400, height: 300 })).toEqual({ x: 40, y: 30, width: 400, height: 300 });
    expect(fillToggle({ x: 0, y: 0, width: 1000, height: 700 }, canvas, null)).toEqual({ x: 100, y: 70, width: 800, height: 560 });
  });
});

describe("a sign-in probe that fails", () => {
  afterEach(() => {
    delete globalThis.__ORVANE_IPC__;
  });

  it("is missing from the build only when the shell says so by its code, whatever the words of a failure", async () => {
    const fake = installFakeIpc(globalThis);
    expect(await probeSessions(["netflix.com"])).toEqual({
      available: false,
      reason: "`browser_session_probe` is not registered in this build, so Orvane has no way to report sign-in state.",
    });
    fake.fail("browser_session_probe", "Tab orvane-tab-1 not found");
    expect(await probeSessions(["netflix.com"])).toEqual({
      available: false,
      reason: "`browser_session_probe` could not be read: Tab orvane-tab-1 not found",
    });
  });
});

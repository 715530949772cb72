import { describe, expect, it } from "vitest";
import {
  handoffIsCurrent,
  initialState,
  initialStateFromSnapshot,
  readHandoff,
  readPreferences,
  resumePosition,
  sameSource,
  snapshotPlayback,
  sourceKey,
} from "../../src/minitv/state";

const stored = (value: unknown) => ({ getItem: () => (typeof value === "string" ? value : JSON.stringify(value)) });

describe("player preferences", () => {
  it("snaps the rate and rounds the volume", () => {
    expect(readPreferences(stored({ volume: 0.12345, muted: true, playbackRate: 1.3 }))).toEqual({ volume: 0.123, muted: true, playbackRate: 1.25 });
    expect(readPreferences(stored({ playbackRate: 3 })).playbackRate).toBe(1);
    expect(readPreferences(stored({ playbackRate: -1, muted: "yes" }))).toEqual({ volume: 1, muted: false, playbackRate: 1 });
    expect(readPreferences(stored("{broken"))).toEqual({ volume: 1, muted: false, playbackRate: 1 });
  });
});

describe("positions", () => {
  it("resumes short of the end and never for live sources", () => {
    expect(resumePosition(100, 101, false)).toBe(99);
    expect(resumePosition(0.5, 1, false)).toBeNull();
    expect(resumePosition(40, 101, false)).toBe(40);
    expect(resumePosition(40, null, false)).toBe(40);
    expect(resumePosition(40, 101, true)).toBeNull();
    expect(resumePosition(0, 101, false)).toBeNull();
  });

  it("snapshots an element and starts a player from it", () => {
    const snap = snapshotPlayback({ currentTime: 12.5, paused: false, volume: 2, muted: true, playbackRate: 0.01, duration: NaN }, { now: () => 5 });
    expect(snap).toEqual({ currentTime: 12.5, paused: false, volume: 1, muted: true, playbackRate: 1, preferredLevel: null, preferredSubtitle: null, duration: null, live: false, takenAt: 5 });
    expect(snapshotPlayback({ duration: Infinity }).live).toBe(true);
    const start = initialState(initialStateFromSnapshot(snap), { volume: 0.5, muted: false, playbackRate: 1.5 });
    expect(start).toEqual({ startAt: 12.5, paused: false, volume: 1, muted: true, playbackRate: 1, preferredLevel: -1, preferredSubtitle: -1, ended: false });
    expect(initialStateFromSnapshot({ ...snap, live: true }).startAt).toBeUndefined();
    // A video that played to its end says so, and a player started from it knows; a stream never ends.
    const ended = snapshotPlayback({ currentTime: 20, paused: true, duration: 20 }, { ended: true, now: () => 5 });
    expect(ended.ended).toBe(true);
    expect(initialState(initialStateFromSnapshot(ended))).toMatchObject({ startAt: 20, paused: true, ended: true });
    expect(initialStateFromSnapshot({ ...ended, live: true }).ended).toBeUndefined();
    expect("ended" in snap).toBe(false);
  });
});

describe("the handoff record", () => {
  const snapshot = { currentTime: 30, paused: false, takenAt: 1_000_000 };
  it("keeps only valid records", () => {
    const h = readHandoff({ v: 1, source: { kind: "file", url: "/clip.webm", title: 3, extra: 1 }, snapshot, timeIsKnown: true });
    expect(h?.source).toEqual({ kind: "file", url: "/clip.webm" });
    expect(h?.snapshot.paused).toBe(false);
    expect(h?.timeIsKnown).toBe(true);
    for (const bad of [
      null,
      { v: 2, source: { kind: "file", url: "/a" }, snapshot },
      { v: 1, source: { kind: "embed", provider: "youtube", videoId: "" }, snapshot },
      { v: 1, source: { kind: "hls", url: "" }, snapshot },
      { v: 1, source: { kind: "file", url: "/a" }, snapshot: { currentTime: 3 } },
    ])
      expect(readHandoff(bad)).toBeNull();
    expect(readHandoff({ v: 1, source: { kind: "hls", url: "/s.m3u8", live: "yes" }, snapshot, timeIsKnown: 1 })).toMatchObject({ source: { kind: "hls", url: "/s.m3u8" }, timeIsKnown: false });
    // The end survives the record; anything but true is no end.
    expect(readHandoff({ v: 1, source: { kind: "file", url: "/a" }, snapshot: { ...snapshot, ended: true }, timeIsKnown: true })?.snapshot.ended).toBe(true);
    expect(readHandoff({ v: 1, source: { kind: "file", url: "/a" }, snapshot: { ...snapshot, ended: "yes" }, timeIsKnown: true })?.snapshot).not.toHaveProperty("ended");
  });

  it("is current for a minute and never from the future", () => {
    const h = readHandoff({ v: 1, source: { kind: "embed", provider: "youtube", videoId: "dQw4w9WgXcQ" }, snapshot, timeIsKnown: true })!;
    expect(handoffIsCurrent(h, 1_060_000)).toBe(true);
    expect(handoffIsCurrent(h, 1_061_000)).toBe(false);
    expect(handoffIsCurrent(h, 999_999)).toBe(false);
    expect(sourceKey(h.source)).toBe("embed:youtube:dQw4w9WgXcQ");
    expect(sameSource(h.source, { kind: "embed", provider: "youtube", videoId: "dQw4w9WgXcQ", title: "x" })).toBe(true);
    expect(sameSource(h.source, { kind: "file", url: "dQw4w9WgXcQ" })).toBe(false);
  });
});

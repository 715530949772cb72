import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";
import * as media from "../../src/media/coordinator";
import { placeAnchored } from "../../src/lib/placement";
import { addResourceWatcher } from "../../src/resources/watch";

let fake: FakeIpc;
let now = 0;
beforeEach(() => {
  fake = installFakeIpc(globalThis);
  for (const cmd of ["media_local_state", "resources_watch", "resources_unwatch", "streaming_media_control"]) fake.handle(cmd, null);
  fake.handle("resources_snapshot", { tabs: [], processes: [] });
  now = 0;
  media.setMediaClock(() => now);
  media.resetMedia();
});
afterEach(() => {
  delete globalThis.__ORVANE_IPC__;
  media.setMediaClock();
});

const flush = () => new Promise((ok) => setTimeout(ok, 0));
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("the media coordinator", () => {
  it("reports local playback, skipping a report whose position only moved with the clock", () => {
    const toggle = vi.fn();
    const remove = media.registerLocalPlayer("music:1", { toggle });
    media.updateLocalPlayer("music:1", { playing: true, present: true, title: "Song", position: 12 });
    now = 2000;
    media.updateLocalPlayer("music:1", { playing: true, present: true, title: "Song", position: 14.5 });
    expect(sent("media_local_state")).toEqual([{ state: { playing: true, present: true, title: "Song", position: 12 } }]);
    now = 3000;
    media.updateLocalPlayer("music:1", { playing: true, present: true, title: "Song", position: 40 });
    expect(sent("media_local_state")).toHaveLength(2);
    remove();
    expect(sent("media_local_state").at(-1)).toEqual({ state: { playing: false, present: false } });
  });

  it("drives the current local player from media keys, and pausing pauses what plays", () => {
    const a = { toggle: vi.fn(), pause: vi.fn(), next: vi.fn(), seek: vi.fn() };
    const b = { toggle: vi.fn() };
    media.registerLocalPlayer("video:a", a);
    media.registerLocalPlayer("video:b", b);
    media.updateLocalPlayer("video:b", { playing: false, present: true });
    media.updateLocalPlayer("video:a", { playing: true, present: true });
    media.handleMediaKey({ target: "local", action: "next" });
    media.handleMediaKey({ target: "local", action: "seek", position: 30 });
    media.handleMediaKey({ target: "local", action: "seek", position: "x" });
    media.handleMediaKey({ target: "streaming", action: "next" });
    expect(a.next).toHaveBeenCalledTimes(1);
    expect(a.seek).toHaveBeenCalledWith(30);
    media.setStreamingNowPlaying({ serviceId: "netflix", playing: true });
    media.pauseEverything();
    expect(a.pause).toHaveBeenCalledTimes(1);
    expect(b.toggle).not.toHaveBeenCalled();
    expect(sent("streaming_media_control")).toEqual([{ serviceId: "netflix", action: "pause" }]);
  });

  it("a source that starts later takes the pill and keeps it while paused", () => {
    media.setStreamingNowPlaying({ serviceId: "netflix", playing: true });
    const streamingStart = media.streamingStartedAt();
    const plugin = { kind: "plugin" as const, present: true, playing: true, startedAt: streamingStart + 1 };
    const streaming = { kind: "streaming" as const, present: true, playing: true, startedAt: streamingStart };
    expect(media.pickSource([streaming, plugin])?.kind).toBe("plugin");
    expect(media.pickSource([streaming, { ...plugin, playing: false }])?.kind).toBe("plugin");
    expect(media.pickSource([{ ...streaming, playing: false, startedAt: 1 }, { ...plugin, startedAt: 1 }])?.kind).toBe("plugin");
    expect(media.pickSource([{ ...streaming, present: false }])).toBeUndefined();
  });
});

describe("resource watches", () => {
  it("watch at the fastest wanted interval and stop when the last one is released", async () => {
    const slow = addResourceWatcher(5000);
    await flush();
    const fast = addResourceWatcher(1000);
    await flush();
    expect(sent("resources_watch")).toEqual([{ intervalMs: 5000 }, { intervalMs: 1000 }]);
    fast();
    fast();
    expect(sent("resources_watch").at(-1)).toEqual({ intervalMs: 5000 });
    slow();
    await flush();
    expect(sent("resources_unwatch")).toHaveLength(1);
    expect(fake.listenerCount("resources:update")).toBe(0);
  });
});

describe("anchored popovers", () => {
  const view = { width: 1000, height: 800 };
  const anchor = { x: 800, y: 10, width: 40, height: 30 };
  it("go below the anchor's right edge when that is free", () => {
    expect(placeAnchored({ width: 300, height: 200 }, anchor, view)).toEqual({ x: 540, y: 46, overlapping: false });
  });
  it("move to the next spot around an obstacle, and report when every spot is covered", () => {
    const surface = { x: 450, y: 40, width: 150, height: 300 };
    expect(placeAnchored({ width: 300, height: 200 }, anchor, view, [surface])).toEqual({ x: 692, y: 46, overlapping: false });
    const everywhere = { x: 0, y: 0, width: 1000, height: 800 };
    expect(placeAnchored({ width: 300, height: 200 }, anchor, view, [everywhere]).overlapping).toBe(true);
  });
});

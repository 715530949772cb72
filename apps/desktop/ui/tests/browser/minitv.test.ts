// The main window's Mini TV over the fake backend: a real WebM playing in the floating frame, moved,
// resized and snapped with the pointer, and handed to the mini window and back through the playback
// events the core sends.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;
// The suite's test videos, made once by the global setup.
const clip = readFileSync(join(inject("mediaDir"), "clip.webm"));

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const calls = (cmd: string) => inPage<Record<string, unknown>[]>(`(o, cmd) => o.fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)`, cmd);
const emit = (event: string, payload: unknown = null) => inPage(`(o, [e, p]) => o.fake.emit(e, p)`, [event, payload]);
const position = () => page.evaluate(() => document.querySelector<HTMLVideoElement>(".orvane-minitv video")?.currentTime ?? -1);

const frame = () => page.locator(".orvane-minitv");
async function frameBox() {
  const canvas = (await page.locator(".orvane-canvas").boundingBox())!;
  const r = (await frame().boundingBox())!;
  return { x: Math.round(r.x - canvas.x), y: Math.round(r.y - canvas.y), width: Math.round(r.width), height: Math.round(r.height) };
}

async function start(clipUrl = "/media/clip.webm") {
  ({ page } = await harness.open("/harness/"));
  // Headless Chromium offers its own picture-in-picture; the pop-out tests want the engine without it.
  await page.evaluate(() => Object.defineProperty(Document.prototype, "pictureInPictureEnabled", { get: () => false }));
  await page.route(`${harness.base}/media/**`, (route) => route.fulfill({ status: 200, contentType: "video/webm", body: clip }));
  await inPage(`(o) => {
    o.fake.handle("playback_claim", { status: "granted" });
    o.fake.handle("playback_yielded", null);
    o.fake.handle("playback_release", null);
    o.fake.handle("media_local_state", null);
    o.fake.handle("pip_open", null);
    o.fake.handle("pip_close", null);
    o.fake.handle("playback_owner", "pip");
    o.fake.handle("pip_handoff_take", null);
  }`);
  const url = `${harness.base}${clipUrl}`;
  expect(await inPage(`(o, url) => o.minitv.openInMiniTv(o.minitv.channelFromAddress(url, "Test pattern"))`, url)).toBe(true);
  await expect.poll(position).toBeGreaterThan(0.3);
}

describe("the Mini TV in the main window", () => {
  it("plays a channel medium at the bottom right, claims playback and reports to the media registry", async () => {
    await start();
    expect(await frameBox()).toMatchObject({ width: 480, height: 270 });
    const canvas = (await page.locator(".orvane-canvas").boundingBox())!;
    const box = await frameBox();
    expect(box.x + box.width).toBe(Math.round(canvas.width) - 10);
    expect(box.y + box.height).toBe(Math.round(canvas.height) - 10);
    expect(await frame().locator(".orvane-minitv-title").textContent()).toBe("Test pattern");
    expect(await calls("playback_claim")).toEqual([{ surface: "main" }]);
    await expect.poll(async () => (await calls("media_local_state")).some((c) => (c.state as { playing?: boolean }).playing === true && (c.state as { title?: string }).title === "Test pattern")).toBe(true);

    // The same channel again changes nothing; closing clears it.
    await inPage(`(o, url) => o.minitv.openInMiniTv(o.minitv.channelFromAddress(url))`, `${harness.base}/media/clip.webm`);
    expect(await calls("playback_claim")).toHaveLength(1);
    await frame().locator("[data-action=close]").click();
    await expect.poll(() => frame().count()).toBe(0);
    await expect.poll(() => calls("playback_release")).toEqual([{ surface: "main" }]);
    expect(await inPage(`(o) => o.minitv.mode()`)).toBe("inline");
    expect(await page.locator(".orvane-minitv-card").count()).toBe(0);
  });

  it("drags, snaps to a corner within reach, resizes from a grip, cycles sizes and keeps the place", async () => {
    await start();
    const canvas = (await page.locator(".orvane-canvas").boundingBox())!;
    const bar = frame().locator(".orvane-minitv-title");
    const b = (await bar.boundingBox())!;
    const f = (await frame().boundingBox())!;
    const grab = { x: b.x + 10, y: b.y + b.height / 2 };
    const drag = async (toX: number, toY: number) => {
      await page.mouse.move(grab.x, grab.y);
      await page.mouse.down();
      await page.mouse.move(grab.x + 2, grab.y + 2);
      await page.mouse.move(canvas.x + toX + (grab.x - f.x), canvas.y + toY + (grab.y - f.y), { steps: 10 });
      await page.mouse.up();
    };
    // 50 px from the top-left placement snaps there; 80 px away stays free.
    await drag(60, 60);
    expect(await frameBox()).toMatchObject({ x: 10, y: 10 });
    expect(await frame().getAttribute("data-corner")).toBe("top-left");
    const saved = () => page.evaluate(() => JSON.parse(localStorage.getItem("orvane:minitv") ?? "null"));
    expect((await saved()).geometry).toMatchObject({ x: 10, y: 10, corner: "top-left", preset: "medium" });
    Object.assign(grab, { x: canvas.x + 10 + (grab.x - f.x), y: canvas.y + 10 + (grab.y - f.y) });
    Object.assign(f, { x: canvas.x + 10, y: canvas.y + 10 });
    await drag(90, 200);
    expect(await frameBox()).toMatchObject({ x: 90, y: 200 });
    expect(await frame().getAttribute("data-corner")).toBe("");

    // The bottom-right grip grows the frame by the pointer's horizontal move; the preset is gone.
    const grip = (await frame().locator("[data-grip=bottom-right]").boundingBox())!;
    await page.mouse.move(grip.x + 6, grip.y + 6);
    await page.mouse.down();
    await page.mouse.move(grip.x + 86, grip.y + 6, { steps: 6 });
    await page.mouse.up();
    expect(await frameBox()).toMatchObject({ x: 90, y: 200, width: 560, height: 315 });
    expect(await frame().getAttribute("data-preset")).toBe("");
    await frame().locator("[data-action=size]").click();
    expect(await frameBox()).toMatchObject({ width: 320, height: 180 });
    expect(await frame().locator("[data-corner-button]").count()).toBe(0);

    // The player kept playing through all of it, and a reload finds the frame where it was left.
    expect(await position()).toBeGreaterThan(0.3);
    await page.reload();
    await page.waitForFunction(() => "__orvane" in window);
    await inPage(`(o) => o.fake.handle("playback_claim", { status: "granted" })`);
    await inPage(`(o, url) => o.minitv.openInMiniTv(o.minitv.channelFromAddress(url))`, `${harness.base}/media/clip.webm`);
    await expect.poll(async () => (await frameBox()).width).toBe(320);
    expect(await frameBox()).toMatchObject({ x: 90, y: 200 });
  });

  it("goes fullscreen over the window, hides native surfaces meanwhile, and Escape comes back", async () => {
    await start();
    await frame().locator("[data-action=fullscreen]").click();
    const viewport = page.viewportSize()!;
    expect(await frame().boundingBox()).toMatchObject({ x: 0, y: 0, width: viewport.width, height: viewport.height });
    expect(await inPage(`(o) => o.store.overlayBlockersActive()`)).toBe(true);
    await page.keyboard.press("Escape");
    expect(await frameBox()).toMatchObject({ width: 480 });
    expect(await inPage(`(o) => o.store.overlayBlockersActive()`)).toBe(false);
  });

  it("pops out to the mini window, yields when asked, and takes the handed-back playhead", async () => {
    await start();
    await expect.poll(position).toBeGreaterThan(1);
    await frame().locator("[data-action=popout]").click();
    await expect.poll(() => calls("pip_open")).toHaveLength(1);
    const [{ snapshot: handoff }] = (await calls("pip_open")) as { snapshot: any }[];
    expect(handoff).toMatchObject({ v: 1, source: { kind: "file", url: `${harness.base}/media/clip.webm`, title: "Test pattern" }, timeIsKnown: true });
    const at = await position();
    expect(Math.abs(handoff.snapshot.currentTime - at)).toBeLessThan(0.5);
    expect(handoff.snapshot.paused).toBe(false);

    // The mini window claims; the core asks this window to yield.
    await emit("playback:yield", { to: "pip", generation: 5 });
    await expect.poll(() => calls("playback_yielded")).toEqual([{ surface: "main", generation: 5 }]);
    expect(await page.locator(".orvane-minitv video").count()).toBe(0);
    const card = page.locator(".orvane-minitv-card");
    expect(await card.textContent()).toContain(en["minitv.pip_window"]);
    expect(await card.textContent()).toContain("Test pattern");

    // Return in the mini window: it puts its playhead back, closes, and the core grants "main".
    const back = { v: 1, source: handoff.source, snapshot: { ...handoff.snapshot, currentTime: 2.5, takenAt: Date.now() }, timeIsKnown: true };
    await inPage(`(o, h) => o.fake.handle("pip_handoff_take", h)`, back);
    await emit("playback:granted", { owner: "main" });
    await emit("pip:closed");
    await expect.poll(position).toBeGreaterThanOrEqual(2.5);
    expect(await calls("pip_handoff_take")).toHaveLength(1);
    expect(await card.count()).toBe(0);
  });

  it("brings the video back from the card by claiming playback and then closing the mini window", async () => {
    await start();
    await inPage(`(o) => o.fake.handle("playback_claim", { status: "awaiting_yield", from: "pip", generation: 1 })`);
    await frame().locator("[data-action=popout]").click();
    await emit("playback:yield", { to: "pip", generation: 0 });
    const card = page.locator(".orvane-minitv-card");
    await card.waitFor();

    await inPage(`(o) => o.setLanguage("es")`);
    expect(await card.locator("button.orvane-button").textContent()).toBe(es["minitv.bring_back"]);
    await card.locator("button.orvane-button").click();
    await expect.poll(() => calls("playback_claim")).toHaveLength(2);
    expect(await calls("pip_close")).toHaveLength(0);
    // The mini window yields (putting its playhead back) and the core grants this window.
    const snapshot = { currentTime: 1.75, paused: false, volume: 1, muted: false, playbackRate: 1, takenAt: Date.now() };
    await inPage(`(o, h) => o.fake.handle("pip_handoff_take", h)`, { v: 1, source: { kind: "file", url: `${harness.base}/media/clip.webm` }, snapshot, timeIsKnown: true });
    await emit("playback:granted", { owner: "main" });
    await expect.poll(() => calls("pip_close")).toHaveLength(1);
    await expect.poll(position).toBeGreaterThanOrEqual(1.75);
  });

  it("plays on when brought back from a mini window that hands nothing back, and comes back paused when that window is closed", async () => {
    for (const by of ["bring back", "close"] as const) {
      await start();
      await frame().locator("[data-action=popout]").click();
      await emit("playback:yield", { to: "pip", generation: 0 });
      const card = page.locator(".orvane-minitv-card");
      await card.waitFor();
      // The core takes playback from a mini window that does not answer in time, or the user closes
      // that window: either way nothing is handed back.
      if (by === "bring back") await card.locator("button.orvane-button").click();
      await emit("pip:closed");
      const paused = () => page.evaluate(() => document.querySelector<HTMLVideoElement>(".orvane-minitv video")!.paused);
      if (by === "bring back") {
        await expect.poll(position).toBeGreaterThan(0.3);
        const at = await position();
        await expect.poll(position).toBeGreaterThan(at + 0.5);
      } else {
        await page.waitForFunction(() => document.querySelector(".orvane-minitv-player")?.getAttribute("data-status") === "ready");
        expect(await paused()).toBe(true);
      }
    }
  });

  it("takes a video that ended in the mini window back ended, at its end, whether brought back or the window closed, however long ago it ended", async () => {
    for (const by of ["bring back", "close"] as const) {
      await start();
      // As a file server answers a range request: the player can go to the end.
      await page.unroute(`${harness.base}/media/**`);
      await page.route(`${harness.base}/media/**`, (route) => {
        const range = /^bytes=(\d+)-(\d*)$/.exec(route.request().headers()["range"] ?? "");
        if (!range) return route.fulfill({ status: 200, contentType: "video/webm", body: clip });
        const first = Number(range[1]);
        const last = range[2] ? Math.min(Number(range[2]), clip.length - 1) : clip.length - 1;
        return route.fulfill({ status: 206, contentType: "video/webm", headers: { "Accept-Ranges": "bytes", "Content-Range": `bytes ${first}-${last}/${clip.length}` }, body: clip.subarray(first, last + 1) });
      });
      await expect.poll(position).toBeGreaterThan(1);
      await frame().locator("[data-action=popout]").click();
      await emit("playback:yield", { to: "pip", generation: 0 });
      const card = page.locator(".orvane-minitv-card");
      await card.waitFor();
      // The mini window played it to its end two minutes ago and handed its end back then.
      const snapshot = { currentTime: 4.003, paused: true, volume: 1, muted: false, playbackRate: 1, duration: 4.003, takenAt: Date.now() - 120_000, ended: true };
      await inPage(`(o, h) => o.fake.handle("pip_handoff_take", h)`, { v: 1, source: { kind: "file", url: `${harness.base}/media/clip.webm` }, snapshot, timeIsKnown: true });
      if (by === "bring back") {
        await card.locator("button.orvane-button").click();
        await emit("playback:granted", { owner: "main" });
      } else {
        await emit("pip:closed");
      }
      const player = frame().locator(".orvane-minitv-player");
      await expect.poll(() => player.getAttribute("data-status")).toBe("ended");
      expect(await position()).toBeGreaterThan(3.9);
      await page.waitForTimeout(500);
      expect(await page.evaluate(() => document.querySelector<HTMLVideoElement>(".orvane-minitv video")!.paused)).toBe(true);
      expect(await player.locator(".orvane-player-time").textContent()).toBe("0:04 / 0:04");
      // Play starts it again from the beginning, as after any end.
      await frame().hover();
      await player.locator("[data-control=play]").click();
      await expect.poll(() => player.getAttribute("data-status")).toBe("playing");
      expect(await position()).toBeLessThan(2);
    }
  });

  it("says so and keeps playing when the mini window cannot be opened", async () => {
    await start();
    await inPage(`(o) => o.fake.fail("pip_open", "could not open the Picture-in-Picture window: no display")`);
    await frame().locator("[data-action=popout]").click();
    await expect.poll(() => frame().locator("[role=alert] p").textContent()).toBe(en["minitv.popout_failed"]);
    const before = await position();
    await expect.poll(position).toBeGreaterThan(before);
    await frame().getByRole("button", { name: en["minitv.dismiss"] }).click();
    expect(await frame().locator("[role=alert]").count()).toBe(0);
  });

  it("draws its own controls, and its keys and menus drive the playing file", async () => {
    await start();
    const player = frame().locator(".orvane-minitv-player");
    expect(await frame().locator("video").getAttribute("controls")).toBeNull();
    expect(await player.getAttribute("data-presentation")).toBe("full");
    await frame().hover();
    await expect.poll(() => player.locator(".orvane-player-time").textContent()).toMatch(/^0:0\d \/ 0:04$/);
    expect(await player.locator(".orvane-player-volume").count()).toBe(1);
    expect(await player.locator("[data-control=speed]").textContent()).toBe("1×");
    // The frame pops out itself; the engine's own picture-in-picture is not offered in the frame.
    expect(await player.locator("[data-control=pip]").count()).toBe(0);
    expect(await player.locator("[data-control=popout]").count()).toBe(1);

    // Keys reach the player once the chat's field lets go of them.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const video = () => page.evaluate(() => { const v = document.querySelector<HTMLVideoElement>(".orvane-minitv video")!; return { paused: v.paused, muted: v.muted, rate: v.playbackRate, time: v.currentTime }; });
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("orvane:minitv-player") ?? "null"));
    await page.keyboard.press("m");
    await expect.poll(async () => (await video()).muted).toBe(true);
    await expect.poll(stored).toMatchObject({ muted: true });
    await page.keyboard.press("M");
    await expect.poll(async () => (await video()).muted).toBe(false);
    await page.keyboard.press("ArrowLeft");
    expect((await video()).time).toBeLessThan(0.5);

    // Space on a focused button presses the button (here: opens the speed menu) and leaves playback alone.
    await player.locator("[data-control=speed]").focus();
    await page.keyboard.press(" ");
    await player.locator("[role=menu]").waitFor();
    expect((await video()).paused).toBe(false);
    await page.keyboard.press("Escape");
    expect(await player.locator("[role=menu]").count()).toBe(0);
    expect(await frame().count()).toBe(1);
    await player.locator("[data-control=speed]").click();
    await player.locator("[role=menu]").getByText("2×", { exact: true }).click();
    await expect.poll(async () => (await video()).rate).toBe(2);
    await expect.poll(stored).toMatchObject({ playbackRate: 2 });
    expect(await player.locator("[data-control=speed]").textContent()).toBe("2×");

    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("k");
    await expect.poll(async () => (await video()).paused).toBe(true);
    // The status follows the element's pause event, a task after the element has paused.
    await expect.poll(() => player.getAttribute("data-status")).toBe("paused");
    await player.locator("[data-control=play]").click();
    await expect.poll(async () => (await video()).paused).toBe(false);
  });

  it("follows a Vimeo-kind player's time through the relay, seeks it and hands its position over", async () => {
    ({ page } = await harness.open("/harness/"));
    await page.evaluate(() => Object.defineProperty(Document.prototype, "pictureInPictureEnabled", { get: () => false }));
    // The wrapper page's app side: "ready" on the first listener request, then time updates as JSON
    // text; a seek is reported to a path of this server.
    const seeks: number[] = [];
    await page.route(`${harness.base}/vimeo-seek?**`, (route) => {
      seeks.push(Number(new URL(route.request().url()).searchParams.get("to")));
      return route.fulfill({ status: 204 });
    });
    await page.route(`${harness.base}/embed/**`, (route) =>
      route.fulfill({
        status: 200,
        contentType: "text/html",
        body: `<!doctype html><title>relay</title><script>
          let time = 20, asked = 0, ticking = null;
          addEventListener("message", (e) => {
            if (e.source !== parent || typeof e.data !== "object") return;
            if (e.data.method === "addEventListener" && e.data.value === "timeupdate") {
              asked += 1;
              if (asked === 1) parent.postMessage({ event: "ready" }, e.origin);
              else ticking ??= setInterval(() => { time += 0.2; parent.postMessage(JSON.stringify({ event: "timeupdate", data: { seconds: time, duration: 100 } }), e.origin); }, 200);
            }
            if (e.data.method === "setCurrentTime") { time = e.data.value; fetch("/vimeo-seek?to=" + e.data.value); }
          });
        </script>`,
      }),
    );
    await inPage(`(o, base) => {
      for (const [cmd, value] of [["playback_claim", { status: "granted" }], ["media_local_state", null], ["pip_open", null], ["playback_owner", "pip"]]) o.fake.handle(cmd, value);
      o.fake.handle("video_embed_base", base + "/embed/token");
      o.fake.handle("video_embed_providers", { providers: [{ slug: "vimeo", display_name: "Vimeo", time_api: "vimeo-player-js" }] });
    }`, harness.base);
    expect(await inPage(`(o) => o.minitv.openInMiniTv(o.minitv.channelFromAddress("https://vimeo.com/123456789", "A Vimeo clip"))`)).toBe(true);
    await expect.poll(() => frame().locator("iframe").getAttribute("src")).toBe(`${harness.base}/embed/token/vimeo/123456789`);
    // The provider draws its own controls.
    expect(await frame().locator(".orvane-player-controls").count()).toBe(0);

    // ArrowRight seeks 5 s on from where the player reported it was.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.waitForTimeout(600);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => seeks.length).toBe(1);
    expect(seeks[0]).toBeGreaterThan(25);
    expect(seeks[0]).toBeLessThan(27.5);

    await frame().locator("[data-action=popout]").click();
    await expect.poll(() => calls("pip_open")).toHaveLength(1);
    const [{ snapshot: handoff }] = (await calls("pip_open")) as { snapshot: any }[];
    expect(handoff).toMatchObject({ source: { kind: "embed", provider: "vimeo", videoId: "123456789", title: "A Vimeo clip" }, timeIsKnown: true });
    expect(handoff.snapshot.currentTime).toBeGreaterThanOrEqual(seeks[0]!);
    expect(handoff.snapshot.duration).toBe(100);
  });

  it("takes a KIVO video item from its view, framing the provider's player through the embed base", async () => {
    ({ page } = await harness.open("/harness/"));
    await page.route(`${harness.base}/embed/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>player</title>" }));
    await inPage(`(o, base) => {
      o.fake.handle("playback_claim", { status: "granted" });
      o.fake.handle("media_local_state", null);
      o.fake.handle("video_embed_base", base + "/embed/{provider}/token");
      o.fake.handle("video_embed_providers", [{ slug: "youtube", aspect_ratio: "16:9", time_api: "youtube-iframe-api" }]);
      o.store.addRawData("videos", { items: [{ kivo_type: "kivo:video", id: "v1", title: "A clip", youtube_url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ" }] });
    }`, harness.base);
    // The view's own player has loaded before the Mini TV takes over from it.
    await page.getByRole("button", { name: en["video.play_here"] }).click();
    const loaded = async () => (await Promise.all(page.frames().filter((f) => f.url().endsWith("/dQw4w9WgXcQ")).map((f) => f.title().catch(() => "")))).includes("player");
    await expect.poll(loaded).toBe(true);
    const watch = page.locator(".orvane-video-player [data-action=minitv]");
    expect(await watch.textContent()).toBe(en["minitv.watch"]);
    await watch.click();
    await expect.poll(() => frame().locator("iframe").getAttribute("src")).toBe(`${harness.base}/embed/youtube/token/dQw4w9WgXcQ`);
    expect(await frame().locator(".orvane-minitv-title").textContent()).toBe("A clip");
    // The view's own player stops, so the two never play at once.
    expect(await page.locator(".orvane-video-frame").count()).toBe(0);
  });

  it("takes a video file or a stream pasted in the Streaming menu, from any link field, in both languages", async () => {
    ({ page } = await harness.open("/harness/"));
    await page.route(`${harness.base}/media/**`, (route) => route.fulfill({ status: 200, contentType: "video/webm", body: clip }));
    await page.route(`${harness.base}/live/**`, (route) => route.fulfill({ status: 200, contentType: "application/vnd.apple.mpegurl", body: "#EXTM3U\n" }));
    await inPage(`(o) => {
      o.fake.handle("playback_claim", { status: "granted" });
      o.fake.handle("media_local_state", null);
      o.fake.handle("video_embed_providers", [{ slug: "youtube", display_name: "YouTube", time_api: "youtube-iframe-api" }]);
    }`);
    const file = `${harness.base}/media/clip.webm`;
    const paste = async (row: string, link: string) => {
      await page.keyboard.press("Control+j");
      await page.locator(`[data-row="${row}"] [data-action=paste]`).click();
      const field = page.locator(`[data-row="${row}"] input`);
      await field.fill(link);
      await field.press("Enter");
    };
    // The row for files and streams.
    await paste("minitv:direct", file);
    await page.locator(".orvane-connectors").waitFor({ state: "detached" });
    await expect.poll(() => page.evaluate(() => document.querySelector<HTMLVideoElement>(".orvane-minitv video")?.currentSrc)).toBe(file);
    // A streaming service's own field takes a stream too. The player is closed once the playlist is
    // answered: closing it sooner cancels the request, which the page watch reports as a failure.
    const playlist = page.waitForResponse(`${harness.base}/live/index.m3u8`);
    await paste("streaming:youtube", `${harness.base}/live/index.m3u8`);
    await page.locator(".orvane-connectors").waitFor({ state: "detached" });
    await expect.poll(() => inPage(`(o) => o.minitv.channel()?.source`)).toEqual({ kind: "hls", url: `${harness.base}/live/index.m3u8` });
    await (await playlist).finished();
    await inPage(`(o) => o.minitv.closeMiniTv()`);
    // An address typed under the sites offers the Mini TV beside a browser panel.
    await page.keyboard.press("Control+j");
    const typed = page.locator('[data-section="browser"] .orvane-connector-extra input');
    await typed.fill(`${harness.base}/media/typed.webm`);
    await page.locator('[data-section="browser"] [data-action=watch]').click();
    await expect.poll(() => inPage(`(o) => o.minitv.channel()?.source.url`)).toBe(`${harness.base}/media/typed.webm`);
    await expect.poll(position).toBeGreaterThan(0.2);
    await inPage(`(o) => o.minitv.closeMiniTv()`);
    // A page that is no video says why, in the interface's language.
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      await paste("minitv:direct", `${harness.base}/watch/page.html`);
      expect(await page.locator('[data-row="minitv:direct"] [role=alert]').textContent(), lang).toBe(texts["connectors.minitv.direct_refused"]);
      expect(await page.locator('[data-row="minitv:direct"] strong').textContent(), lang).toBe(texts["connectors.minitv.direct"]);
      await page.keyboard.press("Escape");
    }
  });
});

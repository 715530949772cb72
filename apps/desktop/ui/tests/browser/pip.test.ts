// The mini window's page over the fake bridge: what it says when nothing usable was handed over, a
// real WebM resumed from the handoff in the compact player, the playback claim repeated every 1700 ms
// until the core grants it, yielding on request, Return, and the release when the video ends.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { en } from "../../src/i18n/en";
import { launch, newContext, watchPage } from "./chromium";

const base = inject("baseUrl");
let browser: Awaited<ReturnType<typeof launch>>;
let context: BrowserContext | null = null;
let page: Page;
let problems: string[];
let logs: string[];
// The suite's test videos, made once by the global setup.
const clip = readFileSync(join(inject("mediaDir"), "clip.webm"));

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  const reported = [...problems];
  await context?.close();
  context = null;
  expect(reported).toEqual([]);
});

const clipUrl = () => `${base}/media/clip.webm`;
const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const calls = (cmd: string) => inPage<Record<string, unknown>[]>(`(o, cmd) => o.fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)`, cmd);
const order = () => inPage<string[]>(`(o) => o.fake.calls.map((c) => c.cmd)`);
const emit = (event: string, payload: unknown = null) => inPage(`(o, [e, p]) => o.fake.emit(e, p)`, [event, payload]);
const position = () => page.evaluate(() => document.querySelector<HTMLVideoElement>("video")?.currentTime ?? -1);

/** Opens the page with the bridge answering as given (the handoff is made in the page, fresh). */
async function open(setup: { handoff?: unknown; claim?: unknown; ageMs?: number; failTake?: boolean; stored?: Record<string, string>; ranges?: boolean }) {
  context = await newContext(browser, { width: 480, height: 300 });
  page = await context.newPage();
  if (setup.stored) await page.addInitScript((stored) => Object.entries(stored).forEach(([k, v]) => localStorage.setItem(k, v)), setup.stored);
  page.setDefaultTimeout(10_000);
  ({ problems } = watchPage(page));
  logs = [];
  page.on("console", (m) => logs.push(m.text()));
  await page.route(`${base}/media/**`, (route) => {
    // As a file server answers a range request, where the test asks for one; else the whole file.
    const range = setup.ranges ? /^bytes=(\d+)-(\d*)$/.exec(route.request().headers()["range"] ?? "") : null;
    if (!range) return route.fulfill({ status: 200, contentType: "video/webm", body: clip });
    const first = Number(range[1]);
    const last = range[2] ? Math.min(Number(range[2]), clip.length - 1) : clip.length - 1;
    return route.fulfill({
      status: 206,
      contentType: "video/webm",
      headers: { "Accept-Ranges": "bytes", "Content-Range": `bytes ${first}-${last}/${clip.length}` },
      body: clip.subarray(first, last + 1),
    });
  });
  await page.goto(`${base}/harness/pip.html`);
  await page.waitForFunction(() => "__orvane" in window);
  await inPage(
    `(o, s) => {
      for (const cmd of ["playback_yielded", "playback_release", "pip_close", "pip_handoff_put"]) o.fake.handle(cmd, null);
      o.fake.handle("playback_claim", s.claim ?? { status: "granted" });
      if (s.failTake) o.fake.fail("pip_handoff_take", "no handoff store");
      else o.fake.handle("pip_handoff_take", s.handoff ? { ...s.handoff, snapshot: { ...s.handoff.snapshot, takenAt: Date.now() - (s.ageMs ?? 0) } } : null);
      o.mount();
    }`,
    setup,
  );
}

const handoff = (currentTime: number, timeIsKnown = true) => ({
  v: 1,
  source: { kind: "file", url: clipUrl(), title: "Test pattern" },
  snapshot: { currentTime, paused: false, volume: 1, muted: false, playbackRate: 1, takenAt: 0 },
  timeIsKnown,
});

describe("the mini window's page", () => {
  it("says so when nothing usable was handed over, and claims nothing", async () => {
    const message = () => page.locator(".orvane-pip-message").textContent();
    await open({ handoff: null });
    await expect.poll(message).toBe(en["minitv.pip.nothing"]);
    await context!.close();
    await open({ failTake: true });
    await expect.poll(message).toBe(en["minitv.pip.nothing"]);
    await context!.close();
    await open({ handoff: handoff(1), ageMs: 61_000 });
    await expect.poll(message).toBe(en["minitv.pip.stale"]);
    expect(await page.locator(".orvane-pip-title").textContent()).toBe("Orvane");
    expect(await calls("playback_claim")).toEqual([]);
    expect(await page.locator("video").count()).toBe(0);
  });

  it("resumes the handoff in the compact player, claims again every 1700 ms until granted, and Return hands the playhead back", async () => {
    const opened = Date.now();
    await open({ handoff: handoff(1), claim: { status: "awaiting_yield", from: "main", generation: 1 } });
    await expect.poll(position).toBeGreaterThan(1);
    expect(await page.locator(".orvane-pip-title").textContent()).toBe("Test pattern");
    await expect.poll(() => logs.some((l) => /^\[pip\] handoff gap \d+ms \(kind=file, resumed=true\)$/.test(l))).toBe(true);

    // Compact controls: no volume slider, speed behind the settings menu, no picture-in-picture.
    const player = page.locator(".orvane-minitv-player");
    expect(await player.getAttribute("data-presentation")).toBe("compact");
    expect(await page.locator("video").getAttribute("controls")).toBeNull();
    expect(await player.locator(".orvane-player-volume").count()).toBe(0);
    expect(await player.locator("[data-control=pip], [data-control=popout], [data-control=speed]").count()).toBe(0);
    await player.hover();
    await player.locator("[data-control=settings]").click();
    expect(await player.locator("[role=menu] [role=menuitemradio]").allTextContents()).toEqual(["0.5×", "0.75×", "1×", "1.25×", "1.5×", "1.75×", "2×"]);
    await player.locator("[role=menu]").getByText("1.5×").click();
    expect(await player.locator("[role=menu]").count()).toBe(0);
    expect(await page.evaluate(() => document.querySelector("video")!.playbackRate)).toBe(1.5);
    // "k" pauses (the clip is short and the waits below are long).
    await page.keyboard.press("k");
    await expect.poll(() => page.evaluate(() => document.querySelector("video")!.paused)).toBe(true);

    // The core has not granted yet: the claim is repeated after 1700 ms, not before.
    await expect.poll(async () => (await calls("playback_claim")).length, { timeout: 5000 }).toBeGreaterThanOrEqual(2);
    expect(Date.now() - opened).toBeGreaterThanOrEqual(1700);
    await emit("playback:granted", { owner: "pip" });
    const claims = (await calls("playback_claim")).length;
    await page.waitForTimeout(2000);
    expect(await calls("playback_claim")).toHaveLength(claims);
    expect((await calls("playback_claim"))[0]).toEqual({ surface: "pip" });

    // The bar shows while the pointer is in the window and fades once it leaves.
    const bar = page.locator(".orvane-pip-bar");
    expect(await bar.getAttribute("class")).not.toContain("is-hidden");
    await page.locator(".orvane-pip").dispatchEvent("pointerleave");
    await expect.poll(() => bar.getAttribute("class")).toContain("is-hidden");

    const at = await position();
    await page.getByRole("button", { name: en["minitv.pip.return_label"] }).click();
    await expect.poll(() => calls("pip_close")).toHaveLength(1);
    const [{ snapshot: back }] = (await calls("pip_handoff_put")) as { snapshot: any }[];
    expect(back).toMatchObject({ v: 1, source: { kind: "file", url: clipUrl(), title: "Test pattern" }, timeIsKnown: true });
    expect(Math.abs(back.snapshot.currentTime - at)).toBeLessThan(1);
    expect(back.snapshot).toMatchObject({ playbackRate: 1.5, paused: true });
    const cmds = await order();
    expect(cmds.indexOf("pip_handoff_put")).toBeLessThan(cmds.indexOf("pip_close"));
  });

  it("starts from the beginning when the time is not known, and tears down when asked to yield", async () => {
    await open({ handoff: handoff(1.8, false) });
    await expect.poll(position).toBeGreaterThan(0);
    expect(await position()).toBeLessThan(1.5);
    await emit("playback:yield", { to: "main", generation: 7 });
    await expect.poll(() => calls("playback_yielded")).toEqual([{ surface: "pip", generation: 7 }]);
    expect(await page.locator("video").count()).toBe(0);
    // It handed its playhead back on the way out, so the main window resumes where it stopped.
    expect(await calls("pip_handoff_put")).toHaveLength(1);
  });

  it("shows a failed video's error with its details, and Try again loads it afresh", async () => {
    let broken = true;
    await open({ handoff: null });
    await page.unroute(`${base}/media/**`);
    await page.route(`${base}/media/**`, (route) =>
      route.fulfill({ status: 200, contentType: "video/webm", body: broken ? Buffer.from("not a video at all") : clip }),
    );
    await inPage(`(o, h) => { o.unmount(); o.fake.handle("pip_handoff_take", { ...h, snapshot: { ...h.snapshot, takenAt: Date.now() } }); o.mount(); }`, handoff(0));
    const alert = page.locator(".orvane-player-error");
    await alert.waitFor();
    expect(await alert.getAttribute("data-code")).toBe("media");
    expect(await alert.locator("p").textContent()).toBe(en["video.error.media"]);
    expect(await page.locator(".orvane-player-controls").count()).toBe(0);
    await alert.getByRole("button", { name: en["video.details"] }).click();
    expect(await alert.locator("pre").textContent()).toContain("MEDIA_ERR_SRC_NOT_SUPPORTED");
    expect(await alert.getByRole("button", { name: en["video.details_hide"] }).count()).toBe(1);
    broken = false;
    await alert.getByRole("button", { name: en["video.retry"] }).click();
    await expect.poll(position).toBeGreaterThan(0.2);
    expect(await alert.count()).toBe(0);
  });

  it("follows the app's Reduce motion switch: the bar no longer fades", async () => {
    const bar = () =>
      page.evaluate(() => ({
        reduced: document.documentElement.classList.contains("orvane-reduce-motion"),
        fade: getComputedStyle(document.querySelector(".orvane-pip-bar")!).transitionDuration,
      }));
    await open({ handoff: handoff(1) });
    await expect.poll(bar).toEqual({ reduced: false, fade: "0.12s" });
    await context!.close();
    await open({ handoff: handoff(1), stored: { "orvane:reduce-motion": "true" } });
    await expect.poll(bar).toEqual({ reduced: true, fade: "0.001s" });
  });

  it("shows a video that ends as ended, hands its end back before it releases playback, and claims again when played again", async () => {
    await open({ handoff: handoff(3.5) });
    await expect.poll(() => calls("playback_release"), { timeout: 8000 }).toEqual([{ surface: "pip" }]);
    // The player's ended state on its last frame, not a dark stage.
    const player = page.locator(".orvane-minitv-player");
    expect(await player.getAttribute("data-status")).toBe("ended");
    expect(await page.evaluate(() => document.querySelector("video")?.ended)).toBe(true);
    expect(await player.locator("[data-control=play]").getAttribute("aria-label")).toBe(en["video.play"]);
    expect(await page.locator(".orvane-pip-message").count()).toBe(0);
    const [{ snapshot: back }] = (await calls("pip_handoff_put")) as { snapshot: any }[];
    expect(back).toMatchObject({ v: 1, source: { kind: "file", url: clipUrl() }, timeIsKnown: true });
    expect(back.snapshot).toMatchObject({ ended: true, paused: true });
    expect(back.snapshot.currentTime).toBeGreaterThan(3.9);
    const cmds = await order();
    expect(cmds.indexOf("pip_handoff_put")).toBeLessThan(cmds.indexOf("playback_release"));

    // Played again here: from the start, with playback claimed once more and the end taken back.
    const claims = (await calls("playback_claim")).length;
    const takes = (await order()).filter((c) => c === "pip_handoff_take").length;
    await player.locator("[data-control=play]").click();
    await expect.poll(() => page.evaluate(() => document.querySelector("video")?.paused)).toBe(false);
    expect(await position()).toBeLessThan(2);
    await expect.poll(async () => (await calls("playback_claim")).length).toBe(claims + 1);
    expect((await order()).filter((c) => c === "pip_handoff_take")).toHaveLength(takes + 1);
  });

  it("shows a video handed over ended at its end, ended, and plays nothing; where it cannot go there, paused at the start", async () => {
    const ended = handoff(4);
    for (const ranges of [true, false]) {
      await context?.close();
      await open({ handoff: { ...ended, snapshot: { ...ended.snapshot, paused: true, ended: true } }, ranges });
      const player = page.locator(".orvane-minitv-player");
      await expect.poll(() => player.getAttribute("data-status")).toBe(ranges ? "ended" : "ready");
      await page.waitForTimeout(500);
      expect(await page.evaluate(() => document.querySelector("video")?.paused)).toBe(true);
      if (ranges) {
        expect(await position()).toBeGreaterThan(3.9);
        await expect.poll(() => player.locator(".orvane-player-time").textContent()).toBe("0:04 / 0:04");
        await expect.poll(() => calls("playback_release")).toEqual([{ surface: "pip" }]);
      } else {
        expect(await position()).toBe(0);
      }
    }
  });
});

// The Streaming menu, a streaming panel and the now-playing popover over the fake backend.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness({ checkProblems: false });
let page: Page;
let problems: string[];

async function start(ignore: RegExp[] = []) {
  ({ page, problems } = await harness.open("/harness/"));
  return () => problems.filter((p) => !ignore.some((r) => r.test(p)));
}
const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const calls = (cmd: string) => inPage<unknown[]>(`(o) => o.fake.calls.filter((c) => c.cmd === ${JSON.stringify(cmd)}).map((c) => c.args)`);

const noisy = [/streaming_media_current not found/, /video_embed_providers/, /browser_session_probe/, /not found/];

describe("streaming menu", () => {
  it("Ctrl+J opens it; a service opens inside as a panel whose surface is mounted over the panel body", async () => {
    const left = await start(noisy);
    await inPage(`(o) => {
      o.fake.handle("streaming_app_mount", "streaming-app-netflix");
      o.fake.handle("browser_tab_set_bounds", null);
      o.fake.handle("browser_tab_hide", null);
      o.fake.handle("browser_session_probe", { probes: [{ domain: "netflix.com", evidence: "known_auth_cookie", has_data: true, signed_in: true, data_types: ["cookies"] }] });
    }`);
    await page.keyboard.press("Control+j");
    const row = page.locator('[data-row="streaming:netflix"]');
    await row.waitFor();
    await expect.poll(() => row.textContent()).toContain(en["connectors.session.signed_in"]);
    expect(await page.locator('[data-row^="streaming:"]').count()).toBe(8);
    await row.locator('[data-action="inside"]').click();
    await page.locator('[data-streaming-panel="netflix"]').waitFor();
    expect(await page.locator(".orvane-connectors").count()).toBe(0);
    await expect.poll(async () => (await calls("streaming_app_mount")).length).toBe(1);
    const [mount] = (await calls("streaming_app_mount")) as { serviceId: string; x: number; y: number; w: number; h: number }[];
    const body = await page.locator('[data-streaming-panel="netflix"] .orvane-streaming-surface').boundingBox();
    expect(mount!.serviceId).toBe("netflix");
    expect([mount!.x, mount!.y, mount!.w, mount!.h]).toEqual([Math.round(body!.x), Math.round(body!.y), Math.round(body!.width), Math.round(body!.height)]);
    expect(await page.locator('[data-error="drm"]').textContent()).toBe(en["video.error.drm"]);
    // The header carries the service's brand badge.
    const badge = page.locator('[data-streaming-panel="netflix"] .orvane-streaming-header .orvane-badge');
    expect(await badge.textContent()).toBe("N");
    expect(await badge.evaluate((b) => getComputedStyle(b).backgroundColor)).toBe("rgb(229, 9, 20)");
    // Reopening the menu hides the surface; Escape closes it again.
    await page.keyboard.press("Control+j");
    await expect.poll(async () => (await calls("browser_tab_hide")).length).toBeGreaterThan(0);
    await page.keyboard.press("Escape");
    await page.locator(".orvane-connectors").waitFor({ state: "detached" });
    expect(left()).toEqual([]);
  });

  it("an app window that cannot open says so under its row; a refused sign-in answer is shown as unknown", async () => {
    const left = await start(noisy);
    await inPage(`(o) => {
      o.fake.handle("streaming_app_open", () => { throw new Error("no display"); });
      o.fake.handle("browser_session_probe", { probes: [{ domain: "netflix.com", evidence: "known_auth_cookie", has_data: true, signed_in: "false", data_types: [] }] });
    }`);
    await page.getByRole("button", { name: en["connectors.menu.button"] }).click();
    const row = page.locator('[data-row="streaming:netflix"]');
    await row.locator('[data-action="window"]').click();
    await expect.poll(() => row.textContent()).toContain("Orvane could not open Netflix as an app: no display");
    expect(await row.textContent()).toContain(en["connectors.session.no_information"]);
    expect(await page.locator(".orvane-connectors").textContent()).toContain(en["connectors.session.unavailable_note"]);
    expect(left()).toEqual([]);
  });
});

describe("streaming menu rows", () => {
  it("colour the sign-in state by how sure it is, and name what the Mini TV providers of YouTube and Twitch can do", async () => {
    const left = await start(noisy);
    await inPage(`(o) => {
      o.fake.handle("video_embed_providers", [
        { slug: "youtube", display_name: "YouTube", time_api: "youtube-iframe-api", live_capable: true },
        { slug: "twitch", display_name: "Twitch", live_capable: true, borrowed_player_id: true },
        { slug: "twitch_vod", display_name: "Twitch VOD", audio_only: true },
      ]);
      o.fake.handle("browser_session_probe", { probes: [
        { domain: "netflix.com", evidence: "known_auth_cookie", has_data: true, signed_in: true, data_types: ["cookies"] },
        { domain: "primevideo.com", evidence: "no_data", has_data: false, signed_in: false, data_types: [] },
        { domain: "youtube.com", evidence: "unsupported_platform", has_data: null, signed_in: null, data_types: [] },
      ] });
    }`);
    await page.keyboard.press("Control+j");
    const state = (id: string) => page.locator(`[data-row="streaming:${id}"] .orvane-session-state`);
    await expect.poll(() => state("netflix").getAttribute("data-tone")).toBe("known");
    const tones = [["netflix", "known", "rgb(61, 220, 132)"], ["prime-video", "none", null], ["youtube", "uncertain", "rgb(255, 176, 32)"]] as const;
    for (const [id, tone, colour] of tones) {
      expect(await state(id).getAttribute("data-tone"), id).toBe(tone);
      if (colour) expect(await state(id).evaluate((el) => getComputedStyle(el).color), id).toBe(colour);
    }
    // The muted tone is the page's dim text colour, not either of the others.
    expect(await state("prime-video").evaluate((el) => getComputedStyle(el).color)).not.toMatch(/rgb\((61, 220, 132|255, 176, 32)\)/);
    const line = (id: string) => page.locator(`[data-row="streaming:${id}"] .orvane-dim`).nth(1).textContent();
    await expect.poll(() => line("youtube")).toContain(`${en["connectors.state.needs_link"]} · ${en["connectors.minitv.badge.live"]} ·`);
    const twitch = await line("twitch");
    for (const badge of ["live", "may_break", "audio_only", "restarts"] as const) expect(twitch, badge).toContain(en[`connectors.minitv.badge.${badge}`]);
    expect(await line("youtube")).not.toContain(en["connectors.minitv.badge.restarts"]);
    expect(left()).toEqual([]);
  });

  it("give a pressed \"Paste a link\" field the keys, and keep it, with what was typed, when the sign-in check answers late", async () => {
    const left = await start(noisy);
    await inPage(`(o) => {
      o.fake.handle("video_embed_providers", [{ slug: "youtube", display_name: "YouTube", time_api: "youtube-iframe-api" }]);
      o.fake.handle("browser_session_probe", () => new Promise((done) => { window.__answerProbe = done; }));
    }`);
    await page.keyboard.press("Control+j");
    // The search field has the keys from the start.
    expect(await page.evaluate(() => document.activeElement === document.querySelector(".orvane-connectors > input"))).toBe(true);
    const focused = (row: string) => page.evaluate((row) => document.activeElement === document.querySelector(`[data-row="${row}"] input`), row);
    for (const row of ["minitv:direct", "streaming:youtube"]) {
      await page.locator(`[data-row="${row}"] [data-action=paste]`).click();
      expect(await focused(row), row).toBe(true);
    }
    // Typed as soon as the field shows, before the check answers.
    await page.keyboard.type("https://www.youtube.com/watch?v=");
    await expect.poll(() => page.evaluate(() => typeof (window as any).__answerProbe)).toBe("function");
    await page.evaluate(() => (window as any).__answerProbe({ probes: [{ domain: "youtube.com", evidence: "no_data", has_data: false, signed_in: false, data_types: [] }] }));
    const row = page.locator('[data-row="streaming:youtube"]');
    await expect.poll(() => row.locator(".orvane-session-state").textContent()).toBe(en["connectors.session.signed_out"]);
    expect(await focused("streaming:youtube")).toBe(true);
    await page.keyboard.type("dQw4w9WgXcQ");
    expect(await row.locator("input").inputValue()).toBe("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    expect(left()).toEqual([]);
  });
});

describe("now-playing popover", () => {
  it("moves a mounted video into its slot and back out when it closes", async () => {
    const left = await start(noisy);
    await inPage(`(o) => {
      for (const c of ["streaming_media_mini_enter", "streaming_media_mini_exit", "streaming_media_control"]) o.fake.handle(c, null);
      o.fake.emit("streaming:nowplaying", { serviceId: "youtube", serviceName: "YouTube", tabId: "streaming-app-youtube", surface: "mounted",
        title: "Song", artist: "", artwork: null, playing: true, muted: false, position: 30, duration: 120, live: false, hasVideo: true });
    }`);
    const pill = page.locator(".orvane-nowplaying");
    // Without artwork the pill shows the service's brand badge.
    expect(await pill.locator('[data-action="popover"] .orvane-badge').textContent()).toBe("Y");
    await pill.locator('[data-action="popover"]').click();
    const slot = page.locator("[data-np-slot]");
    await slot.waitFor();
    await expect.poll(async () => (await calls("streaming_media_mini_enter")).length).toBe(1);
    const [enter] = (await calls("streaming_media_mini_enter")) as { serviceId: string; x: number; y: number; w: number; h: number }[];
    const box = (await slot.boundingBox())!;
    expect(enter).toEqual({ serviceId: "youtube", x: Math.round(box.x), y: Math.round(box.y), w: Math.round(box.width), h: Math.round(box.height) });
    expect(box.width / box.height).toBeCloseTo(16 / 9, 1);
    await page.getByRole("dialog", { name: "YouTube — now playing" }).getByRole("button", { name: en["nowplaying.forward10"] }).click();
    expect(await calls("streaming_media_control")).toEqual([{ serviceId: "youtube", action: "seekBy", value: 10 }]);
    await page.keyboard.press("Escape");
    await slot.waitFor({ state: "detached" });
    await expect.poll(async () => calls("streaming_media_mini_exit")).toEqual([{ serviceId: "youtube" }]);
    expect(left()).toEqual([]);
  });

  it("closed within the frame it opened in, leaves the surface where it was instead of shrunk to 1x1", async () => {
    const left = await start(noisy);
    await inPage(`(o) => {
      for (const c of ["streaming_media_mini_enter", "streaming_media_mini_exit"]) o.fake.handle(c, null);
      o.fake.emit("streaming:nowplaying", { serviceId: "youtube", serviceName: "YouTube", tabId: "streaming-app-youtube", surface: "mounted",
        title: "Song", artist: "", artwork: null, playing: true, muted: false, position: 30, duration: 120, live: false, hasVideo: true });
    }`);
    const open = page.locator('.orvane-nowplaying [data-action="popover"]');
    await open.waitFor();
    // Opened and closed in one task, so the move it planned for the next frame finds it gone.
    await page.evaluate(() => {
      (document.querySelector('.orvane-nowplaying [data-action="popover"]') as HTMLElement).click();
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await page.locator("[data-np-slot]").waitFor({ state: "detached" });
    // A few frames later nothing was moved, so nothing is left in a slot that no longer exists.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)))));
    const entered = await calls("streaming_media_mini_enter");
    const exited = await calls("streaming_media_mini_exit");
    expect(entered.length).toBe(exited.length);
    expect(entered).toEqual([]);
    // Opened properly again, it still moves the surface in at the slot's size.
    await open.click();
    await expect.poll(async () => (await calls("streaming_media_mini_enter")).length).toBe(1);
    const [enter] = (await calls("streaming_media_mini_enter")) as { w: number; h: number }[];
    expect(enter!.w).toBeGreaterThan(100);
    expect(left()).toEqual([]);
  });
});

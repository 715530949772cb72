// The top bar's pill for a music panel that plays: its cover glowing in the panel's colour while
// playing, elapsed and total time, and the cover bringing the panel back to the front.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

describe("the local music pill", () => {
  it("shows the cover glowing while playing and the total time, and its cover raises the restored panel", async () => {
    ({ page } = await harness.open("/harness/"));
    const COVER = `${harness.base}/favicon.svg`;
    const id = await inPage<string>(`(o, cover) => o.store.addRawData("tunely", { items: [
      { kivo_type: "kivo:track", id: "t1", title: "Long song", artist: "Band", cover_url: cover, duration_seconds: 3725 },
    ] }, { category: "music" }).panelId`, COVER);
    await page.locator(`[data-panel-id="${id}"] .orvane-music-track`).click();
    const pill = page.locator(`.orvane-nowplaying[data-service="music:${id}"]`);
    const cover = pill.locator('[data-action="front"]');
    expect(await cover.locator("img").getAttribute("src")).toBe(COVER);
    await expect.poll(() => cover.getAttribute("class")).toContain("is-playing");
    // The glow is the panel's colour, as the panel published it.
    const published = await page.evaluate(() => (window as any).__orvane_now_playing.color);
    expect(await cover.evaluate((el) => (el as HTMLElement).style.getPropertyValue("--np-glow"))).toBe(published);
    expect(await cover.evaluate((el) => getComputedStyle(el).boxShadow)).not.toBe("none");
    // Minutes and two-digit seconds, past the hour too.
    await expect.poll(() => pill.locator('[data-field="time"]').textContent()).toMatch(/^0:0[0-9] \/ 62:05$/);

    // Paused: no glow. Minimised and behind another panel: the cover brings it back in front.
    await pill.getByRole("button", { name: "Play or pause" }).click();
    await expect.poll(() => cover.getAttribute("class")).not.toContain("is-playing");
    const other = await inPage<string>(`(o) => o.store.addRawData("dailo", { items: [{ kivo_type: "kivo:article", id: "a1", title: "News", summary: "x" }] }).panelId`);
    await inPage(`(o, id) => o.store.toggleMinimize(id)`, id);
    const z = (panel: string) => inPage<number>(`(o, id) => o.store.getPanel(id).zIndex`, panel);
    expect(await z(other)).toBeGreaterThan(await z(id));
    await cover.click();
    expect(await inPage<boolean>(`(o, id) => o.store.getPanel(id).minimized`, id)).toBe(false);
    expect(await z(id)).toBeGreaterThan(await z(other));
  });
});

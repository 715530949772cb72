// The main window with nothing going on must not keep drawing: an endless animation repaints the
// window on every frame for as long as it runs, which in the desktop's web engine costs whole cores.
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();

/** The animations still running in the page, with what they animate; endless ones are marked. */
const running = (page: import("playwright-core").Page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === "running")
      .map((a) => {
        const target = (a.effect as KeyframeEffect | null)?.target as Element | null;
        const endless = a.effect?.getComputedTiming().iterations === Infinity;
        return `${(a as CSSAnimation).animationName ?? "animation"} on ${target?.className ?? "?"}${endless ? " (endless)" : ""}`;
      }),
  );

describe("an idle main window", () => {
  it("shows the examples hint without an endless animation, and ends up drawing nothing", async () => {
    const { page } = await harness.open("/harness/");
    await page.locator(".orvane-input-hint").waitFor();
    expect((await running(page)).filter((a) => a.endsWith("(endless)"))).toEqual([]);
    await expect.poll(() => running(page), { timeout: 15_000 }).toEqual([]);
    expect(await page.locator(".orvane-input-hint").isVisible()).toBe(true);
  });
});

describe("the tour waiting on the user", () => {
  it("runs no endless animation and asks for no frames once it is still", async () => {
    const { page } = await harness.open("/harness/");
    await page.evaluate(() => {
      const w = window as unknown as { __frames: number };
      w.__frames = 0;
      const ask = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => {
        w.__frames += 1;
        return ask(cb);
      };
    });
    await page.getByRole("button", { name: en["topbar.help"] }).click();
    await page.getByRole("button", { name: en["welcome.tour"] }).click();
    await page.locator(".orvane-tour-card").waitFor();
    expect((await running(page)).filter((a) => a.endsWith("(endless)"))).toEqual([]);
    await expect.poll(() => running(page), { timeout: 15_000 }).toEqual([]);
    // The canvas follows the layout for a moment after the last animation ended; past that, a page
    // timer's second with nothing moving asks for no frame.
    const frames = await page.evaluate(async () => {
      const w = window as unknown as { __frames: number };
      await new Promise((done) => setTimeout(done, 600));
      const before = w.__frames;
      await new Promise((done) => setTimeout(done, 1000));
      return w.__frames - before;
    });
    expect(frames).toBe(0);
    expect(await page.locator(".orvane-tour-card").isVisible()).toBe(true);
  });
});

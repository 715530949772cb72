// The main window with nothing going on must not keep drawing: an endless animation repaints the
// window on every frame for as long as it runs, which in the desktop's web engine costs whole cores.
import { describe, expect, it } from "vitest";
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

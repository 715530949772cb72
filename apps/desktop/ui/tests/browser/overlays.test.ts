// Dialogs over a backdrop in the whole main window: while one is open no page view shows anywhere in
// the window, not only under the dialog's card (a view beside the card would stay undimmed above the
// backdrop and take its clicks); each gives the views back when it closes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const shown = () => page.evaluate(() => document.querySelector('[data-browser-tab="b1"] .orvane-browser-surface')?.getAttribute("data-surface-shown") ?? null);
const blockers = () => inPage<string[]>("(o) => o.store.overlayBlockerNames()");

// How each dialog opens as a user opens it (or as the view that opens it asks), and its blocker.
const DIALOGS: { name: string; open: () => Promise<unknown> }[] = [
  { name: "welcome", open: () => page.getByRole("button", { name: en["topbar.help"] }).click() },
  {
    name: "tour",
    open: async () => {
      await page.getByRole("button", { name: en["topbar.help"] }).click();
      await page.getByRole("button", { name: en["welcome.tour"] }).click();
    },
  },
  { name: "link-open", open: () => page.evaluate(() => window.dispatchEvent(new CustomEvent("orvane:open-link", { detail: { url: "https://news.test/a", modifiers: { shiftKey: true } }, cancelable: true }))) },
  { name: "settings", open: () => page.evaluate(() => window.dispatchEvent(new CustomEvent("orvane:open-settings", { detail: {} }))) },
  { name: "notifications", open: () => page.locator('[data-tour="notifications"]').click() },
  { name: "cart", open: () => page.locator('[data-tour="cart"]').click() },
  { name: "input-model-picker", open: () => page.evaluate(() => window.dispatchEvent(new CustomEvent("orvane:open-model-picker"))) },
];

describe("dialogs over a backdrop", () => {
  it("hide every page view while open, wherever the view is, and give them back on Escape", async () => {
    ({ page } = await harness.open("/harness/", { width: 1400, height: 900 }));
    // The link chooser shows the site's icon; nothing leaves the machine.
    await page.route("https://icons.duckduckgo.com/**", (route) =>
      route.fulfill({ status: 200, contentType: "image/png", body: Buffer.from(PIXEL, "base64") }));
    await inPage(`(o) => {
      for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close", "resources_watch", "resources_unwatch", "whats_new_pending"]) o.fake.handle(cmd, null);
      o.fake.handle("resources_snapshot", { platformSupported: false, totals: {}, processes: [], tabs: [], notes: [] });
      o.store.spawnBrowserPanel("https://a.test/", "b1");
      // In a corner of the canvas, away from every dialog's card.
      o.store.setPanelBox("b1", { x: 0, y: 0, width: 360, height: 260 });
    }`);
    await expect.poll(shown).toBe("true");
    for (const dialog of DIALOGS) {
      await dialog.open();
      await expect.poll(blockers, { message: dialog.name }).toContain(dialog.name);
      await expect.poll(shown, { message: `${dialog.name} left the page view on screen` }).toBe("false");
      await page.keyboard.press("Escape");
      await expect.poll(blockers, { message: `${dialog.name} kept its blocker after Escape` }).toEqual([]);
      await expect.poll(shown, { message: `the page view did not come back after ${dialog.name}` }).toBe("true");
    }
  });
});

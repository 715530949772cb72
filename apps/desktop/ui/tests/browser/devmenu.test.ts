// A browser panel's developer menu in the whole main window over the fake backend: the keyboard path
// through its views, clearing a site's cookies, and reopening the page in another profile.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const calls = (cmd: string) => inPage<Record<string, unknown>[]>(`(o, cmd) => o.fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)`, cmd);
const focusedEntry = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.entry ?? null);
const menu = () => page.locator(".orvane-devmenu");

/** The whole window with one browser panel on `address`; returns the panel's id. */
async function startWithPanel(address: string, profile?: unknown): Promise<string> {
  ({ page } = await harness.open("/harness/"));
  await inPage(`(o) => {
    for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close", "resources_watch", "resources_unwatch", "whats_new_pending"]) o.fake.handle(cmd, null);
    o.fake.handle("resources_snapshot", { platformSupported: false, totals: {}, processes: [], tabs: [], notes: [] });
  }`);
  const id = await inPage<string>(`(o, a) => o.store.spawnBrowserPanel(a.address, undefined, a.profile)`, { address, profile });
  await page.locator(`[data-panel-id="${id}"] [data-devmenu-button]`).waitFor();
  return id;
}

describe("the developer menu", () => {
  it("is driven by keys alone: open, wrap around, into the clear views and back out, then clearing cookies", async () => {
    const id = await startWithPanel("https://shop.test/cart");
    const button = page.locator(`[data-panel-id="${id}"] [data-devmenu-button]`);
    await button.focus();
    await page.keyboard.press("ArrowDown");
    await expect.poll(focusedEntry).toBe("ephemeral");
    // On the default profile there is no "normal" entry; the order wraps both ways.
    expect(await menu().locator("[data-entry]").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.entry))).toEqual([
      "ephemeral", "project", "close-old", "clear", "hard-reload", "resources", "devmode",
    ]);
    await page.keyboard.press("ArrowUp");
    expect(await focusedEntry()).toBe("devmode");
    await page.keyboard.press("ArrowDown");
    expect(await focusedEntry()).toBe("ephemeral");
    await page.keyboard.press("End");
    await page.keyboard.press("Home");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    expect(await focusedEntry()).toBe("clear");

    // Clear view, then the confirmation; Escape steps back one view at a time.
    await page.keyboard.press("Enter");
    await expect.poll(() => menu().getAttribute("data-view")).toBe("clear");
    await expect.poll(focusedEntry).toBe("back");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await focusedEntry()).toBe("clear:cookies");
    await page.keyboard.press("Enter");
    await expect.poll(() => menu().getAttribute("data-view")).toBe("confirm");
    expect(await menu().locator(".orvane-devmenu-title").textContent()).toBe("Clear cookies of shop.test?");
    await page.keyboard.press("Escape");
    await expect.poll(() => menu().getAttribute("data-view")).toBe("clear");
    await page.keyboard.press("Escape");
    await expect.poll(() => menu().getAttribute("data-view")).toBe("main");

    // Again to the cookies, and this time confirm: the site had stored nothing.
    await inPage(`(o) => o.fake.handle("browser_tab_clear_site_data", (a) => ({ cleared: [], host: "shop.test", kinds: a.kinds }))`);
    await menu().locator("[data-entry=clear]").focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => menu().getAttribute("data-view")).toBe("clear");
    // The view puts the focus on its first entry once it shows: move on only after that.
    await expect.poll(focusedEntry).toBe("back");
    await menu().locator('[data-entry="clear:cookies"]').focus();
    await page.keyboard.press("Enter");
    await expect.poll(focusedEntry).toBe("back");
    await page.keyboard.press("ArrowDown");
    expect(await focusedEntry()).toBe("confirm");
    await page.keyboard.press("Enter");
    await expect.poll(() => menu().getAttribute("data-view")).toBe("main");
    expect(await calls("browser_tab_clear_site_data")).toEqual([{ tabId: id, kinds: ["cookies"], reload: true }]);
    expect(await menu().locator(".orvane-devmenu-status.is-ok").textContent()).toBe("shop.test had nothing stored to clear.");

    // A failure stays in the confirmation, in red.
    await inPage(`(o) => o.fake.fail("browser_tab_clear_site_data", "Tab gone")`);
    await menu().locator("[data-entry=clear]").click();
    await menu().locator('[data-entry="clear:storage"]').click();
    await menu().locator("[data-entry=confirm]").click();
    await expect.poll(() => menu().locator(".orvane-devmenu-status.is-error").textContent()).toBe("Could not clear: Tab gone");
    expect((await calls("browser_tab_clear_site_data"))[1]!.kinds).toEqual(["localStorage", "sessionStorage", "indexedDB"]);

    // Escape from the main view closes and gives the focus back to the button; Tab closes too.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await menu().waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.hasAttribute("data-devmenu-button"))).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(focusedEntry).toBe("ephemeral");
    await page.keyboard.press("Tab");
    await menu().waitFor({ state: "detached" });
  });

  it("on a page that is not on the web, clearing is disabled", async () => {
    const id = await startWithPanel("https://shop.test/");
    await inPage(`(o, id) => o.fake.emit("browser:page-loaded", { tab_id: id, url: "file:///tmp/page.html" })`, id);
    await page.locator(`[data-panel-id="${id}"] [data-devmenu-button]`).click();
    const clear = menu().locator("[data-entry=clear]");
    await expect.poll(() => clear.getAttribute("aria-disabled")).toBe("true");
    expect(await clear.getAttribute("title")).toBe(en["devmenu.clear.no_host"]);
    await clear.click({ force: true });
    expect(await menu().getAttribute("data-view")).toBe("main");
  });

  it("reopens the page in a new project profile named by the user, closing the old panel", async () => {
    const id = await startWithPanel("https://shop.test/cart");
    await inPage(`(o) => o.fake.handle("browser_profiles_list", [{ id: "shop", kind: "project", label: "Shop" }])`);
    await page.locator(`[data-panel-id="${id}"] [data-devmenu-button]`).click();
    await menu().locator("[data-entry=close-old]").click();
    await menu().locator("[data-entry=project]").click();
    await expect.poll(() => menu().locator('[data-entry="project:shop"]').textContent()).toContain("Shop");

    await menu().locator("[data-entry=new-project]").click();
    const field = menu().getByLabel(en["devmenu.project_name_label"]);
    await field.fill("!!!");
    expect(await menu().locator("[data-preview]").textContent()).toBe(en["devmenu.project_id_invalid"]);
    expect(await menu().locator("[data-entry=create]").getAttribute("aria-disabled")).toBe("true");
    await field.fill("Mi Proyecto Ñandú");
    expect(await menu().locator("[data-preview]").textContent()).toBe("Profile id: mi-proyecto-nandu");
    await field.press("Enter");
    await menu().waitFor({ state: "detached" });

    const opened = await inPage<{ id: string; browserUrl: string; browserProfile: unknown }[]>(
      "(o) => o.store.panels().filter((p) => p.kind === 'browser').map((p) => ({ id: p.id, browserUrl: p.browserUrl, browserProfile: p.browserProfile }))",
    );
    expect(opened).toHaveLength(1);
    expect(opened[0]!.id).not.toBe(id);
    expect(opened[0]!.browserUrl).toBe("https://shop.test/cart");
    expect(opened[0]!.browserProfile).toEqual({ kind: "project", id: "mi-proyecto-nandu", label: "Mi Proyecto Ñandú" });
    const badge = page.locator(`[data-panel-id="${opened[0]!.id}"] .orvane-profile-badge`);
    expect(await badge.textContent()).toBe("Mi Proyecto Ñandú");
    await expect.poll(async () => (await calls("browser_tab_open")).at(-1)?.profile).toEqual({ kind: "project", id: "mi-proyecto-nandu", label: "Mi Proyecto Ñandú" });
  });
});

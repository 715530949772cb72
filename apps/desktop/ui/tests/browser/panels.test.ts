import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useHarness } from "./harness";

// A browser panel in a real browser over the fake bridge: the native tab is placed exactly over the
// panel's page area, and hidden whenever the page must show there.
const harness = useHarness();
let page: Page;

type Call = { cmd: string; args: Record<string, unknown> };
const evaluate = <T>(fn: string) => page.evaluate(fn) as Promise<T>;
const calls = (cmd: string) => evaluate<Call[]>(`__orvane.fake.calls.filter(c => c.cmd === ${JSON.stringify(cmd)})`);
const surfaceShown = () =>
  evaluate<string | null>(`document.querySelector('[data-browser-tab="b1"] .orvane-browser-surface')?.dataset.surfaceShown ?? null`);
/** The page area's rectangle in the window, rounded as the surface's. */
const areaRect = () =>
  evaluate<Record<string, number>>(`(() => {
    const r = document.querySelector('[data-browser-tab="b1"] .orvane-browser-surface').getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
  })()`);
async function until(check: () => Promise<boolean>, what: string) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await page.waitForTimeout(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}
/** Sets the panel's x so that its page area sticks out of the canvas on the left by `by` pixels. */
async function areaOutOnTheLeft(by: number) {
  await evaluate(`(() => {
    const { store } = window.__orvane;
    const area = document.querySelector('[data-browser-tab="b1"] .orvane-browser-surface').getBoundingClientRect();
    const canvas = document.querySelector('.orvane-canvas-wrap').getBoundingClientRect();
    const p = store.getPanel("b1");
    store.setPanelBox("b1", { x: p.x - (area.left - canvas.left) - ${by}, y: p.y, width: p.width, height: p.height });
  })()`);
}

async function openPanel() {
  ({ page } = await harness.open());
  await evaluate(`(() => {
    const { fake, store } = window.__orvane;
    for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close"]) {
      fake.handle(cmd, null);
    }
    store.spawnBrowserPanel("https://a.test/", "b1");
  })()`);
  await until(async () => (await calls("browser_tab_open")).length === 1, "the tab to open");
}

describe("browser panels", () => {
  it("place the tab over the page area and follow the panel", async () => {
    await openPanel();
    const [open] = await calls("browser_tab_open");
    await page.waitForTimeout(600);  // the panel's arrival animation
    const area = await areaRect();
    const last = async () => {
      const all = [...(await calls("browser_tab_open")), ...(await calls("browser_tab_set_bounds"))];
      const a = all.at(-1)!.args;
      return { x: a.x, y: a.y, w: a.w, h: a.h };
    };
    expect(open!.args).toMatchObject({ tabId: "b1", url: "https://a.test/" });
    await until(async () => JSON.stringify(await last()) === JSON.stringify(area), "the tab over the page area");
    expect(await surfaceShown()).toBe("true");

    await evaluate(`__orvane.store.movePanel("b1", 300, 120)`);
    await until(async () => JSON.stringify(await last()) === JSON.stringify(await areaRect()), "the tab to follow");
  });

  it("hide the tab when it leaves the canvas sideways, is covered, blocked or folded", async () => {
    await openPanel();
    await page.waitForTimeout(600);
    const hides = async () => (await calls("browser_tab_hide")).length;

    await areaOutOnTheLeft(8);  // within the tolerance: shown, not clipped sideways
    await until(async () => (await calls("browser_tab_set_bounds")).some((c) => (c.args.x as number) < 0), "placed 8 px out");
    expect(await surfaceShown()).toBe("true");
    expect(await hides()).toBe(0);
    await areaOutOnTheLeft(9);
    await until(async () => (await surfaceShown()) === "false", "hidden at 9 px out");
    expect(await hides()).toBe(1);
    await areaOutOnTheLeft(0);
    await until(async () => (await surfaceShown()) === "true", "shown again");

    await evaluate(`__orvane.store.addOverlayBlocker("settings")`);
    await until(async () => (await surfaceShown()) === "false", "hidden under an overlay");
    await evaluate(`__orvane.store.removeOverlayBlocker("settings")`);
    await until(async () => (await surfaceShown()) === "true", "shown once the overlay closed");

    // A menu of the page opening over the panel.
    await evaluate(`(() => {
      const area = document.querySelector('[data-browser-tab="b1"] .orvane-browser-surface').getBoundingClientRect();
      const menu = Object.assign(document.createElement("div"), { id: "menu" });
      menu.setAttribute("role", "menu");
      Object.assign(menu.style, { position: "fixed", left: area.left + 20 + "px", top: area.top + 20 + "px", width: "120px", height: "80px" });
      document.body.append(menu);
    })()`);
    await until(async () => (await surfaceShown()) === "false", "hidden under a menu");
    await evaluate(`document.getElementById("menu").remove()`);
    await until(async () => (await surfaceShown()) === "true", "shown once the menu closed");

    // Another panel stacked above and overlapping it.
    await evaluate(`(() => {
      const { store } = window.__orvane;
      const p = store.getPanel("b1");
      store.spawnNotePanel("n1", "Note", "text");
      const note = store.panels().find(x => x.kind === "note-editor");
      store.setPanelBox(note.id, { x: p.x + 40, y: p.y + 80, width: 300, height: 220 });
      store.bringToFront(note.id);
    })()`);
    await until(async () => (await surfaceShown()) === "false", "hidden under a panel above");

    const before = await hides();
    await evaluate(`__orvane.store.closePanel(__orvane.store.panels().find(x => x.kind === "note-editor").id)`);
    await until(async () => (await surfaceShown()) === "true", "shown once the panel above went");
    await evaluate(`__orvane.store.toggleMinimize("b1")`);
    await until(async () => (await hides()) > before, "hidden when folded");
    expect((await calls("browser_tab_close")).length).toBe(0);  // folding keeps the tab
  });

  it("keep the history from the pages the tab loads, and close the tab with the panel", async () => {
    await openPanel();
    const address = page.locator('[data-browser-tab="b1"] .orvane-browser-address');
    await evaluate(`__orvane.fake.emit("browser:page-loaded", { tab_id: "b1", url: "https://a.test/" })`);
    await evaluate(`__orvane.fake.emit("browser:page-loaded", { tab_id: "b1", url: "https://b.test/next" })`);
    await until(async () => (await address.inputValue()) === "https://b.test/next", "the loaded address");
    await page.locator('[data-browser-tab="b1"] button[aria-label="Back"]').click();
    const navigations = await calls("browser_tab_navigate");
    expect(navigations.at(-1)!.args).toEqual({ tabId: "b1", url: "https://a.test/" });

    await address.fill("localhost:3000");
    await address.press("Enter");
    expect((await calls("browser_tab_navigate")).at(-1)!.args).toEqual({ tabId: "b1", url: "http://localhost:3000" });

    await evaluate(`__orvane.store.closePanel("b1")`);
    await until(async () => (await calls("browser_tab_close")).length === 1, "the tab to close");
  });

  it("close their page when closed while hidden: from the workspace list, and with the whole canvas", async () => {
    await openPanel();
    await evaluate(`__orvane.store.hidePanel("b1")`);
    await until(async () => (await surfaceShown()) === null, "the hidden panel's body to go");
    await evaluate(`__orvane.ui.setWorkspaceOpen(true)`);
    await page.locator('[data-row-for="b1"]').getByRole("button", { name: "Close panel" }).click();
    await until(async () => (await calls("browser_tab_close")).length === 1, "the hidden tab to close");
    expect((await calls("browser_tab_close"))[0]!.args).toEqual({ tabId: "b1" });
    expect(await evaluate(`__orvane.store.panels().length`)).toBe(0);

    // A hidden streaming panel and a hidden browser panel go with the canvas they were on.
    await evaluate(`(() => {
      const { fake, store } = window.__orvane;
      fake.handle("streaming_app_mount", "stream-tab-1");
      store.spawnBrowserPanel("https://c.test/", "b2");
      store.spawnStreamingPanel("netflix", "Netflix");
    })()`);
    await until(async () => (await calls("streaming_app_mount")).length === 1 && (await calls("browser_tab_open")).length === 2, "both to mount");
    await evaluate(`(() => { const { store } = window.__orvane; for (const p of store.panels()) store.hidePanel(p.id); })()`);
    await until(async () => (await evaluate<number>(`document.querySelectorAll(".orvane-panel").length`)) === 0, "the hidden bodies to go");
    await evaluate(`__orvane.store.clear()`);
    await until(async () => (await calls("browser_tab_close")).length === 3, "both to close");
    expect((await calls("browser_tab_close")).slice(1).map((c) => c.args.tabId).sort()).toEqual(["b2", "stream-tab-1"]);

    // A streaming panel closed while the core is still mounting its surface: the tab closes once known.
    await evaluate(`(() => {
      const { fake, store } = window.__orvane;
      fake.handle("streaming_app_mount", () => new Promise((done) => { window.__mounted = done; }));
      store.spawnStreamingPanel("disney-plus", "Disney+");
    })()`);
    await until(async () => (await evaluate<string>(`typeof window.__mounted`)) === "function", "the mount to start");
    await evaluate(`__orvane.store.closePanel(__orvane.store.panels()[0].id)`);
    await evaluate(`window.__mounted("stream-tab-2")`);
    await until(async () => (await calls("browser_tab_close")).length === 4, "the late surface to close");
    expect((await calls("browser_tab_close"))[3]!.args).toEqual({ tabId: "stream-tab-2" });
  });
});

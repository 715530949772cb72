import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { installFakeIpc } from "../../src/runtime/fake-ipc";
import { launch, newContext, watchPage } from "./chromium";
import { PAGE_POLICY } from "./server";

// The built pages as the shell serves them: dist/, with the shell's page policy.
const base = inject("baseUrl");
let browser: Browser;
let context: BrowserContext;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser.close();
});
beforeEach(async () => {
  context = await newContext(browser);
});
afterEach(async () => {
  await context.close();
});

async function open(path: string, init?: (page: Page) => Promise<unknown>) {
  const page = await context.newPage();
  const watch = watchPage(page);
  await init?.(page);
  const response = await page.goto(`${base}${path}`);
  return { page, watch, response };
}

describe("the main page", () => {
  it("loads under the page policy with its own fonts and nothing fetched from elsewhere", async () => {
    const { page, watch, response } = await open("/index.html");
    expect(response?.headers()["content-security-policy"]).toBe(PAGE_POLICY);
    await page.locator("#root .orvane-canvas").waitFor();
    expect(await page.locator(".orvane-canvas-empty h1").textContent()).toBe(en["canvas.hello"]);
    expect(await page.locator(".orvane-canvas-empty p").textContent()).toBe(en["canvas.subtitle.typed"]);
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      await document.fonts.load('16px "Space Grotesk"');
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family);
    });
    expect(fonts).toContain("Space Grotesk");
    expect(watch.problems).toEqual([]);
    await page.close();
  });

  it("inside the shell it subscribes to the core's events; outside it does not", async () => {
    const inside = await open("/index.html", (page) => page.addInitScript(installFakeIpc));
    await inside.page.locator(".orvane-canvas").waitFor();
    // The canvas, the chat, the input bar and the top bar each follow agent errors.
    expect(await inside.page.evaluate(() => (window as any).__ORVANE_IPC__.listenerCount("agent:error"))).toBe(4);
    expect(inside.watch.problems).toEqual([]);
    await context.close();

    context = await newContext(browser);
    const outside = await open("/index.html");
    await outside.page.locator(".orvane-canvas").waitFor();
    expect(await outside.page.evaluate(() => "__ORVANE_IPC__" in window)).toBe(false);
    expect(outside.watch.problems).toEqual([]);
    await outside.page.close();
  });

  it("starts in the stored language", async () => {
    const { page } = await open("/index.html", (p) =>
      p.addInitScript(() => localStorage.setItem("orvane:voice-language", "es")),
    );
    await page.locator(".orvane-canvas-empty h1").waitFor();
    expect(await page.locator(".orvane-canvas-empty h1").textContent()).toBe(es["canvas.hello"]);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("es");
    await page.close();
  });

  it("with demo mode off the canvas says it is ready", async () => {
    const { page } = await open("/index.html", (p) =>
      p.addInitScript(() => localStorage.setItem("orvane:session:demoMode", "false")),
    );
    expect(await page.locator(".orvane-canvas-empty p").textContent()).toBe(en["canvas.subtitle.ready"]);
    await page.close();
  });
});

describe("the mini window page", () => {
  it("has its title and root element, and no engine context menu", async () => {
    const { page, watch } = await open("/pip.html");
    expect(await page.title()).toBe("Orvane Mini TV");
    expect(await page.locator("#pip-root").count()).toBe(1);
    await page.waitForLoadState("networkidle");
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      return !document.body.dispatchEvent(event);
    });
    expect(prevented).toBe(true);
    expect(watch.problems).toEqual([]);
    await page.close();
  });
});

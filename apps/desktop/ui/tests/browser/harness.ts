import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect, inject } from "vitest";
import { launch, newContext, watchPage } from "./chromium";

export type Box = [number, number, number, number];

/**
 * Opens the harness page (the app over the fake bridge) in a fresh context; by default the canvas alone.
 * The app shows its welcome guide at each start until it is dismissed for the session: the page starts
 * as a user's who has closed it, unless `welcome` asks for the guide.
 */
export async function openHarness(
  browser: Browser,
  base: string,
  viewport?: { width: number; height: number },
  path = "/harness/?canvas",
  beforeLoad?: (page: Page) => Promise<void>,
  { welcome = false }: { welcome?: boolean } = {},
): Promise<{ context: BrowserContext; page: Page; problems: string[] }> {
  const context = await newContext(browser, viewport);
  const page = await context.newPage();
  if (!welcome) {
    await page.addInitScript(() => {
      // Frames run it too; a sandboxed one may not touch storage.
      if (window !== window.top) return;
      try {
        sessionStorage.setItem("orvane:welcome-dismissed", "1");
      } catch {
        // As above.
      }
    });
  }
  await beforeLoad?.(page);
  // A stuck step fails with the locator it waited for, well before the test's own time limit.
  page.setDefaultTimeout(10_000);
  const { problems } = watchPage(page);
  // The harness's gateway answers every action with an empty stream unless a test says otherwise.
  await page.route(`${base}/gateway/**`, (route) =>
    route.fulfill({ status: 200, contentType: "text/event-stream", body: "data: [DONE]\n\n" }),
  );
  await page.goto(`${base}${path}`);
  await page.waitForFunction(() => "__orvane" in window);
  await page.locator(".orvane-canvas").waitFor();
  return { context, page, problems };
}

export interface Opened {
  context: BrowserContext;
  page: Page;
  problems: string[];
}

/**
 * One browser for a test file. `open` starts the harness page in a fresh context; a context opened
 * inside a test is closed after that test (failing it when the page reported problems, unless the
 * file checks them itself), one opened in `beforeAll` stays for the whole file.
 */
export function useHarness(options: { checkProblems?: boolean } = {}) {
  const base = inject("baseUrl");
  let browser: Browser | undefined;
  let inTest = false;
  const perTest: Opened[] = [];
  const perFile: Opened[] = [];
  beforeAll(async () => {
    browser = await launch();
  });
  beforeEach(() => {
    inTest = true;
  });
  afterEach(async () => {
    inTest = false;
    const opened = perTest.splice(0);
    // What the pages reported before closing: closing may cut requests short.
    const reported = opened.map((o) => [...o.problems]);
    for (const o of opened) await o.context.close();
    if (options.checkProblems ?? true) for (const problems of reported) expect(problems).toEqual([]);
  });
  afterAll(async () => {
    for (const o of perFile.splice(0)) await o.context.close();
    await browser?.close();
  });
  return {
    base,
    get browser(): Browser {
      if (!browser) throw new Error("the browser starts in beforeAll");
      return browser;
    },
    async open(path = "/harness/?canvas", viewport?: { width: number; height: number }, options: { welcome?: boolean } = {}): Promise<Opened> {
      const opened = await openHarness(this.browser, base, viewport, path, undefined, options);
      (inTest ? perTest : perFile).push(opened);
      // The whole window's input bar takes the focus shortly after it mounts; wait for it, so it
      // cannot take a selection, a key press or a menu's focus from the test later on.
      if (!path.includes("?canvas")) {
        await opened.page.waitForFunction(() => document.activeElement?.classList.contains("orvane-input-field"));
      }
      return opened;
    },
  };
}

/** Adds service replies, optionally as one answer (arrival plan); returns the panel ids. */
export function addData(page: Page, services: string[], asOneAnswer = false): Promise<string[]> {
  return page.evaluate(
    ({ services, asOneAnswer }) => {
      const { store } = (window as any).__orvane;
      if (asOneAnswer) store.beginArrival(services.length);
      const ids = services.map(
        (s: string) =>
          store.addRawData(s, { items: [{ id: `${s}-1`, title: `First ${s}` }, { id: `${s}-2`, title: `Second ${s}` }] })
            .panelId,
      );
      if (asOneAnswer) store.endArrival();
      return ids;
    },
    { services, asOneAnswer },
  );
}

/** The panel's box as the store has it. */
export function storeBox(page: Page, id: string): Promise<Box> {
  return page.evaluate((id) => {
    const p = (window as any).__orvane.store.getPanel(id);
    return [p.x, p.y, p.width, p.height] as Box;
  }, id);
}

/** The panel's box as drawn, relative to the canvas, once its geometry animation has settled. */
export async function drawnBox(page: Page, id: string): Promise<Box> {
  const expected = await storeBox(page, id);
  const read = () =>
    page.evaluate((id) => {
      const canvas = document.querySelector(".orvane-canvas")!.getBoundingClientRect();
      const r = document.querySelector(`[data-panel-id="${id}"]`)!.getBoundingClientRect();
      return [r.left - canvas.left, r.top - canvas.top, r.width, r.height].map(Math.round) as Box;
    }, id);
  for (let i = 0; i < 40; i++) {
    const box = await read();
    if (box.every((v, k) => v === expected[k])) return box;
    await page.waitForTimeout(25);
  }
  return read();
}

/** Centre of a panel's title bar, in page coordinates, clear of its buttons. */
export async function headerPoint(page: Page, id: string): Promise<{ x: number; y: number }> {
  const r = await page.locator(`[data-panel-id="${id}"] .orvane-panel-title`).boundingBox();
  return { x: r!.x + 20, y: r!.y + r!.height / 2 };
}

/** Drags a panel by its header to a point relative to the canvas. */
export async function dragTo(page: Page, id: string, x: number, y: number, keepDown = false) {
  const from = await headerPoint(page, id);
  const canvas = (await page.locator(".orvane-canvas").boundingBox())!;
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(canvas.x + x, canvas.y + y, { steps: 8 });
  if (!keepDown) await page.mouse.up();
}

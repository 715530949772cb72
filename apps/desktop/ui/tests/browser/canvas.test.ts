import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { addData, dragTo, drawnBox, headerPoint, storeBox, useHarness } from "./harness";

// The canvas in a real browser at 1280 x 800: the canvas fills the window, so the working area is
// (10, 10) to (1270, 790).
const harness = useHarness();
let page: Page;
async function start(viewport?: { width: number; height: number }) {
  ({ page } = await harness.open(undefined, viewport));
}

const panelLocator = (id: string) => page.locator(`[data-panel-id="${id}"]`);
const evaluate = <T>(fn: string) => page.evaluate(fn) as Promise<T>;

describe("placement", () => {
  it("tiles three answers of one turn in a row and draws them where the store says", async () => {
    await start();
    const ids = await addData(page, ["dailo", "tunely", "vidora"], true);
    const expected = [
      [11, 10, 409, 780],
      [436, 10, 409, 780],
      [861, 10, 409, 780],
    ];
    for (const [i, id] of ids.entries()) expect(await drawnBox(page, id)).toEqual(expected[i]);
  });

  it("places single panels side by side, one gap apart", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    const [b] = await addData(page, ["tunely"]);
    expect(await drawnBox(page, a!)).toEqual([10, 10, 410, 576]);
    expect(await drawnBox(page, b!)).toEqual([436, 10, 410, 576]);
  });

  it("uses two rows when only two columns fit", async () => {
    await start({ width: 1000, height: 800 });
    const ids = await addData(page, ["dailo", "tunely", "vidora"], true);
    const boxes = await Promise.all(ids.map((id) => drawnBox(page, id)));
    expect(boxes).toEqual([
      [10, 10, 482, 382],
      [508, 10, 482, 382],
      [259, 408, 482, 382],
    ]);
  });
});

describe("snapping", () => {
  it("previews the left half at the left edge and takes it on release", async () => {
    await start();
    const [id] = await addData(page, ["dailo"]);
    await dragTo(page, id!, 4, 400, true);
    const preview = page.locator(".orvane-snap-preview");
    await expect(preview.getAttribute("data-target")).resolves.toBe("left");
    expect(await preview.evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height])).toEqual([
      "10px",
      "10px",
      "622px",
      "780px",
    ]);
    await page.mouse.up();
    expect(await preview.count()).toBe(0);
    expect(await storeBox(page, id!)).toEqual([10, 10, 622, 780]);
    expect(await drawnBox(page, id!)).toEqual([10, 10, 622, 780]);
    // Undo puts the panel back where the drag started, not where the pointer let go.
    await page.keyboard.press("Control+z");
    expect(await storeBox(page, id!)).toEqual([10, 10, 410, 576]);
  });

  it("chooses the corner inside the corner zone, and nothing with Alt held", async () => {
    await start();
    const [id] = await addData(page, ["dailo"]);
    await dragTo(page, id!, 1276, 200, true);
    expect(await page.locator(".orvane-snap-preview").getAttribute("data-target")).toBe("top-right");
    await page.keyboard.down("Alt");
    await page.mouse.move(1276, 210);
    expect(await page.locator(".orvane-snap-preview").count()).toBe(0);
    await page.mouse.up();
    await page.keyboard.up("Alt");
    const box = await storeBox(page, id!);
    expect(box.slice(2)).toEqual([410, 576]);
  });

  it("merges a panel dropped on another into a combined synthesis", async () => {
    await start();
    const [a, b] = await addData(page, ["dailo", "tunely"]);
    const target = await headerPoint(page, b!);
    await dragTo(page, a!, target.x + 100, 300, true);
    await expect(panelLocator(b!).locator(".orvane-merge-hint").textContent()).resolves.toBe(en["panel.drop_to_merge"]);
    await page.mouse.up();
    const synth = page.locator('[data-kind="synthesis"]');
    await synth.waitFor();
    expect(await synth.getAttribute("aria-label")).toBe("Combined · 4 sources");
  });
});

describe("the arrangement menu", () => {
  const openMenu = async (id: string) => {
    await panelLocator(id).getByRole("button", { name: en["arrange.button"] }).click();
    const menu = page.getByRole("menu");
    await expect(menu.evaluate((el) => getComputedStyle(el).visibility)).resolves.toBe("visible");
    return menu;
  };

  it("lays out every panel, marks the layout, and undoes it with Ctrl+Z only once", async () => {
    await start();
    const [a, b, c] = await addData(page, ["dailo", "tunely", "vidora"]);
    const before = await Promise.all([a, b, c].map((id) => storeBox(page, id!)));
    const menu = await openMenu(c!);
    await menu.getByRole("menuitem", { name: en["arrange.layout.focus_left"] }).click();
    expect(await page.getByRole("menu").count()).toBe(0);
    expect(await drawnBox(page, c!)).toEqual([10, 10, 622, 780]);
    // The others follow front to back: the newest first.
    expect(await storeBox(page, b!)).toEqual([648, 10, 622, 382]);
    expect(await storeBox(page, a!)).toEqual([648, 408, 622, 382]);

    const again = await openMenu(c!);
    const current = again.locator('[aria-current="true"]');
    expect(await current.getAttribute("data-layout")).toBe("focus-left");
    expect(await current.textContent()).toContain(en["arrange.current"]);
    await page.keyboard.press("Escape");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).resolves.toBe(en["arrange.button"]);

    await page.evaluate(() => {
      (window as any).__undoSeen = [];
      window.addEventListener("keydown", (e) => e.key === "z" && (window as any).__undoSeen.push(e.defaultPrevented));
    });
    await page.keyboard.press("Control+z");
    expect(await Promise.all([a, b, c].map((id) => storeBox(page, id!)))).toEqual(before);
    await page.keyboard.press("Control+z");
    expect(await evaluate<boolean[]>("window.__undoSeen")).toEqual([true, false]);
  });

  it("moves with the keyboard, wraps around, and closes on Tab or a press outside", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    const button = panelLocator(a!).getByRole("button", { name: en["arrange.button"] });
    await button.focus();
    await page.keyboard.press("ArrowDown");
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    await expect.poll(focused).toBe(en["arrange.target.left"]);
    await page.keyboard.press("ArrowUp");
    expect(await focused()).toBe(en["arrange.layout.quadrants"]);
    await page.keyboard.press("Home");
    expect(await focused()).toBe(en["arrange.target.left"]);
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    expect(await storeBox(page, a!)).toEqual([10, 10, 622, 382]);

    await openMenu(a!);
    await page.keyboard.press("Tab");
    expect(await page.getByRole("menu").count()).toBe(0);
    await openMenu(a!);
    await page.mouse.click(1200, 700);
    expect(await page.getByRole("menu").count()).toBe(0);
  });

  it("disables what the canvas is too small for", async () => {
    await start({ width: 1000, height: 700 });
    const [a] = await addData(page, ["dailo"]);
    const menu = await openMenu(a!);
    const threeUp = menu.locator('[data-layout="three-up"]');
    expect(await threeUp.getAttribute("aria-disabled")).toBe("true");
    expect(await threeUp.getAttribute("title")).toBe(en["arrange.unavailable"]);
    await threeUp.dispatchEvent("click");
    expect(await evaluate<unknown>("window.__orvane.store.arrangement()")).toBeNull();
  });
});

describe("panel frame and workspace", () => {
  it("hides a panel to the workspace sidebar and brings it back from there", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    await panelLocator(a!).getByRole("button", { name: en["panel.hide"] }).click();
    await panelLocator(a!).waitFor({ state: "detached" });
    const sidebar = page.getByRole("complementary", { name: en["workspace.title"] });
    await sidebar.waitFor();
    await sidebar.getByRole("button", { name: "Dailo News" }).click();
    await panelLocator(a!).waitFor();
    expect(await evaluate<boolean>(`window.__orvane.store.getPanel("${a}").hidden`)).toBe(false);
  });

  it("minimises to its header and expands to the whole canvas and back", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    await page.waitForTimeout(550);
    await panelLocator(a!).getByRole("button", { name: en["panel.minimize"] }).click();
    await expect.poll(() => evaluate<boolean>(`window.__orvane.store.getPanel("${a}").minimized`)).toBe(true);
    await page.waitForFunction((id) => document.querySelector(`[data-panel-id="${id}"]`)!.getBoundingClientRect().height === 36, a);
    await panelLocator(a!).getByRole("button", { name: en["panel.restore"] }).click();
    await panelLocator(a!).getByRole("button", { name: en["panel.expand"] }).click();
    expect(await storeBox(page, a!)).toEqual([0, 0, 1280, 800]);
    expect(await panelLocator(a!).getByRole("button", { name: en["arrange.button"] }).count()).toBe(0);
    await panelLocator(a!).getByRole("button", { name: en["panel.collapse"] }).click();
    expect(await storeBox(page, a!)).toEqual([10, 10, 410, 576]);
  });

  it("keeps music and video views mounted while minimised, and nothing else", async () => {
    await start();
    const ids = await page.evaluate(() => {
      const { store, ui } = (window as any).__orvane;
      (window as any).__mounts = {};
      ui.registerPanelKind("data", { body: (props: any) => {
        const id = props.panel.id;
        (window as any).__mounts[id] = ((window as any).__mounts[id] ?? 0) + 1;
        const el = document.createElement("div");
        el.className = "probe";
        return el;
      } });
      const music = store.addRawData("tunely", [{ title: "Song", artist: "Band" }]).panelId;
      const news = store.addRawData("dailo", [{ title: "Story" }]).panelId;
      store.toggleMinimize(music);
      store.toggleMinimize(news);
      store.toggleMinimize(music);
      store.toggleMinimize(news);
      return [music, news];
    });
    expect(await evaluate<Record<string, number>>("window.__mounts")).toEqual({ [ids[0]!]: 1, [ids[1]!]: 2 });
  });

  it("filters items and offers a search when nothing matches", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    await panelLocator(a!).getByRole("button", { name: en["panel.filter"] }).click();
    const box = panelLocator(a!).getByRole("searchbox");
    await box.fill("second");
    expect(await panelLocator(a!).locator(".orvane-panel-count").textContent()).toBe("1/2");
    await box.fill("nothing like it");
    expect(await panelLocator(a!).getByText(en["panel.no_results"]).count()).toBe(1);
    await page.evaluate(() => window.addEventListener("orvane:submit-query", (e) => ((window as any).__asked = (e as CustomEvent).detail)));
    await panelLocator(a!).getByRole("button", { name: en["panel.ask_orvane_search"] }).click();
    expect(await evaluate<unknown>("window.__asked")).toEqual({ text: "search dailo news for nothing like it" });
    await box.press("Escape");
    expect(await panelLocator(a!).getByRole("searchbox").count()).toBe(0);
    expect(await panelLocator(a!).locator(".orvane-panel-count").textContent()).toBe("2");
  });

  it("shows a failed reload named by an agent error, with the time of the last refresh", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    await panelLocator(a!).getByRole("button", { name: en["panel.reload"] }).click();
    expect(await panelLocator(a!).getByRole("status").textContent()).toContain("Dailo News");
    await page.evaluate(() => (window as any).__orvane.fake.emit("agent:error", { message: "rate limited", service_id: "dailo" }));
    const alert = panelLocator(a!).getByRole("alert");
    expect(await alert.textContent()).toMatch(/^Dailo News could not refresh: rate limited\. Showing data from \d\d:\d\d/);
    await alert.getByRole("button", { name: en["panel.dismiss"] }).click();
    expect(await alert.count()).toBe(0);
  });
});

describe("the status card", () => {
  it("appears after the grace period, follows the steps and reports a failure", async () => {
    await start();
    // Within the grace period nothing shows yet (checked in the same task, before any timer).
    const shownAtOnce = await page.evaluate(() => {
      const { status } = (window as any).__orvane;
      status.setStatus("thinking", { query: "news" });
      status.setStatus("fetching");
      return document.querySelector(".orvane-status-card") !== null;
    });
    expect(shownAtOnce).toBe(false);
    const card = page.locator(".orvane-status-card");
    await card.waitFor();
    expect(await card.locator('[data-step="fetch"]').getAttribute("data-state")).toBe("active");
    expect(await card.locator(".orvane-status-title").textContent()).toBe("Agentic rendering");
    expect(await card.locator(".orvane-status-source").textContent()).toBe("from the KIVO protocol");
    // The app's mark heads the card, and it is an image that loaded.
    expect(await card.locator("img.orvane-status-mark").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
    expect(await card.locator("li").allTextContents()).toEqual([
      "Putting your question to the agent",
      "Fetching structured data over KIVO",
      "Composing the panel from the objects that came back",
    ]);
    await page.evaluate(() => (window as any).__orvane.status.setStatus("fetching", { services: ["dailo"] }));
    expect(await card.locator('[data-step="fetch"]').textContent()).toBe("Fetching structured data from Dailo News over KIVO");
    await page.evaluate(() => (window as any).__orvane.status.setStatus("discovering"));
    expect(await card.locator('[data-step="fetch"]').textContent()).toBe("Looking for a KIVO service");
    await page.evaluate(() => (window as any).__orvane.status.setStatus("streaming"));
    expect(await card.locator('[data-step="compose"]').getAttribute("data-state")).toBe("active");
    await page.evaluate(() => (window as any).__orvane.fake.emit("agent:error", "The gateway did not answer..."));
    const failed = page.getByRole("alert");
    expect(await failed.textContent()).toContain(
      "Nothing came backThe agent could not answer: The gateway did not answer. Nothing on your canvas has changed.",
    );
    // A long failure (the chat shows it whole) keeps the card narrow over the canvas.
    const long = "Web search is unavailable right now: the gateway could not be reached. Check your connection, then ask again; your question was not sent anywhere else.";
    await page.evaluate((detail) => (window as any).__orvane.fake.emit("agent:error", detail), long);
    await expect.poll(async () => (await failed.textContent()) ?? "").toContain(long.replace(/\.$/, ""));
    expect((await failed.boundingBox())!.width).toBeLessThanOrEqual(420);
    await failed.getByRole("button", { name: en["agentic.failed_dismiss"] }).click();
    expect(await card.count()).toBe(0);
  });

  it("gives way to a panel's own line while that panel refreshes", async () => {
    await start();
    const [a] = await addData(page, ["dailo"]);
    await page.evaluate((id) => {
      const { store, status } = (window as any).__orvane;
      store.beginRefresh(id);
      status.setStatus("fetching");
    }, a);
    await page.waitForTimeout(400);
    expect(await page.locator(".orvane-status-card").count()).toBe(0);
    expect(await panelLocator(a!).getByRole("status").textContent()).toBe("Fetching structured data from Dailo News over KIVO");
  });
});

describe("context menu guard", () => {
  it("keeps the engine menu only for editing and for selected text", async () => {
    await start();
    const results = await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        "beforeend",
        `<div id="cm"><input id="t1"><input id="t2" type="checkbox"><input id="t3" type="password"><textarea id="t4"></textarea>
         <div contenteditable id="t5"><span id="t6">edit</span></div><div contenteditable="false" id="t7">no</div>
         <p id="t8">read-only text</p></div>`,
      );
      const hit = (id: string) => !document.getElementById(id)!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      const prevented: Record<string, boolean> = {};
      for (const id of ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"]) prevented[id] = hit(id);
      const range = document.createRange();
      range.selectNodeContents(document.getElementById("t8")!);
      getSelection()!.addRange(range);
      prevented.selected = hit("t8");
      return prevented;
    });
    expect(results).toEqual({ t1: false, t2: true, t3: true, t4: false, t5: false, t6: false, t7: true, t8: true, selected: false });
  });
});

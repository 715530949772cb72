import type { Page } from "playwright-core";
import { beforeAll, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { addData, useHarness } from "./harness";

// The first page stays open for the file; its problems are checked where its test ends.
const harness = useHarness();
let page: Page;
let problems: string[];
beforeAll(async () => {
  ({ page, problems } = await harness.open());
});

/**
 * Every visible text and every label of the page: text nodes under rendered elements plus their
 * title, aria-label and placeholder. Panel titles are the services' own names (data), and texts
 * without a letter are counts and icons; the type badge names a KIVO type (data too).
 */
function visibleTexts(p: Page): Promise<string[]> {
  return p.evaluate(() => {
    const out: string[] = [];
    const isData = (el: Element) => !!el.closest(".orvane-panel-title, .orvane-ws-title, .orvane-panel-count, .orvane-item, .orvane-type-badge");
    const shown = (el: Element) => (el as HTMLElement).checkVisibility?.({ visibilityProperty: true }) ?? true;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement!;
      const text = n.textContent!.trim();
      if (text && /\p{L}/u.test(text) && shown(el) && !isData(el)) out.push(text);
    }
    for (const el of document.body.querySelectorAll("[title], [aria-label], [placeholder]")) {
      if (!shown(el) || el.matches(".orvane-panel, .orvane-panel-title")) continue;
      for (const attr of ["title", "aria-label", "placeholder"]) {
        const text = el.getAttribute(attr)?.trim();
        if (text && /\p{L}/u.test(text)) out.push(text);
      }
    }
    return out;
  });
}

function fromTable(table: Record<string, string>, text: string): boolean {
  return Object.values(table).some((template) => {
    const pattern = template
      .split(/\{[a-zA-Z_]+\}/)
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
      .join(".+");
    return new RegExp(`^${pattern}$`, "s").test(text);
  });
}

it("every visible text comes from the tables, and switching to Spanish changes all of them", async () => {
  // A busy screen: panels, a filter with no match, a failed reload, a legacy panel, the workspace
  // sidebar, the status card and an open arrangement menu.
  const [a, b] = await addData(page, ["dailo", "tunely", "vidora"]);
  await page.evaluate(
    ({ a, b }) => {
      const { store, status, ui, fake } = (window as any).__orvane;
      store.restorePanels(
        [
          ...store.panels().map((p: unknown) => JSON.parse(JSON.stringify(p))),
          { id: "old", serviceId: "webview", title: "Old", kind: "webview", webviewUrl: "https://a.test", x: 40, y: 420, width: 400, height: 300, zIndex: 30 },
        ],
        31,
      );
      store.beginRefresh(b);
      fake.emit("agent:error", { message: "rate limited", panel_id: b });
      status.setStatus("thinking", { query: "news" });
      status.setStatus("fetching");
      ui.setWorkspaceOpen(true);
      return a;
    },
    { a, b },
  );
  const panel = page.locator(`section[data-panel-id="${a}"]`);
  await panel.getByRole("button", { name: en["panel.filter"] }).click();
  await panel.getByRole("searchbox").fill("zzz");
  await page.locator(".orvane-status-card").waitFor();
  await panel.getByRole("button", { name: en["arrange.button"] }).click();
  await page.getByRole("menu").waitFor();

  const english = await visibleTexts(page);
  expect(english.filter((t) => !fromTable(en, t))).toEqual([]);
  expect(english).toContain(en["panel.no_results"]);
  expect(english).toContain(en["workspace.title"]);
  expect(english).toContain(en["agentic.render.title"]);
  expect(english).toContain(en["arrange.layout.quadrants"]);
  expect(english).toContain(en["panel.legacy_webview.title"]);

  await page.evaluate(() => (window as any).__orvane.setLanguage("es"));
  const spanish = await visibleTexts(page);
  expect(spanish.filter((t) => !fromTable(es, t))).toEqual([]);
  expect(spanish).toHaveLength(english.length);
  const englishOnly = new Set<string>(
    (Object.keys(en) as (keyof typeof en)[]).filter((k) => en[k] !== es[k]).map((k) => en[k]),
  );
  expect(spanish.filter((t) => englishOnly.has(t))).toEqual([]);
  expect(spanish.filter((t, i) => t === english[i] && fromTable(en, t) && !fromTable(es, t))).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.lang)).toBe("es");
  expect(problems).toEqual([]);
});

it("the whole window's own texts come from the tables in both languages", async () => {
  const full = await harness.open("/harness/");
  {
    const p = full.page;
    await p.evaluate(() => (window as any).__orvane.fake.handle("update_check", { state: "up_to_date", current_version: "0.2.1" }));
    await p.getByRole("button", { name: en["topbar.settings"] }).click();
    await p.locator(".orvane-settings .orvane-update-status").getByText(en["settings.update.latest"]).waitFor();
    // Brand and language names are names, not texts of the interface.
    const names = new Set(["Orvane", "English", "Español"]);
    const check = async (table: Record<string, string>) => {
      const texts = (await visibleTexts(p)).filter((t) => !names.has(t) && !/^· /.test(t));
      return texts.filter((t) => !fromTable(table, t.replace(/^· /, "")));
    };
    expect(await check(en)).toEqual([]);
    await p.evaluate(() => (window as any).__orvane.setLanguage("es"));
    expect(await check(es)).toEqual([]);
  }
});

it("a Tests panel opened in English and the Keys tab's heading read in Spanish once it is chosen", async () => {
  const full = await harness.open("/harness/");
  const p = full.page;
  await p.evaluate(() => {
    const { fake, store } = (window as any).__orvane;
    fake.handle("tests_list", { tests: [], projects: [] });
    store.openTestsPanel("Tests");
  });
  const title = p.locator('.orvane-panel[data-kind="tests"] .orvane-panel-title');
  expect(await title.textContent()).toBe(en["tests.title"]);
  await p.evaluate(() => (window as any).__orvane.setLanguage("es"));
  expect(await title.textContent()).toBe(es["tests.title"]);
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("orvane:open-settings", { detail: { tab: "keys" } })));
  const heading = p.locator(".orvane-settings h3").first();
  await heading.waitFor();
  expect(await heading.textContent()).toBe(es["byok.title"]);
  await p.evaluate(() => (window as any).__orvane.setLanguage("en"));
  expect(await title.textContent()).toBe(en["tests.title"]);
  expect(await heading.textContent()).toBe(en["byok.title"]);
});

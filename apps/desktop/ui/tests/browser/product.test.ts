// The product's pages by section, with download cards reading release manifests from the loopback
// test server (tests/browser/fake-releases.ts): 200, 404, a time-out and a damaged body.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { contrast, parseColour } from "../../src/kivo/colour";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

// A 404 and a damaged body are expected in the console; each test checks the rest itself.
const harness = useHarness({ checkProblems: false });
let page: Page;
let problems: string[] = [];

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const hits = async (): Promise<Record<string, number>> => (await fetch(`${harness.base}/release/_hits`)).json() as Promise<Record<string, number>>;

const section = (id: string, order?: number) => ({ ext: { orvane: { section: id, ...(order !== undefined ? { order } : {}) } } });
const download = (id: string, manifest: string, extra: Record<string, unknown> = {}) => ({
  kivo_type: "kivo:download",
  id,
  name: id,
  format: "deb",
  arch: "x86_64",
  ext: { orvane: { section: "downloads", resolve: { manifest_url: manifest, asset_key: "linux-deb" }, ...extra } },
});

/** Opens the window and adds the product's page; the page fetches manifests itself (no core here). */
async function start(items: unknown[], makerPage = false): Promise<string> {
  ({ page, problems } = await harness.open("/harness/", { width: 1400, height: 900 }));
  await inPage(`(o) => o.releases.setReleaseManifestFetcher(null)`);
  return inPage<string>(`(o, a) => {
    const id = o.store.addRawData("orvane", { items: a.items }).panelId;
    if (a.makerPage) o.product.markMakerPagePanel(id);
    return id;
  }`, { items, makerPage });
}

describe("the product's pages", () => {
  it("lay out by section: known sections first, others after in order of appearance, unsectioned last", async () => {
    const id = await start([
      { kivo_type: "kivo:feature", id: "f2", title: "Second", ...section("features", 2) },
      download("Debian", `${harness.base}/release/good-a.json`),
      { kivo_type: "kivo:content_section", id: "r", heading: "Later", body_md: "Plans", ...section("road_map") },
      { kivo_type: "kivo:feature", id: "f1", title: "First", ...section("features", 1) },
      { kivo_type: "kivo:knowledge_panel", id: "h", entity: "Orvane", label: "Orvane: the browser that reads", ...section("overview") },
      { kivo_type: "kivo:web_result", id: "w", title: "Loose item" },
      { kivo_type: "kivo:post", id: "p", label: "A post in a section", body: "Said", ...section("protocol") },
    ]);
    const view = page.locator(`[data-panel-id="${id}"] .orvane-product-view`);
    await view.waitFor();
    expect(await view.locator(".orvane-product-group").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.section))).toEqual([
      "overview", "features", "protocol", "downloads", "road_map", "",
    ]);
    expect(await view.locator(".orvane-product-group-title").allTextContents()).toEqual([
      en["orvane.section.overview"], `${en["orvane.section.features"]} 2`, en["orvane.section.protocol"], en["orvane.section.downloads"], "road map",
    ]);
    expect(await view.locator('[data-section="features"] [data-renderer="feature"] strong').allTextContents()).toEqual(["First", "Second"]);
    // The hero's subtitle is what follows the entity; another type inside a section is a plain card.
    expect(await view.locator('[data-renderer="knowledge_panel"] .orvane-kivo-muted').first().textContent()).toBe("the browser that reads");
    expect(await view.locator('[data-section="protocol"] [data-renderer="plain"] code').textContent()).toBe("kivo:post");
    expect(await view.locator('[data-section=""] [data-renderer="web_result"]').count()).toBe(1);
    await expect.poll(() => view.locator('[data-renderer="download"] .orvane-product-version').textContent()).toBe("v1.4.2");
    expect(problems).toEqual([]);
  });

  it("read each manifest address once and show its version, or the reason it has none", async () => {
    const id = await start([
      download("Good one", `${harness.base}/release/good-b.json`),
      download("Good two", `${harness.base}/release/good-b.json`, { resolve: { manifest_url: `${harness.base}/release/good-b.json`, asset_key: "win-msi" } }),
      download("Missing", `${harness.base}/release/missing-b.json`),
      download("Damaged", `${harness.base}/release/bad-b.json`),
      download("No base", `${harness.base}/release/nobase-b.json`),
      { kivo_type: "kivo:download", id: "nr", name: "Unresolved", ...section("downloads") },
    ]);
    const card = (name: string) => page.locator(`[data-panel-id="${id}"] [data-renderer="download"]`).filter({ hasText: name });
    const button = (name: string) => card(name).locator(".orvane-product-get");
    await expect.poll(() => card("Good one").getAttribute("data-state")).toBe("ready");
    expect(await card("Good one").locator(".orvane-kivo-row").nth(1).textContent()).toContain("2026-11-30");
    expect(await button("Good one").isEnabled()).toBe(true);
    expect(await button("Good one").getAttribute("title")).toBe("Download Orvane for Good one");
    // The same manifest without the card's asset: no address, and the reason as the tooltip.
    expect(await button("Good two").isDisabled()).toBe(true);
    expect(await button("Good two").getAttribute("title")).toBe(en["orvane.download.unavailable_tip"]);
    const reasons: [string, string][] = [
      ["Missing", en["orvane.download.error.http"]],
      ["Damaged", en["orvane.download.error.malformed"]],
      ["No base", en["orvane.download.error.malformed"]],
      ["Unresolved", en["orvane.download.error.missing_resolve"]],
    ];
    for (const [name, text] of reasons) {
      await expect.poll(() => button(name).getAttribute("title"), { message: name }).toBe(text);
      expect(await button(name).isDisabled()).toBe(true);
    }
    // Failed addresses show their text with "Try again" above the grid, once per address.
    const errors = page.locator(`[data-panel-id="${id}"] .orvane-product-manifest-error`);
    expect(await errors.evaluateAll((els) => els.map((e) => new URL((e as HTMLElement).dataset.manifestUrl!).pathname))).toEqual([
      "/release/missing-b.json", "/release/bad-b.json", "/release/nobase-b.json",
    ]);
    const before = await hits();
    expect(before["/release/good-b.json"]).toBe(1);
    await errors.filter({ hasText: en["orvane.download.error.http"] }).getByRole("button", { name: en["orvane.download.retry"] }).click();
    await expect.poll(async () => (await hits())["/release/missing-b.json"]).toBe(before["/release/missing-b.json"]! + 1);
    expect(await hits()).toMatchObject({ "/release/bad-b.json": 1, "/release/good-b.json": 1 });
    expect(problems.filter((p) => !/status of 404/.test(p))).toEqual([]);
  });

  it("give up on a manifest after 8 s; a newer read cancels the older one", async () => {
    const url = `${harness.base}/release/slow-c.json`;
    await start([]);
    const states = await inPage<{ early: string; late: string; elapsed: number }>(`async (o, url) => {
      const started = performance.now();
      o.releases.loadManifest(url);
      const state = () => o.releases.manifestState(url);
      await new Promise((r) => setTimeout(r, 7000));
      const early = state().state;
      while (state().state === "loading") await new Promise((r) => setTimeout(r, 50));
      return { early, late: state().reason, elapsed: performance.now() - started };
    }`, url);
    expect(states.early).toBe("loading");
    expect(states.late).toBe("timeout");
    expect(states.elapsed).toBeGreaterThanOrEqual(8000);

    // A forced read replaces the one in flight: the older answer never lands.
    const raced = await inPage<{ first: string; state: string; version?: string }>(`async (o, base) => {
      let first = "pending";
      const older = o.releases.readReleaseManifest(base + "/release/slow-d.json");
      older.then(() => (first = "resolved"), (e) => (first = e.message));
      o.releases.loadManifest(base + "/release/slow-d.json");
      o.releases.loadManifest(base + "/release/slow-d.json", true);
      await new Promise((r) => setTimeout(r, 100));
      return { first, state: o.releases.manifestState(base + "/release/slow-d.json").state };
    }`, harness.base);
    expect(raced).toEqual({ first: "release manifest request was replaced", state: "loading" });
  }, 30_000);

  it("offer install commands for copying only on the product's own pages", async () => {
    const hint = { install_hint: "xattr -cr /Applications/Orvane.app", os_warning: "gatekeeper" };
    const items = [download("Mac", `${harness.base}/release/good-e.json`, hint), download("Plain", `${harness.base}/release/good-e.json`, { install_hint: "Open it twice" })];
    for (const maker of [true, false]) {
      const id = await start(items, maker);
      const card = (name: string) => page.locator(`[data-panel-id="${id}"] [data-renderer="download"]`).filter({ hasText: name });
      for (const name of ["Mac", "Plain"]) await card(name).getByRole("button", { name: en["orvane.download.install_show"] }).click();
      expect(await card("Mac").textContent()).toContain(en["orvane.download.warning.gatekeeper"]);
      expect(await card("Mac").locator("[data-copy-command]").count(), String(maker)).toBe(maker ? 1 : 0);
      expect(await card("Mac").locator("pre").count()).toBe(maker ? 1 : 0);
      expect(await card("Plain").locator("[data-copy-command]").count()).toBe(0);
      expect(await card("Plain").textContent()).toContain(en["orvane.download.warning.none"]);
    }
  });

  it("give each card its accent's variables, with an ink that reads on the page in either theme", async () => {
    const feature = (id: string, extra: Record<string, unknown> = {}) => ({ kivo_type: "kivo:feature", id, title: id, ext: { orvane: { section: "features", ...extra } } });
    // Past the style sheet's limit of accents, cards carry their variables themselves.
    const accents = Array.from({ length: 300 }, (_, i) => `#${(0x100000 + i * 0x3f1).toString(16).slice(-6)}`);
    const many = accents.map((accent, i) => feature(`m${i}`, { accent }));
    const id = await start([feature("navy", { accent: "#1e3a8a", icon: "globe" }), feature("plain", { icon: "rocket" }), ...many]);
    const cards = page.locator(`[data-panel-id="${id}"] [data-renderer="feature"]`);
    await expect.poll(() => cards.count()).toBe(302);
    const read = () => cards.evaluateAll((els) => {
      const bg = getComputedStyle(document.documentElement).getPropertyValue("--bg").trim();
      return { bg, cards: els.map((el) => {
        const style = getComputedStyle(el);
        const icon = el.querySelector(".orvane-product-icon") as HTMLElement;
        return { title: el.querySelector("strong")!.textContent!, icon: icon.dataset.icon!, iconText: icon.textContent,
          vars: ["accent", "ink", "soft", "soft-strong", "edge", "select"].map((v) => style.getPropertyValue(`--kivo-a-${v}`).trim()) };
      }) };
    });
    const check = (shown: Awaited<ReturnType<typeof read>>) => {
      for (const card of shown.cards) {
        const [accent, ink, soft, softStrong, edge, select] = card.vars;
        expect(contrast(parseColour(ink)!, parseColour(shown.bg)!), card.title).toBeGreaterThanOrEqual(4.5);
        expect([soft, softStrong, edge, select], card.title).toEqual([`${accent!.toLowerCase()}1f`, `${accent!.toLowerCase()}33`, `${ink}5c`, `${ink}40`]);
      }
      return Object.fromEntries(shown.cards.map((c) => [c.title, c]));
    };
    const light = check(await read());
    expect(light.navy!.vars.slice(0, 2)).toEqual(["#1e3a8a", "#1e3a8a"]);
    // No accent of its own: the configuration's, the service's colour.
    expect(light.plain!.vars[0]).toBe("#FF7A3D");
    expect(light.m299!.vars[0]).toBe(accents[299]);
    expect([light.navy!.icon, light.plain!.icon, light.navy!.iconText]).toEqual(["globe", "sparkles", ""]);
    // The drawings arrive with their own chunk; until then the boxes keep their size.
    const mask = (card: number) => cards.nth(card).locator(".orvane-product-icon").evaluate((el) => getComputedStyle(el).maskImage);
    await expect.poll(() => mask(0)).toContain("data:image/svg+xml");
    expect(await mask(0)).not.toBe(await mask(1));
    // The dark page: the navy ink is lightened until it reads, on every card at once.
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    await expect.poll(async () => (await read()).cards[0]!.vars[1]).not.toBe("#1e3a8a");
    const dark = check(await read());
    expect(dark.navy!.vars[0]).toBe("#1e3a8a");
    expect(dark.m0!.vars[1]).not.toBe(light.m0!.vars[1]);
    expect(problems).toEqual([]);
  });
});

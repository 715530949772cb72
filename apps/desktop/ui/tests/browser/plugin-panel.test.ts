// A paired music plugin's panel, the top bar's plugin pill and the Settings row actions over the
// fake backend; a generic plugin's action form with its confirmation. Every control becomes one
// plugin_action call whose answer is the new state; covers arrive as data URLs and load.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const fill = (text: string, params: Record<string, string | number>) =>
  Object.entries(params).reduce((s, [k, v]) => s.split(`{${k}}`).join(String(v)), text);

// A 1x1 PNG (real bytes: the cover must load in <img>).
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

const musicCore = `(o, png) => {
  const ep = (action, method, scope, extra) => Object.assign({ action, method, path: "/kivo/v1/" + action, scope, scopes: [scope], granted: true, confirm: false }, extra || {});
  const tracks = Array.from({ length: 25 }, (_, i) => ({ id: "t" + (i + 1), title: "Track " + (i + 1), creator: { name: "Band" }, duration_s: 200 }));
  window.__state = { kivo_type: "kivo:playback_state", id: "player", playing: false, position_s: 10, volume: 0.5,
    capabilities: { seek: true, volume: true, shuffle: true, repeat: true, previous: true },
    item: { id: "t1", title: "Track 1", creator: { name: "Band" }, duration_s: 200, thumbnail_url: png } };
  window.__queue = [];
  const row = { id: "tunely", name: "Tunely", type: "music", declaredType: "music", version: "1.4.0", status: "connected", paired: true,
    scopes: ["player:read", "player:control", "queue:write", "library:read"], offeredScopes: [], defaultScopes: [],
    actions: ["playback.state", "playback.control", "queue.list", "queue.add", "queue.play", "queue.remove", "library.list", "search.catalog"],
    endpoints: [ep("playback.control", "POST", "player:control"), ep("queue.list", "GET", "player:read"), ep("queue.add", "POST", "queue:write"),
      ep("queue.play", "POST", "player:control"), ep("queue.remove", "POST", "queue:write"), ep("library.list", "GET", "library:read"),
      ep("search.catalog", "GET", "library:read")],
    gaps: [], pairedAt: 1700000000000, canLaunch: true, options: {}, accent: "#1DB954" };
  window.__rows = [row];
  o.fake.handle("plugins_list", () => window.__rows);
  o.fake.handle("plugin_state", () => window.__state);
  o.fake.handle("plugin_set_option", (a) => { window.__rows[0] = Object.assign({}, window.__rows[0], { options: { [a.key]: a.value } }); return null; });
  o.fake.handle("plugin_audit", () => window.__audit);
  window.__audit = [
    { ts: Date.UTC(2026, 0, 1, 10, 0, 2), plugin: "tunely", tool: "plugin:tunely:playback.control", via: "ui", ok: false, error: "rate_limited" },
    { ts: Date.UTC(2026, 0, 1, 10, 0, 1), plugin: "tunely", tool: "plugin:tunely:playback.control", via: "ui", ok: true }];
  o.fake.handle("plugin_revoke", () => {
    window.__rows = [Object.assign({}, row, { status: "discovered", paired: false, scopes: [] })];
    window.__audit.unshift({ ts: Date.UTC(2026, 0, 1, 10, 0, 3), plugin: "tunely", tool: "plugin:tunely:revoke", via: "ui", ok: true });
    return null;
  });
  o.fake.handle("plugin_action", (a) => {
    const p = a.params || {};
    if (a.action === "playback.control") {
      const s = Object.assign({}, window.__state);
      if (p.action === "toggle") s.playing = !s.playing;
      if (p.action === "next") { const n = Number(s.item.id.slice(1)) + 1; s.item = Object.assign({}, s.item, { id: "t" + n, title: "Track " + n }); s.position_s = 0; }
      if (p.action === "seek") s.position_s = p.position_s;
      if (p.action === "volume") s.volume = p.value;
      window.__state = s;
      return s;
    }
    if (a.action === "library.list" || a.action === "search.catalog") {
      const from = Number(p.cursor || 0);
      const list = a.action === "search.catalog" ? tracks.filter((t) => t.title.includes(p.q)) : tracks;
      const answer = { items: list.slice(from, from + 10) };
      if (from + 10 < list.length) answer.cursor = String(from + 10);
      return answer;
    }
    if (a.action === "queue.list") return { items: window.__queue };
    if (a.action === "queue.add") { window.__queue.unshift(tracks.find((t) => t.id === p.item_id)); return { ok: true }; }
    if (a.action === "queue.play") {
      const t = tracks.find((x) => x.id === p.item_id);
      window.__state = Object.assign({}, window.__state, { item: Object.assign({}, window.__state.item, { id: t.id, title: t.title }), playing: true, position_s: 0 });
      return window.__state;
    }
    return null;
  });
}`;

const actionCalls = () => inPage<{ action: string; params: Record<string, unknown> }[]>(
  "(o) => o.fake.calls.filter((c) => c.cmd === 'plugin_action').map((c) => ({ action: c.args.action, params: c.args.params }))");

describe("a music plugin", () => {
  it("plays from its panel and the pill: each control one action, its answer the new state, the cover shown", async () => {
    ({ page } = await harness.open("/harness/"));
    await inPage(musicCore, PNG);
    await inPage("(o) => o.plugins.reloadPlugins()");
    await inPage("(o) => o.store.openPluginPanel('tunely', 'Tunely')");
    const panel = page.locator(".orvane-plugin-panel");
    const card = panel.locator(".orvane-music-card");
    await card.locator(".orvane-music-title", { hasText: "Track 1" }).waitFor();
    // The cover is the data URL from the core, and it loads.
    const cover = card.locator("img.orvane-music-art");
    expect(await cover.getAttribute("src")).toBe(PNG);
    await page.waitForFunction(() => (document.querySelector(".orvane-plugin-panel img.orvane-music-art") as HTMLImageElement | null)?.naturalWidth === 1);

    const before = (await actionCalls()).length;
    await card.locator('[data-control="next"]').click();
    await card.locator(".orvane-music-title", { hasText: "Track 2" }).waitFor();
    let calls = (await actionCalls()).slice(before);
    expect(calls.filter((c) => c.action === "playback.control")).toEqual([{ action: "playback.control", params: { action: "next" } }]);

    // Seek at the middle of the bar, then the volume.
    const bar = card.locator(".orvane-music-bar");
    const box = (await bar.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await card.locator(".orvane-music-volume").evaluate((el: HTMLInputElement) => {
      el.value = "30";
      el.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await page.waitForFunction(() => (window as any).__state.volume === 0.3);
    calls = (await actionCalls()).slice(before).filter((c) => c.action === "playback.control");
    expect(calls.map((c) => c.params.action)).toEqual(["next", "seek", "volume"]);
    expect(Math.abs(Number(calls[1]!.params.position_s) - 100)).toBeLessThan(3);
    expect(calls[2]!.params).toEqual({ action: "volume", value: 0.3 });

    // The pill follows the plugin and drives it.
    const pill = page.locator(".orvane-nowplaying.is-plugin");
    await pill.locator(".orvane-np-title", { hasText: "Track 2" }).waitFor();
    await pill.getByRole("button", { name: en["topbar.play_pause"] }).click();
    await page.waitForFunction(() => (window as any).__state.playing === true);
    await pill.getByRole("button", { name: en["plugins.pill.show"] }).click();
    const popover = page.getByRole("dialog", { name: fill(en["plugins.pill.title"], { app: "Tunely" }) });
    await popover.getByText(fill(en["plugins.pill.playing_in"], { app: "Tunely" })).waitFor();
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });

    // Library: a page, then the next one; a track queued next.
    await panel.getByRole("tab", { name: en["plugins.panel.tab.library"] }).click();
    const rows = panel.locator('[data-action="library.list"] .orvane-plugin-track');
    await rows.nth(9).waitFor();
    await panel.getByRole("button", { name: en["plugins.panel.load_more"] }).click();
    await rows.nth(19).waitFor();
    expect(await rows.count()).toBe(20);
    await rows.nth(12).getByRole("button", { name: en["plugins.panel.play_next"] }).click();
    await page.waitForFunction(() => (window as any).__queue.length === 1);
    expect((await actionCalls()).pop()).toEqual({ action: "queue.add", params: { item_id: "t13", next: true } });
    // Play with a track already queued: that track, asked for by id, not queue-next and skip.
    const sent = (await actionCalls()).length;
    await rows.nth(14).getByRole("button", { name: en["plugins.panel.play"], exact: true }).click();
    await page.waitForFunction(() => (window as any).__state.item.id === "t15");
    expect((await actionCalls()).slice(sent)).toEqual([{ action: "queue.play", params: { item_id: "t15" } }]);

    // Search asks for two characters first.
    await panel.getByRole("tab", { name: en["plugins.panel.tab.search"] }).click();
    const search = panel.getByRole("searchbox");
    await search.fill("1");
    await panel.getByText(fill(en["plugins.panel.search_min"], { n: 2 })).waitFor();
    await search.fill("k 1");
    await panel.locator('[data-action="search.catalog"] .orvane-plugin-track').first().waitFor();
  });

  it("Settings row: the pause-video option, Activity newest first, Disconnect after a confirmation", async () => {
    ({ page } = await harness.open("/harness/"));
    await inPage(musicCore, PNG);
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const settings = page.locator(".orvane-settings");
    await settings.getByRole("tab", { name: en["settings.tab.plugins"] }).click();
    const row = settings.locator('[data-plugin-id="tunely"]');
    await row.waitFor();
    await row.getByLabel(fill(en["plugins.row.pause_video"], { app: "Tunely" })).check();
    await page.waitForFunction(() => (window as any).__orvane.fake.calls.some((c: any) => c.cmd === "plugin_set_option"));
    expect(await inPage("(o) => o.fake.calls.find((c) => c.cmd === 'plugin_set_option').args"))
      .toEqual({ pluginId: "tunely", key: "pauseOrvaneVideo", value: true });

    await row.getByRole("button", { name: en["plugins.row.activity"] }).click();
    const audit = row.locator(".orvane-plugin-audit li");
    await audit.nth(1).waitFor();
    expect(await audit.nth(0).textContent()).toContain(`${en["plugins.activity.failed"]} rate_limited`);
    expect(await inPage("(o) => o.fake.calls.find((c) => c.cmd === 'plugin_audit').args")).toEqual({ pluginId: "tunely", limit: 20 });

    await row.getByRole("button", { name: en["plugins.row.disconnect"] }).click();
    await row.getByText(fill(en["plugins.row.disconnect_confirm"], { app: "Tunely" })).waitFor();
    await row.locator('[data-confirm="disconnect"]').click();
    await row.locator('.orvane-plugin-status', { hasText: en["plugins.status.discovered"] }).waitFor();
    expect(await inPage("(o) => o.fake.calls.filter((c) => c.cmd === 'plugin_revoke').length")).toBe(1);
    // The open Activity list gains the Disconnect.
    await audit.nth(2).waitFor();
    expect(await audit.nth(0).textContent()).toContain("plugin:tunely:revoke");
  });
});

describe("a generic plugin", () => {
  it("asks before a confirm action and shows the answer as cards", async () => {
    ({ page } = await harness.open("/harness/"));
    await inPage(`(o) => {
      o.fake.handle("plugins_list", [{ id: "jotter", name: "Jotter", type: "generic", status: "connected", paired: true, scopes: ["things:write"],
        actions: ["things.create"], endpoints: [{ action: "things.create", method: "POST", path: "/kivo/v1/things", scope: "things:write",
          scopes: ["things:write"], granted: true, confirm: true, description: "Make a thing", bodyParams: { title: "string", level: "low|high", count: "number?" } }],
        gaps: [], pairedAt: 1, canLaunch: false, options: {} }]);
      o.fake.handle("plugin_state", null);
      o.fake.handle("plugin_action", (a) => ({ items: [{ kivo_type: "kivo:note", label: "Made " + a.params.title }] }));
    }`);
    await inPage("(o) => o.plugins.reloadPlugins()");
    await inPage("(o) => o.store.openPluginPanel('jotter', 'Jotter')");
    const form = page.locator('.orvane-plugin-form[data-action="things.create"]');
    await form.getByRole("button", { name: en["plugins.generic.run"] }).click();
    await form.getByText(fill(en["plugins.generic.missing"], { fields: "title" })).waitFor();
    await form.locator("label", { hasText: "title" }).locator("input").fill("Milk");
    await form.locator("select").selectOption("high");
    await form.locator("label", { hasText: "count" }).locator("input").fill("two");
    await form.getByRole("button", { name: en["plugins.generic.run"] }).click();
    await form.getByText(fill(en["plugins.generic.invalid"], { fields: "count" })).waitFor();
    await form.locator("label", { hasText: "count" }).locator("input").fill("2");
    await form.getByRole("button", { name: en["plugins.generic.run"] }).click();
    await form.getByText(fill(en["plugins.generic.confirm"], { action: "things.create", app: "Jotter" })).waitFor();
    expect(JSON.parse((await form.locator("pre").textContent())!)).toEqual({ title: "Milk", level: "high", count: 2 });
    expect(await inPage("(o) => o.fake.calls.filter((c) => c.cmd === 'plugin_action').length")).toBe(0);
    await form.getByRole("button", { name: en["plugins.generic.confirm_yes"] }).click();
    await form.getByText("Made Milk", { exact: true }).waitFor();
  });
});

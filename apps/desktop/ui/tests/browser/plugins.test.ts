// Settings → Plugins over the fake backend: the plugin list and its live status, plugin texts that
// stay text, and the pairing dialog from the ticked scopes to a connected plugin through a wrong code.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

const fill = (text: string, params: Record<string, string | number>) =>
  Object.entries(params).reduce((s, [k, v]) => s.split(`{${k}}`).join(String(v)), text);

// Text that would run if it ever became markup.
const HOSTILE_NAME = `<img src=x onerror="__ran.push('name')">`;
const HOSTILE_MESSAGE = `<script>__ran.push('message')</script><b onmouseover="__ran.push('b')">bold</b>`;

// A core with three plugins that pairs Tunely with the code 424242 and lets two wrong codes through.
const fakeCore = `(o, hostile) => {
  window.__ran = [];
  const row = (over) => Object.assign({ id: "tunely", name: "Tunely", type: "music", declaredType: "music", version: "1.4.0",
    status: "discovered", paired: false, scopes: [], offeredScopes: ["player:read", "player:control", "queue:write", "library:read", "library:write"],
    defaultScopes: ["player:read", "player:control", "queue:write", "library:read"], actions: [], endpoints: [], gaps: [],
    pairedAt: null, canLaunch: false, options: {} }, over);
  window.__rows = [
    row({}),
    row({ id: "jotter", name: "Jotter", type: "notes", declaredType: "notes", version: "0.9", status: "connected", paired: true,
      scopes: ["notes:read", "garden:read"], offeredScopes: ["notes:read", "notes:write"], defaultScopes: ["notes:read"],
      gaps: [{ kind: "missing_required", action: "notes.get", required: true, message: "no notes.get" },
        { kind: "missing_optional", action: "notes.zap", required: false, message: "no notes.zap" }] }),
    row({ id: "evil", name: hostile.name, type: "generic", declaredType: "weird", version: "<i>1</i>", message: hostile.message,
      offeredScopes: [], defaultScopes: [], accent: "#ff0000" }),
  ];
  o.fake.handle("plugins_list", () => window.__rows);
  o.fake.handle("plugin_state", null);
  o.fake.handle("plugin_pair_begin", (a) => {
    window.__begun = a;
    setTimeout(() => o.fake.emit("plugin:presence", { pluginId: a.pluginId, type: "music", status: "pairing" }), 0);
    return { pairingId: "pair-1", expiresIn: 90 };
  });
  let attempts = 3;
  o.fake.handle("plugin_pair_complete", (a) => {
    window.__completed = a;
    if (a.code !== "424242") {
      attempts -= 1;
      throw JSON.stringify({ attempts_left: attempts, error: "code_invalid", message: "the code is wrong" });
    }
    const paired = Object.assign({}, window.__rows[0], { status: "discovered", paired: true, scopes: ["player:read", "library:read"], pairedAt: 1700000000000 });
    window.__rows[0] = paired;
    setTimeout(() => {
      window.__rows[0] = Object.assign({}, paired, { status: "connected" });
      o.fake.emit("plugin:presence", { pluginId: a.pluginId, type: "music", status: "connected" });
    }, 50);
    return paired;
  });
}`;

async function openPluginsTab(): Promise<Locator> {
  ({ page } = await harness.open("/harness/"));
  await inPage(fakeCore, { name: HOSTILE_NAME, message: HOSTILE_MESSAGE });
  await page.getByRole("button", { name: en["topbar.settings"] }).click();
  const dialog = page.locator(".orvane-settings");
  await dialog.getByRole("tab", { name: en["settings.tab.plugins"] }).click();
  await dialog.getByRole("heading", { name: fill(en["plugins.settings.title"], { count: 3 }) }).waitFor();
  return dialog;
}

const row = (settings: Locator, id: string) => settings.locator(`[data-plugin-id="${id}"]`);

describe("Settings → Plugins", () => {
  it("lists the plugins, follows their status live and shows plugin texts as text", async () => {
    const settings = await openPluginsTab();
    const tunely = row(settings, "tunely");
    expect(await tunely.locator(".orvane-plugin-name").textContent()).toBe("Tunely");
    expect(await tunely.textContent()).toContain(en["plugins.type.music"]);
    expect(await tunely.textContent()).toContain("v1.4.0");
    expect(await tunely.locator(".orvane-plugin-status").textContent()).toBe(en["plugins.status.discovered"]);
    expect(await tunely.getByRole("button", { name: en["plugins.row.pair"] }).count()).toBe(1);
    expect(await tunely.locator(".orvane-plugin-scopes").textContent()).toBe(`${en["plugins.row.offered"]}: ${[
      "player_read", "player_control", "queue_write", "library_read", "library_write"].map((k) => en[`plugins.scope.${k}` as keyof typeof en]).join(" · ")}`);

    // A paired plugin lists what it may do, and what its type asks for that it lacks.
    const jotter = row(settings, "jotter");
    expect(await jotter.locator(".orvane-plugin-scopes").textContent())
      .toBe(`${en["plugins.row.permissions"]}: ${en["plugins.scope.notes_read"]} · garden:read`);
    // Known actions by their label in each language; an action without one by its id.
    for (const [lang, texts] of [["es", es], ["en", en]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      await expect.poll(() => jotter.locator(".orvane-plugin-unsupported").textContent())
        .toBe(fill(texts["plugins.row.unsupported"], { app: "Jotter", actions: `${texts["plugins.action_name.notes_get"]}, notes.zap` }));
    }
    // A connected, paired plugin: its panel, Disconnect and its activity, nothing to pair.
    expect(await jotter.getByRole("button").allTextContents())
      .toEqual([en["plugins.row.open_panel"], en["plugins.row.disconnect"], en["plugins.row.activity"]]);

    // Live: the core's events move the rows without a reload.
    const lists = () => inPage<number>("(o) => o.fake.calls.filter((c) => c.cmd === 'plugins_list').length");
    const listed = await lists();
    await inPage(`(o) => {
      o.fake.emit("plugin:presence", { pluginId: "tunely", type: "music", status: "connected" });
      o.fake.emit("plugin:presence", { pluginId: "jotter", type: "notes", status: "unauthorized" });
      o.fake.emit("plugin:state", { pluginId: "tunely", type: "music", state: { kivo_type: "kivo:playback_state", playing: true } });
    }`);
    await tunely.locator(".orvane-plugin-status", { hasText: en["plugins.status.connected"] }).waitFor();
    expect(await tunely.locator(".orvane-plugin-status").getAttribute("data-tone")).toBe("ok");
    await jotter.getByRole("button", { name: en["plugins.row.reconnect"] }).waitFor();
    expect(await jotter.locator(".orvane-plugin-status").textContent()).toBe(en["plugins.status.unauthorized"]);
    expect(await inPage<unknown>("(o) => o.plugins.pluginStateOf('tunely')")).toEqual({ kivo_type: "kivo:playback_state", playing: true });
    expect(await lists()).toBe(listed);

    // The hostile plugin's name, version and message are shown exactly as written, and nothing ran.
    const evil = row(settings, "evil");
    expect(await evil.locator(".orvane-plugin-name").textContent()).toBe(HOSTILE_NAME);
    expect(await evil.locator(".orvane-plugin-version").textContent()).toBe("v<i>1</i>");
    expect(await evil.locator(".orvane-plugin-message").textContent()).toBe(HOSTILE_MESSAGE);
    expect(await evil.locator("img, script, b, i").count()).toBe(0);
    await evil.locator(".orvane-plugin-message").hover();
    await evil.getByRole("button", { name: en["plugins.row.pair"] }).click();
    const pair = page.getByRole("dialog", { name: fill(en["plugins.pair.title"], { app: HOSTILE_NAME }) });
    await pair.waitFor();
    expect(await pair.locator("img, script").count()).toBe(0);
    // Escape closes the pairing dialog and leaves the settings open.
    await page.keyboard.press("Escape");
    await pair.waitFor({ state: "detached" });
    expect(await settings.isVisible()).toBe(true);
    expect(await inPage<string[]>("() => window.__ran")).toEqual([]);

    // A plugin the list did not have yet brings the list again.
    await inPage(`(o) => {
      window.__rows.push(Object.assign({}, window.__rows[1], { id: "chat", name: "Chatter", type: "messaging", status: "discovered", paired: false, scopes: [] }));
      o.fake.emit("plugin:presence", { pluginId: "chat", type: "messaging", status: "discovered" });
    }`);
    await row(settings, "chat").waitFor();
    expect(await lists()).toBe(listed + 1);
  });

  it("names the tab as its card does, in both languages", async () => {
    const settings = await openPluginsTab();
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      const tab = await settings.getByRole("tab", { selected: true }).textContent();
      expect(tab, lang).toBe(texts["settings.tab.plugins"]);
      const title = await settings.getByRole("heading", { name: fill(texts["plugins.settings.title"], { count: 3 }) }).textContent();
      expect(title!.toLowerCase(), lang).toContain(tab!.toLowerCase());
    }
  });

  it("pairs: ticked scopes, the code, a wrong code, then connected", async () => {
    const settings = await openPluginsTab();
    await row(settings, "tunely").getByRole("button", { name: en["plugins.row.pair"] }).click();
    await page.getByRole("dialog", { name: fill(en["plugins.pair.title"], { app: "Tunely" }) }).waitFor();
    // Its name follows the language, so the steps below find it by its class.
    const pair = page.locator(".orvane-pair-dialog");
    await pair.getByText(fill(en["plugins.pair.question"], { app: "Tunely" })).waitFor();

    // The type's defaults start ticked; the optional write scope is marked and starts unticked.
    const ticked = () => pair.locator("input[type=checkbox]").evaluateAll((els) => els.filter((e) => (e as HTMLInputElement).checked).map((e) => e.getAttribute("data-scope")));
    expect(await ticked()).toEqual(["player:read", "player:control", "queue:write", "library:read"]);
    expect(await pair.locator("li", { has: page.locator('input[data-scope="library:write"]') }).textContent()).toContain(en["plugins.scope.sensitive"]);
    await pair.getByText(en["plugins.scope.player_control"]).click();
    await pair.getByText(en["plugins.scope.queue_write"]).click();

    await pair.getByRole("button", { name: fill(en["plugins.pair.request"], { app: "Tunely" }) }).click();
    const field = pair.getByRole("textbox", { name: en["plugins.pair.code_label"] });
    await field.waitFor();
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await inPage<unknown>("() => window.__begun")).toEqual({ pluginId: "tunely", scopes: ["player:read", "library:read"] });
    // The plugin's lifetime counts down from 90 s (a busy machine may have let a few pass).
    const expires = pair.getByText(/^Expires in \d+ s$/);
    const left = Number((await expires.textContent())!.match(/\d+/)![0]);
    expect(left).toBeGreaterThan(60);
    expect(left).toBeLessThanOrEqual(90);
    await row(settings, "tunely").locator(".orvane-plugin-status", { hasText: en["plugins.status.pairing"] }).waitFor();

    // A wrong code: the field empties and says how many tries are left, in the UI's language too.
    const connect = pair.getByRole("button", { name: en["plugins.pair.connect"] });
    await field.pressSequentially("12345");
    expect(await connect.isDisabled()).toBe(true);
    await field.pressSequentially("6");
    await field.press("Enter");
    await pair.getByText(fill(en["plugins.pair.wrong_code"], { n: 2 })).waitFor();
    expect(await field.inputValue()).toBe("");
    await inPage("(o) => o.setLanguage('es')");
    await pair.getByText(fill(es["plugins.pair.wrong_code"], { n: 2 })).waitFor();
    await inPage("(o) => o.setLanguage('en')");

    // The right one, pasted with its separators.
    await field.fill("42-42 42");
    await expect.poll(() => field.inputValue()).toBe("424242");
    await connect.click();
    await pair.getByText(fill(en["plugins.pair.done"], { app: "Tunely" })).waitFor();
    expect(await inPage<unknown>("() => window.__completed")).toEqual({ pluginId: "tunely", pairingId: "pair-1", code: "424242", scopes: ["player:read", "library:read"] });
    await pair.getByRole("button", { name: en["common.close"] }).click();
    await pair.waitFor({ state: "detached" });

    const tunely = row(settings, "tunely");
    await tunely.locator(".orvane-plugin-status", { hasText: en["plugins.status.connected"] }).waitFor();
    expect(await tunely.locator(".orvane-plugin-scopes").textContent())
      .toBe(`${en["plugins.row.permissions"]}: ${en["plugins.scope.player_read"]} · ${en["plugins.scope.library_read"]}`);
    expect(await tunely.getByRole("button").allTextContents())
      .toEqual([en["plugins.row.open_panel"], en["plugins.row.disconnect"], en["plugins.row.activity"]]);
  });
});

// The Developer tab and the developer-mode store over the fake backend: developer mode and a tool
// group switched on, the connected agents and the shared tabs followed from the core's events, the
// projects card's empty state in a build without the projects commands, and a project expanded to
// its environments and credentials with a keychain and a local secret set and removed.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { launch } from "./chromium";
import { openHarness } from "./harness";

const base = inject("baseUrl");
let browser: Browser;
let context: BrowserContext;
let page: Page;
let problems: string[];

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser.close();
});
afterEach(async () => {
  await context.close();
});

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

// A core that keeps its settings and answers with its status, as the real one does.
const fakeCore = `(o) => {
  window.__clients = [];
  window.__shared = ["t1"];
  let settings = { enabled: false, scope: "shared", groups: { read: true, navigate: true, interact: true, network: true,
    console: true, screenshot: true, evaluate: false, passwordFields: false, script: false, tests: true },
    slowApiMs: 1500, compactTools: false, testRunsKeep: 50 };
  const status = () => ({ settings, listening: settings.enabled, platformSupported: true,
    auditLogPath: "/home/me/.local/share/orvane/devmcp-audit.log",
    connectCommand: "claude mcp add --scope user orvane -- \\"/opt/orvane/orvane-mcp\\"", clients: window.__clients, sharedTabs: window.__shared });
  o.fake.handle("devmcp_status", () => status());
  o.fake.handle("devmcp_set_settings", (a) => { settings = a.settings; window.__saved = (window.__saved || []).concat([a.settings]); return status(); });
  o.fake.handle("devmcp_client_targets", [
    { id: "claudeCode", name: "Claude Code", installed: true, upToDate: true, detected: true, pathDocumented: true, configPath: "/home/me/.claude.json" },
    { id: "cursor", name: "Cursor", installed: false, upToDate: false, detected: true, pathDocumented: false },
  ]);
  o.fake.handle("browser_profiles_list", []);
  o.fake.handle("devmcp_set_tab_shared", (a) => { if (a.shared) window.__shared.push(a.tabId); return null; });
}`;

async function openHarnessOnly() {
  ({ context, page, problems } = await openHarness(browser, base, undefined, "/harness/"));
  await inPage(fakeCore);
}

async function openDeveloperTab() {
  await openHarnessOnly();
  return openDeveloperTabNow();
}

async function openDeveloperTabNow() {
  await page.getByRole("button", { name: en["topbar.settings"] }).click();
  const dialog = page.getByRole("dialog", { name: en["settings.title"] });
  await dialog.getByRole("tab", { name: en["settings.tab.developer"] }).click();
  await dialog.getByRole("heading", { name: en["devmcp.title"] }).waitFor();
  return dialog;
}

describe("the Developer tab", () => {
  it("turns developer mode and a tool group on, and follows agents and shared tabs", async () => {
    const dialog = await openDeveloperTab();
    await dialog.getByText(en["devmcp.connection.off"], { exact: true }).waitFor();
    // Every setting waits for the mode.
    const evaluate = dialog.getByRole("switch", { name: en["devmcp.group.evaluate"] });
    expect(await evaluate.isDisabled()).toBe(true);
    await dialog.getByRole("switch", { name: en["devmcp.enable"] }).click();
    await dialog.getByText(en["devmcp.connection.listening"], { exact: true }).waitFor();
    await evaluate.click();
    await expect.poll(() => evaluate.getAttribute("aria-checked")).toBe("true");
    const saved = await inPage<{ enabled: boolean; groups: Record<string, boolean> }[]>("() => window.__saved");
    expect(saved.map((s) => [s.enabled, s.groups.evaluate])).toEqual([[true, false], [true, true]]);

    // Test runs wait for Scripts (code mode), and say so in either language until it is on.
    const tests = dialog.getByRole("switch", { name: en["devmcp.tests"] });
    expect(await tests.isDisabled()).toBe(true);
    expect(await dialog.locator('[data-note="tests"]').textContent()).toBe(` ${en["devmcp.tests.note"]}`);
    expect(await tests.getAttribute("title")).toBe(en["devmcp.tests.note"]);
    await page.evaluate(() => (window as any).__orvane.setLanguage("es"));
    await expect.poll(() => page.locator('[data-note="tests"]').textContent()).toBe(` ${es["devmcp.tests.note"]}`);
    await page.evaluate(() => (window as any).__orvane.setLanguage("en"));
    await dialog.getByRole("switch", { name: en["devmcp.scripts"] }).click();
    await expect.poll(() => tests.isDisabled()).toBe(false);
    expect(await dialog.locator('[data-note="tests"]').count()).toBe(0);
    expect(await inPage<number>("() => window.__saved.length")).toBe(3);

    // An out-of-range count is refused on the spot and never saved.
    const keep = dialog.getByRole("textbox", { name: en["devmcp.test_runs_keep"] });
    await keep.fill("0");
    await keep.press("Enter");
    await dialog.getByText(en["devmcp.range"].replace("{min}", "1").replace("{max}", "1000")).waitFor();
    expect(await inPage<number>("() => window.__saved.length")).toBe(3);

    // The coding tools, the connect command and the audit log path.
    expect(await dialog.locator('[data-target="claudeCode"]').textContent()).toContain(en["devmcp.clients.connected"]);
    expect(await dialog.locator('[data-target="cursor"]').textContent()).toContain(en["devmcp.clients.unverified"]);
    await dialog.getByText('claude mcp add --scope user orvane -- "/opt/orvane/orvane-mcp"').waitFor();

    // A coding agent connects and works on a shared tab.
    await dialog.getByText(en["devmcp.connection.none"]).waitFor();
    await inPage(`(o) => {
      window.__clients.push({ sessionId: 3, name: "claude-code", version: "2.1.0", connectedAt: Date.now() });
      o.fake.emit("devmcp:client", { sessionId: 3, state: "connected", clientName: "claude-code", clientVersion: "2.1.0", ts: Date.now() });
      window.__shared.push("t2");
      o.fake.emit("devmcp:tab-shared", { tabId: "t2", shared: true });
    }`);
    await dialog.locator(".orvane-devmode-list li", { hasText: "Claude Code" }).filter({ hasText: "2.1.0" }).waitFor();
    expect(await dialog.getByRole("button", { name: en["devmcp.connection.disconnect_all"] }).isEnabled()).toBe(true);
    // The top bar says an agent is connected, and who.
    expect(await page.locator(".orvane-ai-pill").getAttribute("title")).toBe(en["devmcp.pill.tip"].replace("{client}", "Claude Code"));
    // Its dot pulses a few times and then stays: an endless animation repaints the idle window every frame.
    const endless = () => page.evaluate(() => document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => ((a.effect as KeyframeEffect).target as Element | null)?.className ?? "?"));
    expect(await endless()).toEqual([]);
    expect(await inPage<boolean>("(o) => o.devmode.isShared('t2') && o.devmode.isVisibleToAgents('t2')")).toBe(true);

    // Without the projects commands the card shows its empty state, not an error.
    await dialog.getByText(en["projects.empty"]).waitFor();

    // A browser panel's header shares its tab and shows what an agent last did in it.
    await dialog.getByRole("button", { name: en["settings.close"] }).click();
    await inPage("(o) => o.store.spawnBrowserPanel('http://127.0.0.1:9/shop', 'p1')");
    const panel = page.locator('[data-panel-id="p1"]');
    await panel.getByRole("button", { name: en["devmcp.share.off"] }).click();
    await panel.getByRole("button", { name: en["devmcp.share.on"] }).waitFor();
    expect(await inPage<unknown[]>("(o) => o.fake.calls.filter((c) => c.cmd === 'devmcp_set_tab_shared').map((c) => c.args)"))
      .toEqual([{ tabId: "p1", shared: true }]);
    await inPage(`(o) => o.fake.emit("devmcp:activity", { sessionId: 3, tool: "snapshot", tabId: "p1", ok: true, ts: Date.now() })`);
    await panel.getByText("Claude Code: snapshot").waitFor();
    expect(problems.filter((p) => !p.includes("browser_tab_open"))).toEqual([]);
  });

  it("offers Connect only with developer mode on, and says why in either language", async () => {
    const dialog = await openDeveloperTab();
    // By where they are: the dialog's own name changes with the language.
    const connect = page.locator('[data-target="cursor"] button');
    const disconnect = page.locator('[data-target="claudeCode"] button');
    await connect.waitFor();
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      await expect.poll(() => connect.getAttribute("title")).toBe(texts["devmcp.clients.mode_off"]);
      expect(await connect.isDisabled(), lang).toBe(true);
      expect(await disconnect.isDisabled(), lang).toBe(false);
    }
    await inPage(`(o) => o.setLanguage("en")`);
    await dialog.getByRole("switch", { name: en["devmcp.enable"] }).click();
    await expect.poll(() => connect.isDisabled()).toBe(false);
    expect(await connect.getAttribute("title")).toBeNull();
  });

  it("adds the folder that the replaceable folder picker answers, without the shell's dialog", async () => {
    await openHarnessOnly();
    await inPage(`(o) => {
      window.__roots = [];
      o.fake.handle("orvane_projects_list", () => window.__roots.map((root) => ({ root, name: "picked", origin: "user",
        hasConfig: false, envs: [], credentials: [], collections: [], secretsLocal: { exists: false, ignored: false }, warnings: [] })));
      o.fake.handle("orvane_projects_add", (a) => { window.__roots.push(a.root); return null; });
      o.fake.handle("dialog:open", () => "/from/the/shell/dialog");
      o.pickers.setFolderPicker(async (title) => { window.__asked = title; return "/home/me/src/picked"; });
    }`);
    const dialog = await openDeveloperTabNow();
    await dialog.getByRole("button", { name: en["projects.choose"] }).click();
    await dialog.locator(".orvane-devmode-list li", { hasText: "/home/me/src/picked" }).waitFor();
    expect(await inPage<string>("() => window.__asked")).toBe(en["projects.picker_title"]);
    const calls = await inPage<{ cmd: string; args: Record<string, unknown> }[]>("(o) => o.fake.calls");
    expect(calls.filter((c) => c.cmd === "orvane_projects_add").map((c) => c.args.root)).toEqual(["/home/me/src/picked"]);
    expect(calls.some((c) => c.cmd === "dialog:open")).toBe(false);

    // A picker that is dismissed adds nothing; one that fails says so on the card.
    await inPage(`(o) => o.pickers.setFolderPicker(async () => null)`);
    await dialog.getByRole("button", { name: en["projects.choose"] }).click();
    await inPage(`(o) => o.pickers.setFolderPicker(async () => { throw new Error("no portal"); })`);
    await dialog.getByRole("button", { name: en["projects.choose"] }).click();
    await dialog.getByText(en["projects.picker_failed"].replace("{error}", "no portal")).waitFor();
    expect(await inPage<number>("(o) => o.fake.calls.filter((c) => c.cmd === 'orvane_projects_add').length")).toBe(1);
    await inPage(`(o) => o.pickers.setFolderPicker()`);
  });

  it("expands a project and sets and removes a keychain and a local secret", async () => {
    await openHarnessOnly();
    await inPage(projectsCore);
    const dialog = await openDeveloperTabNow();
    const row = dialog.locator(".orvane-devmode-list li", { hasText: "/home/me/src/app" });
    await row.getByRole("button", { name: en["projects.expand"] }).click();
    const details = row.locator(".orvane-devmode-project-details");
    await details.getByText("http://127.0.0.1:4555/").waitFor();
    expect(await details.locator(".orvane-devmode-envs li", { hasText: "local" }).textContent()).toContain(en["projects.default"]);
    const demo = details.locator('[data-credential="demo"]');
    expect(await demo.textContent()).toContain(en["projects.missing_secrets"]);
    expect(await demo.textContent()).toContain(en["projects.user"].replace("{user}", "demo@shop.test"));
    const password = demo.locator('[data-field="password"]');
    expect(await password.textContent()).toContain(en["projects.source.keychain"]);
    expect(await password.textContent()).toContain(en["projects.field_missing"]);
    // An environment variable has no editor, only where to set it.
    await demo.locator('[data-field="token"]').getByText(
      en["projects.env_source"].replace("{name}", "ORVANE_TEST_DEMO_TOKEN")).waitFor();
    expect(await demo.locator('[data-field="token"] form').count()).toBe(0);

    // A keychain secret: saved, shown as configured, then removed.
    const pwTitle = en["projects.secret_title"].replace("{credential}", "demo").replace("{field}", "password");
    const pwInput = password.locator("input");
    expect(await pwInput.getAttribute("aria-label")).toBe(pwTitle);
    expect(await pwInput.getAttribute("placeholder")).toBe(en["projects.secret_placeholder_new"]);
    await pwInput.fill("hunter2!");
    await password.getByRole("button", { name: en["projects.secret_save.keychain"] }).click();
    await password.getByText(en["projects.secret_saved.keychain"]).waitFor();
    await password.getByText(en["projects.field_set"], { exact: true }).waitFor();
    await password.getByRole("button", { name: en["projects.secret_remove"] }).click();
    await password.getByText(en["projects.secret_cleared.keychain"]).waitFor();

    // A local secret, while git ignores the file.
    const otp = demo.locator('[data-field="otpSecret"]');
    const otpTitle = en["projects.secret_title"].replace("{credential}", "demo").replace("{field}", "otpSecret");
    expect(await otp.locator("input").getAttribute("aria-label")).toBe(otpTitle);
    await otp.locator("input").fill("JBSWY3DPEHPK3PXP");
    await otp.getByRole("button", { name: en["projects.secret_save.local"] }).click();
    await otp.getByText(en["projects.secret_saved.local"]).waitFor();
    expect(await inPage<unknown[]>(
      "(o) => o.fake.calls.filter((c) => c.cmd.startsWith('orvane_secret')).map((c) => [c.cmd, c.args.field, c.args.value ?? null])"))
      .toEqual([["orvane_secret_set", "password", "hunter2!"], ["orvane_secret_clear", "password", null],
        ["orvane_secret_set", "otpSecret", "JBSWY3DPEHPK3PXP"]]);
    // The typed value never stays on the page.
    expect(await page.content()).not.toContain("hunter2!");
    expect(problems).toEqual([]);
  });
});

// A core with one project whose configuration keeps its secrets' state as the real one does.
const projectsCore = `(o) => {
  const state = { password: false, otpSecret: false };
  const view = () => ({ projectRoot: "/home/me/src/app", project: "Shop", hasConfig: true,
    envs: [{ name: "local", baseUrl: "http://127.0.0.1:4555/", origin: "http://127.0.0.1:4555", protected: false },
           { name: "prod", baseUrl: "https://shop.example/", origin: "https://shop.example", protected: true }],
    defaultEnv: "local",
    credentials: [{ name: "demo", username: "demo@shop.test", ready: state.password && state.otpSecret, fields: [
      { field: "password", source: "keychain", reference: "demo-pw", set: state.password, ...(state.password ? { origins: ["http://127.0.0.1:4555"] } : {}) },
      { field: "otpSecret", source: "local", reference: "demo-otp", set: state.otpSecret },
      { field: "token", source: "env", reference: "ORVANE_TEST_DEMO_TOKEN", set: false }] }],
    collections: [], secretsLocal: { exists: true, ignored: true }, warnings: [] });
  o.fake.handle("orvane_projects_list", () => [{ root: "/home/me/src/app", name: "Shop", origin: "user", hasConfig: true,
    envs: [], credentials: [], collections: [], secretsLocal: { exists: true, ignored: true }, warnings: [] }]);
  o.fake.handle("orvane_config_get", () => view());
  o.fake.handle("orvane_secret_set", (a) => { state[a.field] = true; return null; });
  o.fake.handle("orvane_secret_clear", (a) => { state[a.field] = false; return null; });
}`;


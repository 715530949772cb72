// The Tests panel over the fake backend: the list grouped by ticket and project, a test's detail,
// ▶ Play with the run's tab brought forward, the steps ticking from the core's progress events,
// pause, next step and stop, the report buttons, the history; an agent's `tests:open` with and
// without a run; record texts shown as text; and the sidebar row.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { testsEn, testsEs } from "../../src/i18n/tests";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const fill = (text: string, params: Record<string, string | number>) =>
  Object.entries(params).reduce((s, [k, v]) => s.split(`{${k}}`).join(String(v)), text);
const calls = (cmd: string) =>
  inPage<Record<string, unknown>[]>(`(o, cmd) => o.fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)`, cmd);
const emit = (event: string, payload: unknown) => inPage(`(o, a) => o.fake.emit(a.event, a.payload)`, { event, payload });

const RUN = "play-0123456789ab";
const TAB = "browser-run-1";

// A core with three saved tests in one project (one of them tied to a ticket) and one temporary test.
const fakeCore = `(o) => {
  const login = { id: "login", slug: "login", name: "Log in and see the cart", ticket: "acme/shop#12", temporary: false,
    projectRoot: "/work/shop", credentials: ["admin"], record: "steps", author: "agent", readOnly: false,
    createdAt: 1766000000000, updatedAt: 1766000000000, path: "/work/shop/.orvane/tests/login.orvane.js",
    lastRun: { runId: "play-000000000001", status: "failed", at: 1766100000000, durationMs: 4200 } };
  const search = { id: "search", slug: "search", name: "<img src=x onerror=window.__owned=1>Search", temporary: false,
    projectRoot: "/work/shop/", credentials: [], record: "off", author: "human", readOnly: true,
    createdAt: 1765000000000, updatedAt: 1765000000000, path: "/work/shop/.orvane/tests/search.orvane.js" };
  const scratch = { id: "scratch", slug: "scratch", name: "Scratch", temporary: true, expiresAt: Date.now() + 5.5 * 3600000,
    credentials: [], record: "off", author: "agent", readOnly: false, createdAt: 1764000000000, updatedAt: 1764000000000, path: "/d/tests/scratch.orvane.js" };
  const tests = { login, search, scratch };
  window.__baseList = Object.values(tests);
  o.fake.handle("tests_list", () => Object.values(tests));
  o.fake.handle("tests_get", (a) => ({ test: tests[a.id], steps: ["open the shop", "log in", "open the cart"],
    runs: [{ id: "20261218-100000-login", name: login.name, status: "failed", startedAt: 1766100000000, durationMs: 4200,
      totals: { steps: 3, passed: 2, failed: 1, assertions: 0, assertionsFailed: 0, screenshots: 1 }, summary: "", dir: "/d", reportHtml: "/d/report.html", reportJson: "/d/report.json" }],
    source: "orvane.test('login', async () => { await orvane.step('open the shop', async () => {}); });" }));
  o.fake.handle("orvane_config_get", { project: "shop", envs: [
    { name: "staging", baseUrl: "https://staging.shop.test", origin: "https://staging.shop.test" },
    { name: "prod", baseUrl: "https://shop.test", origin: "https://shop.test", protected: true }], defaultEnv: "staging", collections: [] });
  o.fake.handle("tests_history", (a) => a.env === "staging"
    ? [{ testId: "login", env: "staging", projectRoot: "/work/shop", status: "failed", runId: "play-000000000001", reportId: "20261218-100000-login", at: 1766100000000, durationMs: 4200 }]
    : []);
  o.fake.handle("tests_history_recent", { login: [
    { testId: "login", status: "failed", runId: "play-000000000001", at: 1766100000000, durationMs: 4200 },
    { testId: "login", status: "passed", runId: "play-000000000000", at: 1766000000000, durationMs: 3900 }] });
  o.fake.handle("tests_run", () => {
    // The core opens the run's tab through developer mode's open-tab request, a moment after answering.
    setTimeout(() => o.fake.emit("devmcp:open-tab-request", { tabId: "${TAB}", url: "https://staging.shop.test/" }), 150);
    return { runId: "${RUN}", tabId: "${TAB}" };
  });
  for (const cmd of ["tests_pause", "tests_resume", "tests_step", "tests_stop", "tests_open_report", "opener:open_url",
    "browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close",
    "resources_watch", "resources_unwatch", "devmcp_set_tab_shared"]) o.fake.handle(cmd, null);
}`;

async function openPanel() {
  ({ page } = await harness.open("/harness/"));
  await inPage(fakeCore);
  await inPage(`(o) => o.store.openTestsPanel("Tests")`);
  const panel = page.locator('.orvane-panel[data-kind="tests"]');
  await panel.locator(".orvane-tests-row").first().waitFor();
  return panel;
}

const progress = (stepIndex: number, stepName: string, status: string, extra: Record<string, unknown> = {}) =>
  emit("tests:progress", { runId: RUN, testId: "login", stepIndex, stepName, status, ts: Date.now(), ...extra });

describe("the Tests panel", () => {
  it("lists by ticket and project, opens a test, plays it in a visible tab, and pauses, steps and stops the run", async () => {
    const panel = await openPanel();
    const groups = panel.locator(".orvane-tests-group h4");
    expect(await groups.allTextContents()).toEqual([
      fill(testsEn["tests.group.ticket"], { ticket: "acme/shop#12" }),
      fill(testsEn["tests.group.project"], { project: "shop" }),
      testsEn["tests.group.other"],
    ]);
    expect(await panel.locator(".orvane-tests-toolbar").textContent()).toContain(fill(testsEn["tests.count"], { n: 3 }));
    // The failing test's row: its last run, its recent-run dots newest first, and the environment row above.
    const row = panel.locator('.orvane-tests-row[data-test-id="login"]');
    expect(await row.locator(".orvane-tests-mark svg").getAttribute("data-icon")).toBe("failed");
    await expect.poll(() => row.locator(".orvane-tests-dot").evaluateAll((d) => d.map((e) => e.getAttribute("data-status")))).toEqual(["failed", "passed"]);
    expect(await panel.locator(".orvane-tests-env-row select").inputValue()).toBe("staging");
    expect(await panel.locator('.orvane-tests-row[data-test-id="scratch"]').textContent()).toContain(fill(testsEn["tests.temporary_expires"], { n: 6 }));

    // The ticket opens its issue page in the system browser.
    await panel.locator(".orvane-tests-group", { hasText: "acme/shop#12" }).getByRole("button", { name: testsEn["tests.open_ticket"] }).click();
    await expect.poll(() => calls("opener:open_url")).toEqual([{ url: "https://github.com/acme/shop/issues/12" }]);

    // Detail: options from the test and the project, history on the chosen environment.
    await row.click();
    const detail = panel.locator('[data-view="detail"]');
    await detail.waitFor();
    expect(await detail.locator(".orvane-tests-title").textContent()).toBe("Log in and see the cart");
    expect(await detail.textContent()).toContain(fill(testsEn["tests.uses_credentials"], { names: "admin" }));
    const recentList = detail.locator('[data-list="recent"] li');
    await expect.poll(() => recentList.count()).toBe(1);
    expect(await calls("tests_history")).toEqual([{ id: "login", env: "staging", projectRoot: "/work/shop", limit: 10 }]);
    expect(await detail.locator('[data-list="runs"] li').count()).toBe(1);

    // Prod is protected and the test is not read-only: Play is blocked there.
    const envSelect = detail.locator(".orvane-tests-options select").first();
    await envSelect.selectOption("prod");
    await detail.getByText(fill(testsEn["tests.blocked_protected"], { env: "prod" })).waitFor();
    expect(await detail.locator('[data-action="play"]').isDisabled()).toBe(true);
    await envSelect.selectOption("staging");
    await expect.poll(() => recentList.count()).toBe(1);

    // Options, then ▶ Play: the command gets them, and the run's tab comes to the front when it appears.
    await detail.locator(".orvane-tests-options select").nth(1).selectOption("video");
    await detail.locator('input[type="range"]').fill("300");
    await detail.locator('[data-action="play"]').click();
    await expect.poll(() => calls("tests_run")).toEqual([{ id: "login", env: "staging", record: "video", slowMoMs: 300, stepMode: false, projectRoot: "/work/shop" }]);
    const card = detail.locator(`.orvane-tests-run[data-run-id="${RUN}"]`);
    await card.waitFor();
    expect(await card.locator(".orvane-tests-step-name").allTextContents()).toEqual(["open the shop", "log in", "open the cart"]);
    const tab = page.locator(`.orvane-panel[data-panel-id="${TAB}"]`);
    await tab.waitFor();
    await expect.poll(() => page.evaluate((tab) => {
      const z = (id: string) => Number((document.querySelector(`.orvane-panel[data-panel-id="${id}"]`) as HTMLElement).style.zIndex);
      const tests = document.querySelector('.orvane-panel[data-kind="tests"]')!.getAttribute("data-panel-id")!;
      return z(tab) > z(tests);
    }, TAB)).toBe(true);
    // The tab may lie over the panel: the user brings the panel back to steer the run.
    await panel.locator(".orvane-panel-title").click();

    // The steps tick as the core reports them.
    await progress(1, "open the shop", "running", { action: { kind: "navigate", label: "open https://staging.shop.test/", ok: true } });
    await card.locator(".orvane-tests-action", { hasText: "open https://staging.shop.test/" }).waitFor();
    await progress(2, "log in", "running");
    const statuses = () => card.locator(".orvane-tests-step").evaluateAll((s) => s.map((e) => e.getAttribute("data-status")));
    await expect.poll(statuses).toEqual(["passed", "running", "pending"]);
    expect(await card.locator(".orvane-tests-step.is-current .orvane-tests-step-name").textContent()).toBe("log in");
    expect(await card.locator(".orvane-tests-phase").textContent()).toBe(fill(testsEn["tests.phase.running"], { done: 1, total: 3 }));

    // Pause: asked, then confirmed by the core's paused event; next step; resume is offered while paused.
    await card.locator('[data-control="pause"]').click();
    await expect.poll(() => calls("tests_pause")).toEqual([{ runId: RUN }]);
    await card.getByRole("button", { name: testsEn["tests.pausing"] }).waitFor();
    expect(await card.locator('[data-control="pause"]').isDisabled()).toBe(true);
    await progress(2, "log in", "paused");
    await card.locator('[data-control="resume"]').waitFor();
    expect(await card.locator(".orvane-tests-phase").textContent()).toBe(fill(testsEn["tests.phase.paused"], { done: 1, total: 3 }));
    await card.locator('[data-control="step"]').click();
    await expect.poll(() => calls("tests_step")).toEqual([{ runId: RUN }]);
    await card.locator('[data-control="pause"]').waitFor();
    await progress(2, "log in", "passed", { reportId: "20261219-071500-login" });
    await progress(3, "open the cart", "paused");
    await expect.poll(statuses).toEqual(["passed", "passed", "paused"]);

    // Stop, and the run ends stopped with its report, folder and recording.
    await card.locator('[data-control="stop"]').click();
    await expect.poll(() => calls("tests_stop")).toEqual([{ runId: RUN }]);
    await emit("tests:finished", { runId: RUN, testId: "login", status: "stopped", reportId: "20261219-071500-login",
      reportHtml: "/d/test-runs/20261219-071500-login/report.html", summary: "## Log in and see the cart\n2 of 3 steps passed",
      video: "/d/test-runs/20261219-071500-login/recording.png", error: "stopped by the user", ts: Date.now() });
    // Two of the three steps passed, the stopped one did not.
    await card.getByText(fill(testsEn["tests.phase.stopped"], { done: 2, total: 3 })).waitFor();
    expect(await card.locator("[data-control]").count()).toBe(0);
    expect(await statuses()).toEqual(["passed", "passed", "failed"]);
    // The summary's Markdown is drawn, not shown as marks.
    expect(await card.locator(".orvane-tests-summary h4").textContent()).toBe("Log in and see the cart");
    expect(await card.locator(".orvane-tests-summary p").textContent()).toBe("2 of 3 steps passed");
    for (const name of ["tests.view_report", "tests.show_folder", "tests.watch_video"] as const) {
      await card.getByRole("button", { name: testsEn[name] }).click();
    }
    await expect.poll(() => calls("tests_open_report")).toEqual([
      { runId: "20261219-071500-login" },
      { runId: "20261219-071500-login", reveal: true },
      { runId: "20261219-071500-login", video: true },
    ]);
    // The end reloads the list and the test's history; an error opening a report is shown under the row
    // whose button was pressed, once.
    const runRow = detail.locator('[data-list="runs"] li');
    await expect.poll(async () => (await calls("tests_list")).length).toBeGreaterThan(1);
    await inPage(`(o) => o.fake.fail("tests_open_report", "no report for test run 20261218-100000-login yet")`);
    await detail.locator('[data-list="runs"] li').getByRole("button", { name: testsEn["tests.view_report"] }).click();
    await detail.getByText(fill(testsEn["tests.error.open"], { error: "no report for test run 20261218-100000-login yet" })).waitFor();
    // The core's own "could not open it: " is not said twice.
    await inPage(`(o) => o.fake.fail("tests_open_report", "could not open it: the file manager crashed")`);
    await detail.locator('[data-list="runs"] li').getByRole("button", { name: testsEn["tests.view_report"] }).click();
    await expect.poll(() => runRow.locator(".orvane-tests-error p").textContent()).toBe(fill(testsEn["tests.error.open"], { error: "the file manager crashed" }));
    // No program opens a report: a browser panel shows it; a folder, which no panel shows, comes with its path.
    await inPage(`(o) => o.fake.fail("tests_open_report", { error: "no_handler", message: "could not open it: No application is registered as handling this file", path: "/d/test-runs/20261218-100000-login/report.html" })`);
    await detail.locator('[data-list="runs"] li').getByRole("button", { name: testsEn["tests.view_report"] }).click();
    await expect.poll(() => calls("browser_tab_open")).toContainEqual(expect.objectContaining({ url: "file:///d/test-runs/20261218-100000-login/report.html" }));
    expect(await detail.locator("div.orvane-tests-error").allTextContents()).toEqual([]);
    await inPage(`(o) => o.store.openTestsPanel("Tests")`);
    for (const [lang, texts] of [["en", testsEn], ["es", testsEs]] as const) {
      await page.evaluate((l) => (window as any).__orvane.setLanguage(l), lang);
      await inPage(`(o) => o.fake.fail("tests_open_report", { error: "no_handler", message: "could not show the report: No application is registered as handling this file", path: "/d/test-runs/20261218-100000-login" })`);
      await detail.locator('[data-list="runs"] li').getByRole("button", { name: texts["tests.show_folder"] }).click();
      await expect.poll(() => runRow.locator(".orvane-tests-error p").textContent()).toBe(texts["tests.error.no_handler"]);
      expect(await runRow.locator(".orvane-tests-error input").inputValue()).toBe("/d/test-runs/20261218-100000-login");
      expect(await runRow.locator(".orvane-tests-error button").textContent()).toBe(texts["tests.copy_path"]);
      expect(await detail.locator("div.orvane-tests-error").count()).toBe(1);
    }
    // A history row says its status in words beside its mark.
    for (const [lang, texts] of [["es", testsEs], ["en", testsEn]] as const) {
      await page.evaluate((l) => (window as any).__orvane.setLanguage(l), lang);
      await expect.poll(() => detail.locator('[data-list="runs"] li .orvane-tests-history-status').first().textContent()).toBe(texts["tests.run_status.failed"]);
    }

    await panel.getByRole("button", { name: testsEn["tests.back"] }).click();
    await panel.locator('[data-view="list"]').waitFor();
  });

  it("reads the list again when an agent saves a test, directly or from a script", async () => {
    const panel = await openPanel();
    expect(await panel.locator(".orvane-tests-row").count()).toBe(3);
    for (const [tool, id] of [["test_save", "checkout"], ["run_script:test_save", "refund"]] as const) {
      await inPage(`(o, id) => {
        window.__extra = (window.__extra ?? []).concat([{ id, slug: id, name: id, temporary: false, projectRoot: "/work/shop",
          credentials: [], record: "off", author: "agent", readOnly: false, createdAt: 1767000000000, updatedAt: 1767000000000,
          path: "/work/shop/.orvane/tests/" + id + ".orvane.js" }]);
        o.fake.handle("tests_list", () => [...window.__baseList, ...window.__extra]);
      }`, id);
      await emit("devmcp:activity", { sessionId: 3, tool, ok: true, ts: Date.now() });
      await panel.locator(`.orvane-tests-row[data-test-id="${id}"]`).waitFor();
    }
    // A failed save and another tool read nothing; the delete after them reads the list once.
    const lists = () => inPage<number>(`(o) => o.fake.calls.filter((c) => c.cmd === "tests_list").length`);
    const before = await lists();
    await emit("devmcp:activity", { sessionId: 3, tool: "test_save", ok: false, ts: Date.now() });
    await emit("devmcp:activity", { sessionId: 3, tool: "snapshot", tabId: "t1", ok: true, ts: Date.now() });
    await emit("devmcp:activity", { sessionId: 3, tool: "test_delete", ok: true, ts: Date.now() });
    await expect.poll(lists).toBe(before + 1);
  });

  it("says which protected environment makes an unmarked one on its site protected, in both languages", async () => {
    const panel = await openPanel();
    await inPage(`(o) => o.fake.handle("orvane_config_get", { project: "shop", envs: [
      { name: "prod", baseUrl: "https://shop.test/", origin: "https://shop.test", protected: true },
      { name: "staging", baseUrl: "https://shop.test/staging/", origin: "https://shop.test" },
      { name: "local", baseUrl: "http://127.0.0.1:3000/", origin: "http://127.0.0.1:3000" }], defaultEnv: "staging", collections: [] })`);
    await panel.getByRole("button", { name: testsEn["tests.refresh"] }).click();
    const select = panel.locator(".orvane-tests-env-row select");
    for (const [lang, texts] of [["en", testsEn], ["es", testsEs]] as const) {
      await page.evaluate((l) => (window as any).__orvane.setLanguage(l), lang);
      await expect.poll(() => select.locator("option").allTextContents()).toEqual([
        `prod · ${texts["tests.protected"]}`,
        `${fill(texts["tests.env_default"], { env: "staging" })} · ${fill(texts["tests.protected_by"], { env: "prod" })}`,
        "local",
      ]);
    }
    await page.evaluate(() => (window as any).__orvane.setLanguage("en"));
    await panel.locator('.orvane-tests-row[data-test-id="login"]').click();
    await panel.getByText(fill(testsEn["tests.blocked_protected_by"], { env: "staging", by: "prod" })).waitFor();
  });

  it("shows a failed start's error with the way to the Developer settings", async () => {
    const panel = await openPanel();
    await inPage(`(o) => o.fake.fail("tests_run", "tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer")`);
    await panel.locator('.orvane-tests-row[data-test-id="login"]').click();
    await panel.locator('[data-action="play"]').click();
    await panel.getByRole("button", { name: testsEn["tests.open_developer_settings"] }).click();
    await page.locator(".orvane-settings-overlay, [role=dialog]").first().waitFor();
  });

  it("a Play whose site waits for the keyring says so in the window's language, offers Unlock and plays once unlocked", async () => {
    const panel = await openPanel();
    // The core refuses by its code; its sentence is the agents' and stays unshown.
    await inPage(`(o) => {
      o.fake.fail("tests_run", { error: "keyring_unreadable", message: "Orvane could not read back the secrets it keeps for the tabs restored from its last run: the keyring is locked" });
      o.fake.handle("kept_secrets_status", { state: "locked" });
      o.fake.handle("kept_secrets_unlock", { state: "locked" });
      o.fake.emit("devmcp:kept-secrets", { state: "locked" });
    }`);
    await page.evaluate(() => (window as any).__orvane.setLanguage("es"));
    await panel.locator('.orvane-tests-row[data-test-id="login"]').click();
    const detail = panel.locator('[data-view="detail"]');
    await detail.locator('[data-action="play"]').click();
    const wait = detail.locator(".orvane-tests-keyring");
    await expect.poll(() => wait.locator("p").textContent()).toBe(testsEs["tests.keyring.locked"]);
    expect(await detail.locator(".orvane-tests-error").count()).toBe(0);
    expect(await detail.textContent()).not.toContain("Orvane could not read back");
    await page.evaluate(() => (window as any).__orvane.setLanguage("en"));
    await expect.poll(() => wait.locator("p").textContent()).toBe(testsEn["tests.keyring.locked"]);

    // Unlock, the dialog cancelled again: it still waits. Then the keyring asks for its password.
    await wait.locator('[data-action="unlock"]').click();
    await expect.poll(async () => (await calls("kept_secrets_unlock")).length).toBe(1);
    expect(await calls("tests_run")).toHaveLength(1);
    await emit("devmcp:kept-secrets", { state: "reading" });
    await expect.poll(() => wait.locator("p").textContent()).toBe(testsEn["tests.keyring.reading"]);
    expect(await wait.locator('[data-action="unlock"]').count()).toBe(0);

    // The keyring opens (here by the window's keyring line): the Play goes, the notice goes with it.
    await inPage(`(o) => o.fake.handle("tests_run", () => ({ runId: "${RUN}", tabId: "${TAB}" }))`);
    await emit("devmcp:kept-secrets", { state: "known" });
    await detail.locator(`.orvane-tests-run[data-run-id="${RUN}"]`).waitFor();
    expect(await calls("tests_run")).toHaveLength(2);
    expect(await wait.count()).toBe(0);
    expect(await detail.locator(".orvane-tests-error").count()).toBe(0);
  });

  it("follows an agent's tests:open: the test loaded for the user, or its run already playing", async () => {
    ({ page } = await harness.open("/harness/"));
    await inPage(fakeCore);
    // Loaded and waiting for ▶ Play: no env or project in the request.
    await emit("tests:open", { testId: "search", name: "Search", ts: Date.now() });
    const panel = page.locator('.orvane-panel[data-kind="tests"]');
    const detail = panel.locator('[data-view="detail"][data-test-id="search"]');
    await detail.waitFor();
    // Record texts are text: the name's markup is shown, not run.
    expect(await detail.locator(".orvane-tests-title").textContent()).toBe("<img src=x onerror=window.__owned=1>Search");
    expect(await page.evaluate(() => (window as any).__owned)).toBeUndefined();
    expect(await detail.locator("img").count()).toBe(0);
    expect(await detail.locator('[data-action="play"]').isDisabled()).toBe(false);
    expect((await calls("tests_get")).at(-1)).toEqual({ id: "search", projectRoot: "/work/shop/" });

    // A run an agent started: progress may come before the request; the steps are kept.
    await emit("tests:progress", { runId: "play-agent000001", testId: "login", stepIndex: 1, stepName: "open the shop", status: "passed", ts: 1 });
    await emit("tests:open", { testId: "login", name: "Log in", env: "staging", projectRoot: "/work/shop",
      play: { runId: "play-agent000001", tabId: "browser-agent", startedBy: "  Claude Code  ", slowMoMs: 600 }, ts: Date.now() });
    const card = panel.locator('[data-view="detail"][data-test-id="login"] .orvane-tests-run[data-run-id="play-agent000001"]');
    await card.waitFor();
    await card.getByText(fill(testsEn["tests.started_by"], { client: "Claude Code" })).waitFor();
    await expect.poll(() => card.locator(".orvane-tests-step").evaluateAll((s) => s.map((e) => e.getAttribute("data-status")))).toEqual(["passed", "pending", "pending"]);
    expect(await panel.locator('[data-action="play"]').textContent()).toBe(testsEn["tests.playing"]);
    expect(await page.locator('.orvane-panel[data-kind="tests"]').count()).toBe(1);
  });

  it("the sidebar row counts the tests and the failing ones, and opens the panel", async () => {
    const panel = await openPanel();
    await inPage(`(o) => { o.store.closePanel(document.querySelector('.orvane-panel[data-kind="tests"]').dataset.panelId); o.ui.setWorkspaceOpen(true); }`);
    await panel.waitFor({ state: "detached" });
    const row = page.locator(".orvane-tests-ws button");
    await row.locator('.is-failing svg[data-icon="failed"]').waitFor();
    expect((await row.locator(".is-failing").textContent())?.trim()).toBe("1");
    expect(await row.locator(".is-failing").getAttribute("title")).toBe(fill(testsEn["tests.failing"], { n: 1 }));
    await row.click();
    await page.locator('.orvane-panel[data-kind="tests"] .orvane-tests-row').first().waitFor();
  });
});

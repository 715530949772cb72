// The Tests panel's collections over the fake backend: a collection's group, ▶ Play, each test
// watched in the one tab, Stop, the per-test table and the reports; the confirmations on a
// protected environment; and the environment editor's checks and its save.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { testsEn } from "../../src/i18n/tests";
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

const COL = "col-0123456789ab";
const TAB = "browser-col-1";

// One project with three saved tests (one read-only), a collection of all three plus a missing id, a
// collection of the two that change data, one test outside collections, and a protected environment.
const fakeCore = `(o) => {
  const base = { temporary: false, credentials: [], record: "off", author: "agent", projectRoot: "/work/shop", updatedAt: 1 };
  const tests = {
    login: { ...base, id: "login", name: "Log in", readOnly: false, createdAt: 3 },
    browse: { ...base, id: "browse", name: "Browse the catalogue", readOnly: true, createdAt: 2 },
    pay: { ...base, id: "pay", name: "Pay", readOnly: false, createdAt: 1 },
    solo: { ...base, id: "solo", name: "Alone", readOnly: false, createdAt: 4 },
  };
  o.fake.handle("tests_list", () => Object.values(tests));
  o.fake.handle("tests_get", (a) => ({ test: tests[a.id], steps: ["open", "check"], runs: [], source: "" }));
  const config = { project: "shop", envs: [
    { name: "staging", baseUrl: "https://staging.shop.test/", origin: "https://staging.shop.test", protected: false },
    { name: "prod", baseUrl: "https://shop.test/", origin: "https://shop.test", protected: true }], defaultEnv: "staging",
    collections: [{ id: "smoke", name: "Smoke", tests: ["login", "browse", "pay", "gone"] }, { id: "buy", name: "Buying", tests: ["login", "pay"] }] };
  o.fake.handle("orvane_config_get", () => config);
  o.fake.handle("orvane_envs_save", (a) => ({ ...config, envs: a.envs.map((e) => ({ name: e.name, baseUrl: e.baseUrl, origin: new URL(e.baseUrl).origin, protected: !!e.protected })), defaultEnv: a.defaultEnv || (a.envs[0] ? a.envs[0].name : "") }));
  o.fake.handle("tests_history", []);
  o.fake.handle("tests_history_recent", {});
  o.fake.handle("tests_collection_run", { collectionRunId: "${COL}" });
  for (const cmd of ["tests_collection_stop", "tests_open_collection_report", "tests_open_report", "tests_stop",
    "browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close",
    "resources_watch", "resources_unwatch", "devmcp_set_tab_shared"]) o.fake.handle(cmd, null);
}`;

async function openPanel() {
  ({ page } = await harness.open("/harness/"));
  await inPage(fakeCore);
  await inPage(`(o) => o.store.openTestsPanel("Tests")`);
  const panel = page.locator('.orvane-panel[data-kind="tests"]');
  await panel.locator('[data-group="collection"]').first().waitFor();
  return panel;
}

const entry = (id: string, name: string, status: string, extra: Record<string, unknown> = {}) =>
  ({ id, name, readOnly: id === "browse", status, durationMs: 0, ...extra });
const record = (ts: number, status: string, perTest: unknown[], extra: Record<string, unknown> = {}) => ({
  version: 1, collectionRunId: COL, collectionId: "smoke", name: "Smoke", projectRoot: "/work/shop", env: "staging",
  baseUrl: "https://staging.shop.test/", protected: false, status, current: 0, total: perTest.length, passed: 0, failed: 0, skipped: 0,
  perTest, startedAt: 1000, durationMs: 0, startedBy: "Orvane", reportHtml: "", reportJson: "", ts, ...extra });

describe("the Tests panel's collections", () => {
  it("plays a collection, follows each test in its one tab, stops it, and opens the reports", async () => {
    const panel = await openPanel();
    const heads = await panel.locator(".orvane-tests-group h4").allTextContents();
    expect(heads).toEqual([
      fill(testsEn["tests.group.collection"], { name: "Smoke" }),
      fill(testsEn["tests.group.collection"], { name: "Buying" }),
      fill(testsEn["tests.group.project"], { project: "shop" }),
    ]);
    expect(await panel.locator(".orvane-tests-section").textContent()).toBe(testsEn["tests.not_in_collection"]);
    const smoke = panel.locator('[data-collection-id="smoke"]');
    expect(await smoke.locator(".orvane-tests-row").evaluateAll((r) => r.map((e) => e.getAttribute("data-test-id")))).toEqual(["login", "browse", "pay"]);
    expect(await smoke.textContent()).toContain(fill(testsEn["tests.collection_missing"], { ids: "gone" }));
    expect(await smoke.textContent()).toContain(fill(testsEn["tests.collection_count"], { n: 4 }));
    expect(await panel.locator('[data-group="project"] .orvane-tests-row').evaluateAll((r) => r.map((e) => e.getAttribute("data-test-id")))).toEqual(["solo"]);

    await smoke.getByRole("button", { name: fill(testsEn["tests.collection_play_named"], { name: "Smoke" }) }).click();
    await expect.poll(() => calls("tests_collection_run")).toEqual([{ projectRoot: "/work/shop", collectionId: "smoke", env: "staging", record: "off", slowMoMs: 600 }]);
    const view = panel.locator(`[data-view="collection"][data-collection-run-id="${COL}"]`);
    // The view waits for the first record.
    await panel.getByRole("button", { name: testsEn["tests.back"] }).waitFor();

    const pending = [entry("login", "Log in", "pending"), entry("browse", "Browse the catalogue", "pending"), entry("pay", "Pay", "pending")];
    await emit("tests:collection", record(1000, "running", pending));
    await view.waitFor();
    expect(await view.textContent()).not.toContain(fill(testsEn["tests.started_by"], { client: "Orvane" }));
    expect(await view.locator(".orvane-tests-phase").textContent()).toBe(fill(testsEn["tests.col_phase.running"], { done: 0, total: 3 }));

    // The first test plays: its tab comes forward and its card shows the steps as they tick.
    await emit("devmcp:open-tab-request", { tabId: TAB, url: "https://staging.shop.test/" });
    await emit("tests:collection", record(2000, "running",
      [entry("login", "Log in", "running", { replayId: "play-0123456789ab-1" }), pending[1], pending[2]], { tabId: TAB }));
    const tab = page.locator(`.orvane-panel[data-panel-id="${TAB}"]`);
    await tab.waitFor();
    await expect.poll(() => page.evaluate((tab) => {
      const z = (el: Element | null) => Number((el as HTMLElement).style.zIndex);
      return z(document.querySelector(`.orvane-panel[data-panel-id="${tab}"]`)) > z(document.querySelector('.orvane-panel[data-kind="tests"]'));
    }, TAB)).toBe(true);
    await panel.locator(".orvane-panel-title").click();
    const card = view.locator('.orvane-tests-run[data-run-id="play-0123456789ab-1"]');
    await card.waitFor();
    await emit("tests:progress", { runId: "play-0123456789ab-1", testId: "login", stepIndex: 1, stepName: "open", status: "running", ts: 2050 });
    await emit("tests:progress", { runId: "play-0123456789ab-1", testId: "login", stepIndex: 2, stepName: "check", status: "running", ts: 2100 });
    await expect.poll(() => card.locator(".orvane-tests-step").evaluateAll((s) => s.map((e) => e.getAttribute("data-status")))).toEqual(["passed", "running"]);
    expect(await view.locator('.orvane-tests-col-test[data-status="running"]').getAttribute("data-test-id")).toBe("login");

    // Stop: the running test ends stopped, the rest are skipped; a failed one's reason is text.
    await view.locator('[data-control="collection-stop"]').click();
    await expect.poll(() => calls("tests_collection_stop")).toEqual([{ collectionRunId: COL }]);
    const reason = "<b onmouseover=alert(1)>the collection was stopped before this test</b>";
    await emit("tests:collection", record(3000, "stopped", [
      entry("login", "Log in", "stopped", { replayId: "play-0123456789ab-1", runId: "20261219-080000-login", reportPath: "/d/test-runs/20261219-080000-login/report.html", durationMs: 2500 }),
      entry("browse", "Browse the catalogue", "skipped", { reason }),
      entry("pay", "Pay", "skipped", { reason: "the collection was stopped before this test" }),
    ], { reportId: "20261219-080000-col-0123456789ab", reportHtml: "/d/collection-runs/x/report.html", reportJson: "/d/collection-runs/x/report.json", durationMs: 2600, endedAt: 3600 }));
    // An older record that arrives late changes nothing.
    await emit("tests:collection", record(2500, "running", pending));
    await view.locator(`[data-status="stopped"]`).first().waitFor();
    expect(await view.getAttribute("data-status")).toBe("stopped");
    expect(await view.locator(".orvane-tests-phase").textContent()).toBe(fill(testsEn["tests.col_phase.stopped"], { done: 3, total: 3 }));
    expect(await view.locator("[data-control]").count()).toBe(0);
    const rows = view.locator(".orvane-tests-col-test");
    expect(await rows.nth(0).textContent()).toContain(fill(testsEn["tests.duration_s"], { n: "2.5" }));
    expect(await rows.nth(1).locator(".orvane-tests-reason").textContent()).toBe(reason);
    expect(await rows.nth(1).locator("b").count()).toBe(0);
    expect(await view.locator('[data-part="collection-summary"]').textContent()).toContain(
      fill(testsEn["tests.collection_summary"], { passed: 0, failed: 0, skipped: 0, duration: fill(testsEn["tests.duration_s"], { n: "2.6" }) }));

    await rows.nth(0).getByRole("button", { name: testsEn["tests.test_report"] }).click();
    await expect.poll(() => calls("tests_open_report")).toEqual([{ runId: "20261219-080000-login" }]);
    const summary = view.locator('[data-part="collection-summary"]');
    await summary.getByRole("button", { name: testsEn["tests.view_report"] }).click();
    await summary.getByRole("button", { name: testsEn["tests.show_folder"] }).click();
    await expect.poll(() => calls("tests_open_collection_report")).toEqual([
      { reportId: "20261219-080000-col-0123456789ab" },
      { reportId: "20261219-080000-col-0123456789ab", reveal: true },
    ]);
    await inPage(`(o) => o.fake.fail("tests_open_collection_report", "no report for collection run 20261219-080000-col-0123456789ab")`);
    await summary.getByRole("button", { name: testsEn["tests.view_report"] }).click();
    await view.getByText(fill(testsEn["tests.error.open"], { error: "no report for collection run 20261219-080000-col-0123456789ab" })).waitFor();

    // Back in the list, the collection offers its last run.
    await panel.getByRole("button", { name: testsEn["tests.back"] }).click();
    const last = smoke.getByRole("button", { name: fill(testsEn["tests.collection_view_last"], { status: testsEn["tests.col_test_status.stopped"] }) });
    await last.click();
    await view.waitFor();
  });

  it("asks before a collection runs on a protected environment, and refuses when nothing there may run", async () => {
    const panel = await openPanel();
    await panel.locator(".orvane-tests-env-row select").selectOption("prod");
    const smoke = panel.locator('[data-collection-id="smoke"]');
    const skipped = () => smoke.locator(".orvane-tests-row").evaluateAll((rows, text) =>
      rows.filter((r) => r.textContent!.includes(text as string)).map((r) => r.getAttribute("data-test-id")), testsEn["tests.will_skip"]);
    await expect.poll(skipped).toEqual(["login", "pay"]);
    // Only tests in a collection are marked.
    expect(await panel.locator('[data-group="project"]').textContent()).not.toContain(testsEn["tests.will_skip"]);

    const buy = panel.locator('[data-collection-id="buy"]');
    expect(await buy.locator('[data-action="collection-play"]').isDisabled()).toBe(true);
    expect(await buy.textContent()).toContain(testsEn["tests.collection_nothing_runnable"]);

    await smoke.locator('[data-action="collection-play"]').click();
    const confirm = smoke.getByRole("alertdialog", { name: fill(testsEn["tests.confirm.title"], { env: "prod" }) });
    await confirm.waitFor();
    expect(await confirm.locator('[data-part="will-run"]').textContent()).toBe(fill(testsEn["tests.confirm.will_run"], { n: 1, names: "Browse the catalogue" }));
    expect(await confirm.locator('[data-part="will-skip"]').textContent()).toBe(fill(testsEn["tests.confirm.will_skip"], { n: 3, names: "Log in, Pay, gone" }));
    expect(await confirm.textContent()).toContain("https://shop.test/");
    await confirm.getByRole("button", { name: testsEn["tests.confirm.cancel"] }).click();
    await confirm.waitFor({ state: "detached" });
    expect(await calls("tests_collection_run")).toEqual([]);

    await smoke.locator('[data-action="collection-play"]').click();
    await confirm.getByRole("button", { name: fill(testsEn["tests.confirm.run"], { env: "prod" }) }).click();
    await expect.poll(() => calls("tests_collection_run")).toEqual([{ projectRoot: "/work/shop", collectionId: "smoke", env: "prod", record: "off", slowMoMs: 600 }]);

    // A refusal from the core shows in the list.
    await panel.getByRole("button", { name: testsEn["tests.back"] }).click();
    await inPage(`(o) => o.fake.fail("tests_collection_run", "nothing to run: env \\"prod\\" is protected and no test of collection smoke is readOnly")`);
    await smoke.locator('[data-action="collection-play"]').click();
    await smoke.getByRole("button", { name: fill(testsEn["tests.confirm.run"], { env: "prod" }) }).click();
    await panel.getByText(fill(testsEn["tests.error.collection_run"], { error: `nothing to run: env "prod" is protected and no test of collection smoke is readOnly` })).waitFor();
  });

  it("edits a project's environments: the checks as the user types, then the save", async () => {
    const panel = await openPanel();
    await panel.getByRole("button", { name: testsEn["tests.envs.edit"] }).click();
    const editor = panel.locator('[data-view="envs"]');
    await editor.waitFor();
    expect(await editor.locator("h3").textContent()).toBe(fill(testsEn["tests.envs.title"], { project: "shop" }));
    const rows = editor.locator(".orvane-tests-env-edit");
    expect(await rows.count()).toBe(2);
    expect(await editor.locator(".orvane-tests-error").count()).toBe(0);

    // A new row starts with https://; bad names and URLs are named per field.
    await editor.getByRole("button", { name: testsEn["tests.envs.add"] }).click();
    const added = rows.nth(2);
    expect(await added.locator('[data-field="baseUrl"]').inputValue()).toBe("https://");
    await added.locator('[data-field="name"]').fill("staging");
    await added.locator('[data-field="baseUrl"]').fill("https://admin:hunter2@qa.shop.test");
    await added.locator('[data-error="name"]').getByText(testsEn["tests.envs.error.name_duplicate"]).waitFor();
    await added.locator('[data-error="url"]').getByText(testsEn["tests.envs.error.url_credentials"]).waitFor();
    await rows.nth(0).locator('[data-field="name"]').fill("stag ing");
    await rows.nth(0).locator('[data-error="name"]').getByText(testsEn["tests.envs.error.name_invalid"]).waitFor();
    await rows.nth(1).locator('[data-field="baseUrl"]').fill("ftp://shop.test");
    await rows.nth(1).locator('[data-error="url"]').getByText(testsEn["tests.envs.error.url_scheme"]).waitFor();
    // Typing keeps the field's focus: rows are not rebuilt per keystroke.
    expect(await rows.nth(1).locator('[data-field="baseUrl"]').evaluate((el) => el === document.activeElement)).toBe(true);

    await editor.getByRole("button", { name: testsEn["tests.envs.save"] }).click();
    await editor.getByText(testsEn["tests.envs.fix_errors"]).waitFor();
    expect(await calls("orvane_envs_save")).toEqual([]);

    // Fixed: qa becomes the default, the old staging row goes (and was not the default by then).
    await rows.nth(0).locator('[data-field="name"]').fill("staging");
    await added.locator('[data-field="name"]').fill(" qa ");
    await added.locator('[data-field="baseUrl"]').fill(" https://qa.shop.test ");
    await added.locator('[data-field="protected"]').check();
    await rows.nth(1).locator('[data-field="baseUrl"]').fill("https://shop.test/");
    await editor.locator('[data-field="default"]').selectOption("qa");
    await rows.nth(0).getByRole("button", { name: testsEn["tests.envs.remove"] }).click();
    expect(await editor.locator('[data-field="default"]').inputValue()).toBe("qa");
    expect(await editor.locator(".orvane-tests-error").allTextContents()).toEqual([]);
    await editor.getByRole("button", { name: testsEn["tests.envs.save"] }).click();
    await expect.poll(() => calls("orvane_envs_save")).toEqual([{ projectRoot: "/work/shop", envs: [
      { name: "prod", baseUrl: "https://shop.test/", protected: true },
      { name: "qa", baseUrl: "https://qa.shop.test", protected: true }], defaultEnv: "qa" }]);

    // The answer is the project's configuration now.
    await panel.locator('[data-view="list"]').waitFor();
    const select = panel.locator(".orvane-tests-env-row select");
    await expect.poll(() => select.locator("option").allTextContents()).toEqual([
      `prod · ${testsEn["tests.protected"]}`, `${fill(testsEn["tests.env_default"], { env: "qa" })} · ${testsEn["tests.protected"]}`]);

    // Removing the default clears it; the core's refusal keeps the editor open.
    await panel.getByRole("button", { name: testsEn["tests.envs.edit"] }).click();
    await editor.locator(".orvane-tests-env-edit").nth(1).getByRole("button", { name: testsEn["tests.envs.remove"] }).click();
    expect(await editor.locator('[data-field="default"]').inputValue()).toBe("");
    await inPage(`(o) => o.fake.fail("orvane_envs_save", "/work/shop is not one of Orvane's projects")`);
    await editor.getByRole("button", { name: testsEn["tests.envs.save"] }).click();
    await editor.getByText(fill(testsEn["tests.envs.error.save"], { error: "/work/shop is not one of Orvane's projects" })).waitFor();
    await editor.getByRole("button", { name: testsEn["tests.envs.cancel"] }).click();
    await panel.locator('[data-view="list"]').waitFor();
  });
});

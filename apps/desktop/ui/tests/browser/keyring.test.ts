// The keyring line and the DevTools drawer over the fake backend while the core cannot read the
// secrets typed into the restored tabs: the line with Unlock after a Cancel, the drawer's word for its
// refused lists, and both cleared once the secrets are known.
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();

// A core with developer mode on that refuses every list of tab "b1" until the secrets are known.
const lockedCore = `(o) => {
  const settings = { enabled: true, scope: "shared", groups: { read: true, network: true, console: true }, slowApiMs: 1500,
    compactTools: false, testRunsKeep: 50 };
  const status = { settings, listening: true, platformSupported: true, auditLogPath: "", connectCommand: "", clients: [], sharedTabs: ["b1"] };
  o.fake.handle("devmcp_status", status);
  o.fake.emit("devmcp:status", status);
  for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close",
    "devtools_watch", "devtools_perf_history"]) o.fake.handle(cmd, null);
  o.fake.handle("devtools_errors_summary", { tabs: [] });
  const refusal = { error: "keyring_unreadable", message: "The keyring has not given the secrets of the restored tabs yet." };
  for (const cmd of ["devtools_network_list", "devtools_console_list", "devtools_navigations_list", "devtools_perf_list",
    "devtools_errors_list"]) o.fake.fail(cmd, refusal);
  o.fake.emit("devmcp:kept-secrets", { state: "locked" });
  o.store.spawnBrowserPanel("https://shop.test/", "b1");
}`;

// The same core once it has the secrets: the lists answer.
const knownLists = `(o) => {
  o.fake.handle("devtools_network_list", { lastSeq: 4, requests: [{ seq: 4, id: "req-1", navId: 1, method: "GET",
    url: "https://shop.test/logo.png", status: 404, kind: "image", startTs: 100, durationMs: 9, pending: false,
    requestHeaders: [], responseHeaders: [] }] });
  o.fake.handle("devtools_console_list", { lastSeq: 4, entries: [] });
  o.fake.handle("devtools_navigations_list", [{ seq: 1, navId: 1, url: "https://shop.test/", ts: 90, kind: "load" }]);
  o.fake.handle("devtools_perf_list", { lastSeq: 4, records: [] });
  o.fake.handle("devtools_errors_list", { tabId: "b1", nextSeq: 0, groups: [] });
}`;

describe("the keyring line", () => {
  it("offers Unlock while the keyring is locked, and the drawer says why its lists are empty until the secrets are known", async () => {
    const { page } = await harness.open("/harness/");
    const inPage = <T>(fn: string) => page.evaluate((fn) => new Function("o", `return (${fn})(o)`)((window as any).__orvane), fn) as Promise<T>;
    const unlockCalls = () => inPage<number>(`(o) => o.fake.calls.filter((c) => c.cmd === "kept_secrets_unlock").length`);
    await inPage(lockedCore);

    const line = page.locator(".orvane-keyring-line");
    await expect.poll(() => line.textContent()).toBe(`${en["keyring.locked"]}${en["keyring.unlock"]}`);
    const unlock = line.getByRole("button", { name: en["keyring.unlock"] });
    // It sits under the top bar, above the canvas, without covering either.
    const [bar, row, box] = await Promise.all([page.locator(".orvane-topbar").boundingBox(), page.locator(".orvane-main-row").boundingBox(), line.boundingBox()]);
    expect(box!.y).toBeGreaterThanOrEqual(bar!.y + bar!.height - 1);
    expect(row!.y).toBeGreaterThanOrEqual(box!.y + box!.height - 1);

    const panel = page.locator('[data-browser-tab="b1"]');
    await panel.getByRole("button", { name: en["devtools.open"] }).click();
    const drawer = panel.locator("section.orvane-devtools");
    await drawer.getByText(en["devtools.keyring_wait"]).waitFor();

    // The user cancels the keyring's dialog: the line stays, and Unlock can be pressed again.
    await inPage(`(o) => o.fake.handle("kept_secrets_unlock", { state: "locked" })`);
    await unlock.click();
    await expect.poll(unlockCalls).toBe(1);
    await expect.poll(() => unlock.isEnabled()).toBe(true);
    expect(await line.isVisible()).toBe(true);

    // This time the dialog stays open while the user types: the button waits with it.
    await inPage(`(o) => o.fake.handle("kept_secrets_unlock", () => new Promise((ok) => (window.__answerUnlock = ok)))`);
    await unlock.click();
    await expect.poll(unlockCalls).toBe(2);
    expect(await unlock.isDisabled()).toBe(true);
    await unlock.click({ force: true });
    expect(await unlockCalls()).toBe(2);

    // The keyring opens: the core says so by its event, then answers the call.
    await inPage(knownLists);
    await inPage(`(o) => o.fake.emit("devmcp:kept-secrets", { state: "known" })`);
    await drawer.getByText("404 Not Found").waitFor();
    expect(await drawer.getByText(en["devtools.keyring_wait"]).count()).toBe(0);
    await expect.poll(() => line.count()).toBe(0);
    await inPage(`(o) => window.__answerUnlock({ state: "known" })`);

    // A keyring that stops answering brings the line back with its own sentence, and the same button.
    await inPage(`(o) => o.fake.emit("devmcp:kept-secrets", { state: "unreadable" })`);
    await expect.poll(() => line.textContent()).toBe(`${en["keyring.unreadable"]}${en["keyring.unlock"]}`);
    expect(await line.getByRole("button", { name: en["keyring.unlock"] }).isEnabled()).toBe(true);
    // Nothing of it keeps running while it waits for the user.
    const running = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running" &&
      (a.effect as KeyframeEffect | null)?.target instanceof Element && document.querySelector(".orvane-keyring-line")!.contains((a.effect as KeyframeEffect).target as Element)).length);
    expect(running).toBe(0);
  });
});

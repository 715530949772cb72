// The what's-new dialog in both modes and the link chooser, in the whole main window over the fake
// backend.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const calls = (cmd: string) => inPage<Record<string, unknown>[]>(`(o, cmd) => o.fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)`, cmd);
const focused = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.option ?? document.activeElement?.textContent ?? "");

async function start() {
  ({ page } = await harness.open("/harness/"));
  // The app asks for pending notes a moment after start; the tests hand them over themselves.
  await inPage(`(o) => { o.fake.handle("whats_new_pending", null); o.fake.handle("whats_new_get_enabled", true); o.fake.handle("whats_new_set_enabled", null); o.fake.handle("whats_new_dismiss", null); }`);
  await expect.poll(() => calls("whats_new_pending")).toHaveLength(1);
}

// Site icons come from outside; the tests answer them with one transparent pixel.
const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

const NOTES = {
  currentVersion: "0.3.0",
  previousVersion: "0.2.1",
  entries: [
    { version: "0.3.0", date: "2026-03-05", sections: [{ title: "Added", items: ["Run `orvane --help` for the options"] }, { title: "Internals", items: ["Faster start"] }] },
    { version: "0.2.2", date: null, sections: [{ title: "fixed", items: ["Tabs remember their profile"] }] },
  ],
};

describe("the what's-new dialog", () => {
  it("after an update: shows the notes, keeps the focus inside, and closing clears the notice in the core", async () => {
    await start();
    await page.locator(".orvane-input-field").focus();
    await inPage(`(o, notes) => { o.fake.handle("whats_new_pending", notes); return o.updates.loadPendingNotes(); }`, NOTES);
    const dialog = page.locator(".orvane-whats-new[role=dialog]");
    await expect.poll(() => dialog.getAttribute("data-mode")).toBe("pending");
    expect(await dialog.locator("h2").textContent()).toBe("What's new in Orvane 0.3.0");
    await expect.poll(() => dialog.textContent()).toContain("Updated from version 0.2.1");
    expect(await dialog.locator("h4").allTextContents()).toEqual([en["whats_new.section.added"], "Internals", en["whats_new.section.fixed"]]);
    expect(await dialog.locator("code").allTextContents()).toEqual(["orvane --help"]);
    expect(await dialog.locator("h3").first().textContent()).toContain("March 5, 2026");
    expect(await focused()).toBe(en["whats_new.ok"]);

    // Tab and Shift+Tab wrap around inside the dialog.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => !!document.activeElement?.closest(".orvane-whats-new"))).toBe(true);
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe(en["whats_new.ok"]);

    // The opt-out is saved at once and put back when saving fails.
    const optOut = dialog.locator("input[type=checkbox]");
    await optOut.check();
    expect(await calls("whats_new_set_enabled")).toEqual([{ enabled: false }]);
    await inPage(`(o) => o.fake.fail("whats_new_set_enabled", "disk full")`);
    await optOut.click();
    await expect.poll(() => optOut.isChecked()).toBe(true);

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await calls("whats_new_dismiss")).toHaveLength(1);
    expect(await page.evaluate(() => document.activeElement?.classList.contains("orvane-input-field"))).toBe(true);
  });

  it("opened from Settings while a notice is pending, closes without clearing it; the notice waits for the link chooser", async () => {
    await start();
    await inPage(`(o, notes) => { o.fake.handle("whats_new_list", notes); return o.updates.browseNotes(); }`, { ...NOTES, previousVersion: null });
    await inPage(`(o, notes) => { o.fake.handle("whats_new_pending", notes); return o.updates.loadPendingNotes(); }`, NOTES);
    const dialog = page.locator(".orvane-whats-new[role=dialog]");
    await expect.poll(() => dialog.getAttribute("data-mode")).toBe("browse");
    expect(await dialog.locator("input[type=checkbox]").count()).toBe(0);
    expect(await calls("whats_new_list")).toEqual([{ limit: 5 }]);

    // A link chooser holds the pending notice back.
    await inPage(`(o) => o.appUi.setLinkToOpen({ url: "http://127.0.0.1:9/a", title: "A", domain: "", favicon: "", readable: true, returnFocus: null })`);
    await dialog.locator("button", { hasText: en["whats_new.ok"] }).click();
    await page.locator(".orvane-link-chooser").waitFor();
    expect(await dialog.count()).toBe(0);
    expect(await calls("whats_new_dismiss")).toEqual([]);

    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.getAttribute("data-mode")).toBe("pending");
    await dialog.locator(".orvane-modal-actions button").click();
    await dialog.waitFor({ state: "detached" });
    expect(await calls("whats_new_dismiss")).toHaveLength(1);
  });
});

describe("the link chooser", () => {
  const options = () => page.locator(".orvane-link-chooser [data-option]").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.option));
  const ask = (url: string, readable: boolean) =>
    page.evaluate(({ url, readable }) => {
      window.dispatchEvent(new CustomEvent("orvane:open-link", { cancelable: true, detail: { url, title: "", readable, modifiers: { shiftKey: true } } }));
    }, { url, readable });
  const browserPanels = () => inPage<string[]>(`(o) => o.store.panels().filter((p) => p.kind === "browser").map((p) => p.browserUrl)`);

  it("offers read only for readable links and the Mini TV only for channels", async () => {
    await start();
    await page.route("https://icons.duckduckgo.com/**", (route) => route.fulfill({ status: 200, contentType: "image/png", body: PIXEL }));
    const cases = [
      { url: "https://news.example/story", readable: true, expected: ["read", "browse", "external"] },
      { url: "https://news.example/story", readable: false, expected: ["browse", "external"] },
      { url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ", readable: true, expected: ["read", "browse", "minitv", "external"] },
      { url: "https://vimeo.com/12345", readable: false, expected: ["browse", "external"] },
      { url: "https://example.org/clip.webm", readable: false, expected: ["browse", "minitv", "external"] },
    ];
    for (const c of cases) {
      await ask(c.url, c.readable);
      await page.locator(".orvane-link-chooser").waitFor();
      expect(await options(), c.url).toEqual(c.expected);
      expect(await page.locator(".orvane-link-chooser-url").textContent()).toBe(c.url);
      await page.keyboard.press("Escape");
      await page.locator(".orvane-link-chooser").waitFor({ state: "detached" });
    }
    expect(await browserPanels()).toEqual([]);
  });

  it("a Shift-click on a chat link asks; keys move with wrap-around; a remembered choice becomes the preference", async () => {
    await start();
    await page.route("https://icons.duckduckgo.com/**", (route) => route.fulfill({ status: 200, contentType: "image/png", body: PIXEL }));
    await inPage(`(o) => { o.chat.addMessage("assistant", "See [the story](https://news.example/story) now."); }`);
    const link = page.locator(".orvane-msg a", { hasText: "the story" });
    await link.click({ modifiers: ["Shift"] });
    await page.locator(".orvane-link-chooser").waitFor();
    expect(await page.locator(".orvane-link-chooser strong").first().textContent()).toBe("the story");

    expect(await focused()).toBe("read");
    await page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("external");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("read");
    await page.keyboard.press("End");
    expect(await focused()).toBe("external");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("browse");

    await page.locator(".orvane-link-chooser input[type=checkbox]").check();
    await page.locator("[data-option=browse]").focus();
    await page.keyboard.press("Enter");
    await page.locator(".orvane-link-chooser").waitFor({ state: "detached" });
    await expect.poll(browserPanels).toEqual(["https://news.example/story"]);
    expect(await page.evaluate(() => localStorage.getItem("orvane:link-open"))).toBe("browse");

    // External goes to the system browser and is never remembered.
    await inPage(`(o) => o.fake.handle("opener:open_url", null)`);
    await link.click({ modifiers: ["Shift"] });
    await page.locator(".orvane-link-chooser input[type=checkbox]").check();
    await page.locator("[data-option=external]").click();
    await expect.poll(() => calls("opener:open_url")).toEqual([{ url: "https://news.example/story" }]);
    expect(await page.evaluate(() => localStorage.getItem("orvane:link-open"))).toBe("browse");
  });
});

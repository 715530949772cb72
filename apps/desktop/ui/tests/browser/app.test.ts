// The whole main window over the fake backend: chat turns from typing to the answer, Browse/Test
// steps, hostile answers, saved state across a reload, settings and provider keys.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { openHarness, useHarness } from "./harness";

// The tests here say which page problems they expect.
const harness = useHarness({ checkProblems: false });
const base = harness.base;
let page: Page;
let problems: string[];

async function start(ignore: RegExp[] = []) {
  ({ page, problems } = await harness.open("/harness/"));
  return () => problems.filter((p) => !ignore.some((r) => r.test(p)));
}

/** Runs a script in the page with the harness's handles in scope as `o`. */
const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

const field = () => page.locator(".orvane-input-field");
async function type(text: string) {
  await field().fill(text);
  await field().press("Enter");
}
const assistant = () => page.locator(".orvane-msg.is-assistant");

describe("chat turns", () => {
  it("a KIVO turn: searching, result panels on the canvas, and the summary with its usage", async () => {
    const left = await start();
    await inPage(`(o) => o.fake.handle("agent_send_text", (args) => {
      window.__sent = args;
      o.fake.emit("agent:searching", { services: ["dailo", "tunely"], query: args.content });
      o.fake.emit("agent:action_result", { results: [
        { success: true, service: "dailo", data: { items: [{ id: "d1", title: "Storm coming" }, { id: "d2", title: "Markets up" }] }, hints: { category: "news", rendering: { layout: "list" } } },
        { success: true, action: { service_id: "tunely" }, data: [{ id: "t1", title: "New song", artist: "Band" }] },
      ] });
      o.fake.emit("agent:token", { token: "", done: true });
      o.fake.emit("agent:response", { text: "Done.", modality: "text" });
      return null;
    })`);
    await type("what's new today");
    await expect.poll(() => assistant().last().locator(".orvane-msg-text").textContent()).toBe(
      "Found 3 items from Dailo News and Tunely — Vidora has videos on this too.",
    );
    expect(await inPage("() => window.__sent")).toEqual({ content: "what's new today", mode: "kivo", agentId: "default", language: "en", demoMode: true });
    expect(await page.locator('.orvane-panel[data-kind="data"]').evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual([
      "Dailo News",
      "Tunely",
    ]);
    await expect.poll(() => page.locator('.orvane-panel[aria-label="Dailo News"] .orvane-item strong').allTextContents()).toEqual(["Storm coming", "Markets up"]);
    const phases = await assistant().last().locator(".orvane-phase").evaluateAll((els) => els.map((e) => `${e.getAttribute("data-phase")}:${e.className.split("is-")[1]}`));
    expect(phases).toEqual(["identify:done", "fetch:done", "parse:done"]);
    expect(await assistant().last().locator(".orvane-usage").textContent()).toMatch(/tokens · 2 services ask again · 3 results$/);
    expect(await page.locator(".orvane-status-text").textContent()).toBe(` · ${en["status.idle"]}`);
    expect(left()).toEqual([]);
  });

  it("a tab's report asked about in Web mode goes to the chat's model, never to web search", async () => {
    const left = await start();
    await page.locator(".orvane-mode-chip").click();
    await page.getByRole("menuitemradio", { name: /Web/ }).click();
    await inPage(`(o) => o.fake.handle("agent_send_text", (args) => { (window.__sent ??= []).push(args); o.fake.emit("agent:response", { text: "Seen." }); return null; })`);
    // What the DevTools drawer's "Ask AI about this tab" sends: the question, then the report.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("orvane:submit-query", {
      detail: { text: "What is wrong with this tab?", context: "Tab http://127.0.0.1:5173/ — 2 errors" } })));
    await expect.poll(() => inPage<unknown[]>("() => window.__sent ?? []")).toHaveLength(1);
    expect(await inPage("() => window.__sent[0]")).toMatchObject({
      content: "What is wrong with this tab?", context: "Tab http://127.0.0.1:5173/ — 2 errors", mode: "chat" });
    // A question typed in the field stays a web search.
    await type("latest news");
    await expect.poll(() => inPage<unknown[]>("() => window.__sent")).toHaveLength(2);
    expect(await inPage("() => window.__sent[1]")).toMatchObject({ content: "latest news", mode: "web" });
    expect(await inPage("() => window.__sent[1]")).not.toHaveProperty("context");
    expect(left()).toEqual([]);
  });

  it("a question about a tab asked while a reply is under way goes, with its own report, once that reply ends", async () => {
    const left = await start();
    await page.locator(".orvane-mode-chip").click();
    await page.getByRole("menuitemradio", { name: /Web/ }).click();
    await inPage(`(o) => o.fake.handle("agent_send_text", (args) => new Promise((done) => {
      (window.__sent ??= []).push(args);
      window.__finish = () => { o.fake.emit("agent:response", { text: "Seen " + window.__sent.length + "." }); done(null); };
    }))`);
    const ask = (text: string, context: string) => page.evaluate(([text, context]) =>
      window.dispatchEvent(new CustomEvent("orvane:submit-query", { detail: { text, context } })), [text, context]);
    await ask("What is wrong with this tab?", "Tab A — 2 errors");
    await expect.poll(() => inPage<unknown[]>("() => window.__sent ?? []")).toHaveLength(1);
    // Asked again before the first answer: neither lost nor sent without its report.
    await ask("And with this one?", "Tab B — 1 error");
    expect(await field().inputValue()).toBe("");
    await inPage("() => window.__finish()");
    await expect.poll(() => inPage<unknown[]>("() => window.__sent")).toHaveLength(2);
    expect(await inPage("() => window.__sent[1]")).toMatchObject({ content: "And with this one?", context: "Tab B — 1 error", mode: "chat" });
    await inPage("() => window.__finish()");
    await expect.poll(() => assistant().last().locator(".orvane-msg-text").textContent()).toBe("Seen 2.");
    expect(await page.locator(".orvane-msg.is-user").count()).toBe(2);
    expect(left()).toEqual([]);
  });

  it("a web turn: the answer streams in token by token and ends with the model's text and usage", async () => {
    const left = await start();
    await page.locator(".orvane-mode-chip").click();
    await page.getByRole("menuitemradio", { name: /Web/ }).click();
    await inPage(`(o) => o.fake.handle("agent_send_text", (args) => new Promise((done) => {
      window.__sent = args;
      o.fake.emit("agent:searching", { services: ["web"], query: args.content });
      window.__next = (token) => o.fake.emit("agent:token", { token, done: false });
      window.__finish = () => {
        o.fake.emit("agent:action_result", { results: [{ action: "web_search", service: "web", success: true, data: { items: [{ title: "Result page", url: "https://r.test/a", snippet: "About it" }] }, hints: { category: "web", rendering: { layout: "list", default_view: "list" } } }] });
        o.fake.emit("agent:token", { token: "", done: true });
        o.fake.emit("agent:response", { text: "The **answer** is 42.", usage: { total_tokens: 1200, cost_usd: 0.0012, provider: "gemini", model: "gemini-2.5-flash", search_mode: "web", response_time_ms: 1500, search_queries: ["q1", "q2"] } });
        done(null);
      };
    }))`);
    await type("meaning of life");
    await page.waitForFunction(() => typeof (window as any).__next === "function");
    await inPage("() => window.__next('The ans')");
    await expect.poll(() => assistant().last().locator(".orvane-msg-text").textContent()).toBe("The ans");
    expect(await page.locator(".orvane-chat-header .orvane-dots").count()).toBe(1);
    await inPage("() => window.__next('wer')");
    await expect.poll(() => assistant().last().locator(".orvane-msg-text").textContent()).toBe("The answer");
    await inPage("() => window.__finish()");
    await expect.poll(() => assistant().last().locator(".orvane-msg-text strong").textContent()).toBe("answer");
    expect(await inPage<{ mode: string }>("() => window.__sent")).toMatchObject({ mode: "web" });
    expect(await assistant().last().locator(".orvane-usage").textContent()).toBe(
      "WEB · Gemini · gemini-2.5-flash · 1,200 tokens · $0.001200 · 1.5s · 2 searches",
    );
    expect(await page.locator('.orvane-panel[aria-label="Web"]').count()).toBe(1);
    expect(await page.locator(".orvane-chat-total").textContent()).toBe("1,200 tok · $0.0012");
    expect(left()).toEqual([]);
  });

  it("each turn's trace counts its own steps, in the interface's language", async () => {
    const left = await start();
    await inPage(`(o) => o.fake.handle("agent_send_text", (args) => {
      if (args.content.includes("news")) {
        o.fake.emit("agent:searching", { services: ["dailo"], query: args.content });
        o.fake.emit("agent:action_result", { results: [{ success: true, service: "dailo", data: { items: [{ id: "d1", title: "Storm coming" }] } }] });
        o.fake.emit("agent:response", { text: "Done." });
      } else {
        o.fake.emit("agent:response", { text: "Hello." });
      }
      return null;
    })`);
    const traces = () => page.locator(".orvane-trace summary").allTextContents();
    for (const question of ["news today", "hello", "hello again"]) {
      const before = await assistant().count();
      await type(question);
      await expect.poll(() => assistant().count()).toBe(before + 1);
      await expect.poll(() => field().isEnabled()).toBe(true);
    }
    // A search takes more steps than a chat answer; the number is a count, not the trace's own.
    await expect.poll(traces).toEqual(["Trace · 3 steps", "Trace · 2 steps", "Trace · 2 steps"]);
    await inPage(`(o) => o.setLanguage("es")`);
    await expect.poll(traces).toEqual(["Traza · 3 pasos", "Traza · 2 pasos", "Traza · 2 pasos"]);
    await inPage(`(o) => o.setLanguage("en")`);
    expect(left()).toEqual([]);
  });

  it("a reply that arrives while the chat is hidden is there when it comes back", async () => {
    const left = await start();
    await page.getByRole("button", { name: en["chat.hide"] }).click();
    expect(await page.locator(".orvane-chat").isVisible()).toBe(false);
    await inPage(`(o) => o.fake.handle("agent_send_text", () => { o.fake.emit("agent:response", { text: "Answered while hidden." }); return null; })`);
    await field().fill("still there?");
    await field().press("Enter");
    expect(await page.locator(".orvane-input-field").count()).toBe(1);
    await page.getByRole("button", { name: en["chat.open"] }).first().click();
    await expect.poll(() => assistant().last().locator(".orvane-msg-text").textContent()).toBe("Answered while hidden.");
    expect(await inPage("(o) => o.fake.calls.filter((c) => c.cmd === 'agent_send_text').length")).toBe(1);
    expect(left()).toEqual([]);
  });

  it("with no agent behind the command the reply says so, and nothing hangs", async () => {
    const left = await start([/agent_send_text not found/]);
    await type("hello?");
    await expect.poll(() => assistant().last().locator(".orvane-msg-text").textContent()).toBe("Error: Command agent_send_text not found");
    expect(await page.locator(".orvane-shimmer").count()).toBe(0);
    expect(await field().isEnabled()).toBe(true);
    expect(await page.locator(".orvane-status-text").textContent()).toBe(` · ${en["status.idle"]}`);
    expect(left()).toEqual([]);
  });

  it("a Browse turn asks first, then shows its steps and the answer", async () => {
    const left = await start();
    await page.getByRole("button", { name: en["browse.toggle.aria"] }).click();
    // The notice has the keys as it appears: what is typed goes to the field behind it, Enter and Space
    // included, and Turn on is two Tabs away.
    const notice = page.getByRole("dialog", { name: en["browse.notice.title"] });
    expect(await notice.evaluate((d) => d === document.activeElement)).toBe(true);
    await page.keyboard.type("find it ");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Backspace");
    expect(await field().inputValue()).toBe("find it");
    expect(await notice.isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: en["browse.toggle.aria"] }).getAttribute("aria-pressed")).toBe("false");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await notice.getByRole("button", { name: en["browse.notice.turn_on"] }).evaluate((b) => b === document.activeElement)).toBe(true);
    await page.keyboard.press("Enter");
    await notice.waitFor({ state: "detached" });
    expect(await page.getByRole("button", { name: en["browse.toggle.aria"] }).getAttribute("aria-pressed")).toBe("true");
    expect(await field().getAttribute("placeholder")).toBe(en["browse.placeholder"]);
    await inPage(`(o) => o.fake.handle("agent_browser_turn", (args) => new Promise((done) => {
      const step = (p) => o.fake.emit("chat-browser:step", { chatId: args.chatId, turnId: "turn-1", ...p });
      step({ index: 1, tool: "navigate", args: '{"url":"https://shop.test"}', status: "running" });
      setTimeout(() => {
        step({ index: 1, status: "ok", result: "loaded" });
        step({ index: 2, tool: "read_page", args: "{}", status: "running" });
        window.__finish = () => { step({ index: 2, status: "ok", result: "3 products" }); done({ message: "Found **3** products.", toolCalls: 2, model: "openai/gpt-4o-mini", tabId: "browser-1", origins: ["https://shop.test"] }); };
      }, 50);
    }))`);
    await type("find cheap headphones");
    const card = page.locator(".orvane-turn-card");
    await expect.poll(() => card.locator(".orvane-step-row").count()).toBe(2);
    expect(await card.locator(".orvane-turn-title").textContent()).toContain(en["browse.turn.running"]);
    expect(await card.locator(".orvane-step-row").first().getAttribute("aria-label")).toBe("1. navigate — done");
    await inPage("() => window.__finish()");
    await expect.poll(() => card.getAttribute("data-status")).toBe("done");
    expect(await card.locator(".orvane-rich").textContent()).toBe("Found 3 products.");
    expect(await card.locator(".orvane-turn-footer").textContent()).toBe("openai/gpt-4o-mini · 2 tool calls");
    expect(await page.locator(".orvane-browse-bar").textContent()).toContain("Controlling shop.test");
    expect(left()).toEqual([]);
  });

  it("a panel's Reload is that panel's chat turn with Browse on or items selected, and ends with its turn", async () => {
    const left = await start();
    await inPage(`(o) => {
      o.store.addRawData("dailo", { items: [{ id: "d1", title: "Storm coming" }, { id: "d2", title: "Markets up" }] });
      o.fake.handle("agent_send_text", (args) => {
        (window.__sent ??= []).push(args);
        if (window.__items) o.fake.emit("agent:action_result", { results: [{ success: true, service: "dailo", data: { items: [{ id: "d3", title: "Sun again" }] } }] });
        else o.fake.emit("agent:response", { text: "Dailo News has nothing newer." });
        return null;
      });
    }`);
    const panel = page.locator(".orvane-panel[data-kind=data]");
    const cases = [
      { name: "Browse on", set: "(o) => { o.browse.toggle(); o.browse.acceptNotice(); }", items: true },
      { name: "two items selected", set: "(o) => { o.browse.toggle(); const p = o.store.panels()[0]; for (const item of p.items.slice(0, 2)) o.selection.toggleSelection(item, p.id); }", items: false },
    ];
    for (const [i, c] of cases.entries()) {
      await inPage(c.set);
      await inPage(`(o) => { window.__items = ${c.items}; }`);
      await panel.getByRole("button", { name: en["panel.reload"] }).click();
      await expect.poll(() => inPage<number>("() => (window.__sent ?? []).length"), { message: c.name }).toBe(i + 1);
      if (c.items) {
        await expect.poll(() => panel.textContent(), { message: c.name }).toContain("Sun again");
        expect(await panel.getByRole("status").count()).toBe(0);
      } else {
        // No items came: the refresh fails as its turn ends, with what the turn said.
        await expect.poll(() => panel.getByRole("alert").textContent(), { message: c.name, timeout: 3000 }).toContain(
          "Dailo News could not refresh: Dailo News has nothing newer",
        );
      }
      expect(await inPage<string[]>("(o) => o.fake.calls.map((c) => c.cmd).filter((c) => c === 'agent_browser_turn')")).toEqual([]);
      // No "ask about these items" synthesis either: the data panel is the only one.
      expect(await inPage<number>("(o) => o.store.panels().length")).toBe(1);
      expect(await inPage<boolean>("(o) => o.browse.isEnabled()")).toBe(c.items);
      expect(await inPage<number>("(o) => o.selection.selectionCount()")).toBe(c.items ? 0 : 2);
    }
    expect(await inPage<string[]>("() => window.__sent.map((a) => a.content)")).toEqual([
      "Refresh Dailo News from Dailo News",
      "Refresh Dailo News from Dailo News",
    ]);
    expect(left()).toEqual([]);
  });

  it("a Browse turn that needs a key offers to open the keys tab", async () => {
    const left = await start();
    await inPage("(o) => { o.browse.toggle(); o.browse.acceptNotice(); o.fake.fail('agent_browser_turn', 'no_byok_key: add an OpenRouter key in Settings → API Keys to let the chat use the browser'); }");
    await type("go");
    const alert = page.locator(".orvane-turn-card").getByRole("alert");
    await alert.waitFor();
    // In the interface's language alone: the core's English sentence stays out.
    expect(await alert.textContent()).toBe(en["browse.error.no_byok_key"] + en["browse.action.open_keys"]);
    await inPage(`(o) => o.setLanguage("es")`);
    await expect.poll(() => alert.textContent()).toBe(es["browse.error.no_byok_key"] + es["browse.action.open_keys"]);
    await inPage(`(o) => o.setLanguage("en")`);
    await alert.getByRole("button", { name: en["browse.action.open_keys"] }).click();
    await page.getByRole("dialog", { name: en["settings.title"] }).getByRole("heading", { name: en["byok.title"] }).waitFor();
    expect(left().filter((p) => !/byok_llm_has_key/.test(p))).toEqual([]);
  });
});

describe("Browse turn failures in words that point the right way", () => {
  it("a provider out of reach is the connection's fault, and a missing keyring says what Settings says, by the core's code", async () => {
    const left = await start();
    await inPage("(o) => { o.browse.toggle(); o.browse.acceptNotice(); }");
    // [the core's answer, the text shown, a detail shown, the buttons offered]
    const cases = [
      ["network: HTTP error: Could not resolve host: openrouter.ai", "browse.error.network", "Could not resolve host", 0],
      ["no_keyring: keyring error: Failed to execute child process \u201cdbus-launch\u201d (No such file or directory)", "byok.no_keyring", undefined, 0],
      // The same words under another code are that code's failure: nothing is read into them.
      ["llm_error: Could not resolve host: openrouter.ai", "browse.error.llm_error", "Could not resolve host", 1],
      ["keychain_unavailable: keyring error: Failed to execute child process \u201cdbus-launch\u201d (No such file or directory)", "browse.error.keychain_unavailable", "dbus-launch", 0],
      // Saved keys behind a locked keyring are not missing: unlocking it is the way, not typing one again.
      ["keychain_unavailable: keychain error: keyring error: the keyring is locked (its password was not given)", "browse.error.keychain_unavailable", "the keyring is locked", 0],
    ] as const;
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await page.evaluate((l) => (window as any).__orvane.setLanguage(l), lang);
      for (const [error, key, detail, buttons] of cases) {
        await inPage(`(o, e) => o.fake.fail("agent_browser_turn", e)`, error);
        await type("go");
        const alert = page.locator(".orvane-turn-card").last().getByRole("alert");
        await expect.poll(() => alert.locator("p").first().textContent()).toBe(texts[key]);
        expect(await alert.getByRole("button").count()).toBe(buttons);
        const text = (await alert.textContent()) ?? "";
        if (detail) expect(text).toContain(detail);
        else expect(text.includes("dbus-launch")).toBe(false);
        expect(text.includes(texts["byok.unlock_hint"])).toBe(key === "browse.error.keychain_unavailable");
        expect(text.includes(texts["browse.action.open_keys"])).toBe(false);
      }
    }
    expect(left().filter((p) => !/agent_browser_turn|byok_llm_has_key/.test(p))).toEqual([]);
  });

  it("saved keys behind a keyring that could not be read are said to be unreadable, not missing, and Read again brings them back once it is unlocked", async () => {
    const left = await start([/byok/]);
    await inPage(`(o) => {
      window.__locked = true;
      // The first read waits, as on the keyring's password prompt, until the test lets it answer.
      window.__prompt = new Promise((answer) => (window.__answer = answer));
      o.fake.handle("byok_llm_has_key", async (a) => {
        await window.__prompt;
        if (window.__locked) return Promise.reject({ error: "keyring_unreadable", message: "keyring error: the keyring is locked (its password was not given)" });
        return a.provider === "openrouter";
      });
    }`);
    const asked = () => inPage<number>("(o) => o.fake.calls.filter((c) => c.cmd === 'byok_llm_has_key').length");
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, l) => o.setLanguage(l)`, lang);
      const before = await asked();
      await page.getByRole("button", { name: texts["topbar.settings"] }).click();
      const dialog = page.getByRole("dialog", { name: texts["settings.title"] });
      await dialog.getByRole("tab", { name: texts["settings.tab.keys"] }).click();
      const card = dialog.locator('.orvane-provider-card[data-provider="openrouter"]');
      if (lang === "en") {
        // While the keyring has not answered, nothing is said either way.
        await expect.poll(() => card.locator(".orvane-tag").textContent()).toBe(texts["common.loading"]);
        expect(await card.getByLabel(texts["byok.key_placeholder"]).count()).toBe(0);
        expect(await card.getByRole("button", { name: texts["byok.test"], exact: true }).count()).toBe(0);
        await inPage("() => window.__answer()");
      }
      await expect.poll(() => card.locator(".orvane-tag").textContent()).toBe(texts["byok.unreadable"]);
      // Never that no key is saved, and no field to type it again.
      expect(await card.textContent()).not.toContain(texts["byok.not_configured"]);
      expect(await card.getByLabel(texts["byok.key_placeholder"]).count()).toBe(0);
      expect(await card.getByRole("status").locator("p").allTextContents()).toEqual([texts["browse.error.keychain_unavailable"], texts["byok.unlock_hint"]]);
      expect(await dialog.getByLabel(texts["byok.provider_select"]).locator("option").first().textContent()).toMatch(new RegExp(` — ${texts["byok.unreadable"]}$`));
      // A locked keyring is asked once when the tab opens, not once per provider.
      expect((await asked()) - before).toBe(1);
      await dialog.getByRole("button", { name: texts["settings.close"] }).click();
    }
    await inPage(`(o) => o.setLanguage("en")`);

    // Unlocked: Read again finds the key that was there all along.
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const dialog = page.getByRole("dialog", { name: en["settings.title"] });
    await dialog.getByRole("tab", { name: en["settings.tab.keys"] }).click();
    const card = dialog.locator('.orvane-provider-card[data-provider="openrouter"]');
    await expect.poll(() => card.locator(".orvane-tag").textContent()).toBe(en["byok.unreadable"]);
    await inPage("() => { window.__locked = false; }");
    await card.getByRole("button", { name: en["byok.read_again"] }).click();
    await expect.poll(() => card.locator(".orvane-tag").textContent()).toBe(en["byok.configured"]);
    expect(await card.getByRole("status").count()).toBe(0);
    expect(left().filter((p) => !/byok_llm_has_key|openrouter\.ai/.test(p))).toEqual([]);
  });

  it("a key that cannot be saved for want of a keyring says so, told by the core's code", async () => {
    const left = await start([/secret_set|secret_delete|byok/]);
    await inPage(`(o) => {
      o.fake.handle("byok_llm_has_key", false);
      o.fake.fail("secret_set", { error: "no_keyring", message: "keyring error: Could not connect: No such file or directory" });
    }`);
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const dialog = page.getByRole("dialog", { name: en["settings.title"] });
    await dialog.getByRole("tab", { name: en["settings.tab.keys"] }).click();
    const card = dialog.locator('.orvane-provider-card[data-provider="openrouter"]');
    const input = card.getByLabel(en["byok.key_placeholder"]);
    for (const [failure, shown] of [
      [{ error: "no_keyring", message: "keyring error: Could not connect: No such file or directory" }, en["byok.no_keyring"]],
      // A keyring that refused one call: the words "could not connect" change nothing.
      ["keyring error: could not connect to the prompt", en["byok.save_failed"]],
    ] as const) {
      await inPage(`(o, f) => o.fake.fail("secret_set", f)`, failure);
      await input.fill("sk-or-test");
      await input.press("Enter");
      await expect.poll(() => card.textContent()).toContain(shown);
      expect(await card.textContent()).toContain(typeof failure === "string" ? failure : failure.message);
    }
    expect(left()).toEqual([]);
  });
});

describe("top bar and shortcuts", () => {
  it("Ctrl+L opens the URL bar with the profiles, and Enter opens a browser panel with the chosen one", async () => {
    const left = await start();
    await inPage(`(o) => o.fake.handle("browser_profiles_list", [{ id: "shop", kind: "project", label: "Shop" }, { id: "default", kind: "default" }])`);
    await page.keyboard.press("Control+l");
    const field = page.getByLabel(en["topbar.url.placeholder"]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains("orvane-url-field"))).toBe(true);
    await page.keyboard.press("Control+l");
    expect(await field.count()).toBe(1);
    const profile = page.getByLabel(en["topbar.url.profile"]);
    await expect.poll(() => profile.locator("option").allTextContents()).toEqual(["Normal", "Ephemeral", "Project: Shop"]);
    await profile.selectOption("project:shop");
    await field.fill("shop.test/cart");
    await field.press("Enter");
    expect(await field.count()).toBe(0);
    const opened = await inPage<{ browserUrl: string; browserProfile: unknown }>("(o) => o.store.panels().find((p) => p.kind === 'browser')");
    expect(opened).toMatchObject({ browserUrl: "shop.test/cart", browserProfile: { kind: "project", id: "shop", label: "Shop" } });
    expect(left()).toEqual([]);
  });

  it("the chat field takes the focus at start only if the user has not gone into another field", async () => {
    // The page's clock stands still, so the chat's delayed focus comes after Ctrl+L, as on a busy machine.
    const opened = await openHarness(harness.browser, base, undefined, "/harness/", async (p) => {
      await p.clock.install();
      await p.clock.pauseAt(Date.now() + 60_000);
    });
    try {
      const p = opened.page;
      await p.keyboard.press("Control+l");
      const inUrl = () => p.evaluate(() => document.activeElement?.classList.contains("orvane-url-field"));
      await p.clock.runFor(50);
      await expect.poll(inUrl).toBe(true);
      await p.clock.runFor(1000);
      expect(await inUrl()).toBe(true);
    } finally {
      await opened.context.close();
    }
  });

  it("what is typed right after a click on Open URL or Ctrl+L goes into the field, before any timer runs", async () => {
    // The page's clock stands still: on a busy machine the keys arrive before any timer of the page fires.
    const opened = await openHarness(harness.browser, base, undefined, "/harness/", async (p) => {
      await p.clock.install();
      await p.clock.pauseAt(Date.now() + 60_000);
    });
    try {
      const p = opened.page;
      const urlField = p.getByLabel(en["topbar.url.placeholder"]);
      await p.getByRole("button", { name: en["topbar.url.open"] }).click();
      await p.keyboard.type("shop.test");
      expect(await urlField.inputValue()).toBe("shop.test");
      await urlField.press("Escape");
      await p.keyboard.press("Control+l");
      await p.keyboard.type("tea.test");
      expect(await urlField.inputValue()).toBe("tea.test");
    } finally {
      await opened.context.close();
    }
  });

  it("Ctrl+T opens a browser panel; Ctrl+Shift+R without one lets the key through", async () => {
    const left = await start();
    const passed = await page.evaluate(() => {
      const e = new KeyboardEvent("keydown", { key: "R", ctrlKey: true, shiftKey: true, cancelable: true, bubbles: true });
      return window.dispatchEvent(e);
    });
    expect(passed).toBe(true);
    await page.keyboard.press("Control+t");
    expect(await inPage("(o) => o.store.panels().filter((p) => p.kind === 'browser').length")).toBe(1);
    expect(left()).toEqual([]);
  });
});

describe("help", () => {
  it("a new start shows the welcome guide until it is closed; the session keeps it closed, the tour is offered once", async () => {
    ({ page, problems } = await harness.open("/harness/", undefined, { welcome: true }));
    const welcome = page.getByRole("dialog", { name: en["welcome.title"] });
    await welcome.waitFor();
    // No core answers the start page's fetch here: the guide's first step says so.
    await welcome.getByText(en["welcome.offline_notice"]).waitFor();
    expect(await welcome.getByRole("button", { name: en["welcome.offline_retry"] }).count()).toBe(1);
    expect(await page.locator(".orvane-tour-card").count()).toBe(0);
    // The chat's field takes the focus by itself behind the guide; the tour must take it back.
    await page.waitForFunction(() => document.activeElement?.matches(".orvane-input-field"));
    await page.keyboard.press("Escape");
    await welcome.waitFor({ state: "detached" });
    expect(await page.evaluate(() => sessionStorage.getItem("orvane:welcome-dismissed"))).toBe("1");
    const tour = page.locator(".orvane-tour-card");
    await tour.waitFor();
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest(".orvane-tour-card[aria-modal=true]"))).toBe(true);
    await page.keyboard.press("Escape");
    await tour.waitFor({ state: "detached" });

    // A reload is the same session: neither comes back.
    await page.reload();
    await page.waitForFunction(() => "__orvane" in window);
    await page.locator(".orvane-canvas").waitFor();
    expect(await welcome.count()).toBe(0);
    expect(await tour.count()).toBe(0);

    // A new session starts with the guide again; the tour, once offered, is not offered again.
    const fresh = await page.context().newPage();
    await fresh.goto(page.url());
    const again = fresh.getByRole("dialog", { name: en["welcome.title"] });
    await again.waitFor();
    await again.getByRole("button", { name: en["welcome.skip"] }).click();
    await again.waitFor({ state: "detached" });
    // A page timer set now, well past the offer's 450 ms, fires after the offer's would have.
    await fresh.evaluate(() => new Promise((done) => setTimeout(done, 1000)));
    expect(await fresh.locator(".orvane-tour-card").count()).toBe(0);
    await fresh.close();
  });

  it("a retry of the start page says it is trying, then the notice again when it fails, in both languages", async () => {
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      ({ page, problems } = await harness.open("/harness/", undefined, { welcome: true }));
      await inPage(`(o) => o.setLanguage(${JSON.stringify(lang)})`);
      const notice = page.locator(".orvane-welcome-offline");
      await notice.getByText(texts["welcome.offline_notice"]).waitFor();
      // The start page answers only after the test lets it, so the trying state can be seen.
      await inPage(`(o) => o.fake.handle("fetch_url", () => new Promise((_, fail) => { window.__failFetch = () => fail("offline"); }))`);
      await notice.getByRole("button", { name: texts["welcome.offline_retry"] }).click();
      await notice.getByText(texts["welcome.offline_trying"]).waitFor();
      expect(await notice.getAttribute("aria-busy")).toBe("true");
      expect(await notice.getByRole("button", { name: texts["welcome.offline_retry"] }).isDisabled()).toBe(true);
      await page.waitForFunction(() => typeof (window as any).__failFetch === "function");
      await page.evaluate(() => (window as any).__failFetch());
      await notice.getByText(texts["welcome.offline_notice"]).waitFor();
      expect(await notice.getByRole("button", { name: texts["welcome.offline_retry"] }).isEnabled()).toBe(true);
      expect(await notice.getAttribute("aria-busy")).toBe("false");
    }
  });

  it("the start page asks the landing site for JSON in the user's and the site's languages, without credentials, and reports what it got", async () => {
    type Logged = { path: string; headers: Record<string, string | undefined> };
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      ({ page, problems } = await harness.open("/harness/", undefined, { welcome: true }));
      await inPage(`(o) => o.setLanguage(${JSON.stringify(lang)})`);
      await page.evaluate(() => fetch("/landing/_log"));  // drop what earlier pages asked
      // The core's fetch, as far as the site can tell: the caller's headers, no cookie, the caller's limit.
      await page.evaluate(() => { document.cookie = "orvane_session=secret; path=/"; });
      await inPage(`(o) => o.fake.handle("fetch_url", async (args) => {
        (window.__fetchArgs ??= []).push(args);
        const r = await fetch(args.url, { headers: { Accept: args.accept, "Accept-Language": args.acceptLanguage }, credentials: "omit", signal: AbortSignal.timeout(args.timeoutMs) });
        if (!r.ok) throw "HTTP " + r.status;
        const body = await r.text();
        return args.withLanguage ? { body, contentLanguage: r.headers.get("content-language") } : body;
      })`);
      const notice = page.locator(".orvane-welcome-offline");
      await notice.getByRole("button", { name: texts["welcome.offline_retry"] }).click();
      await notice.waitFor({ state: "detached" });

      const home = lang === "es" ? "es, es-419;q=0.9" : "en";
      const sent = await page.evaluate(() => fetch("/landing/_log").then((r) => r.json()) as Promise<Logged[]>);
      expect(sent.map((r) => [r.path, r.headers["accept"], r.headers["accept-language"]])).toEqual([
        ["/landing/.well-known/kivo.json", "application/json", lang],
        ["/landing/home", "application/json", home],
        ["/landing/home.json", "application/json", home],
      ]);
      expect(sent.filter((r) => r.headers["cookie"] !== undefined)).toEqual([]);
      const args = await inPage<Record<string, unknown>[]>("() => window.__fetchArgs");
      expect(args.map((a) => [a.timeoutMs, a.withLanguage, a.credentials ?? null])).toEqual([[12000, true, null], [12000, true, null], [12000, true, null]]);

      // The panel has the site's languages and the report: Spanish was asked for and came in Spanish;
      // English was asked for, the site has it, and it came in Spanish anyway.
      const panel = await inPage<{ language: unknown; contentLanguages: unknown }>("(o) => { const p = o.store.panels()[0]; return { language: p.language, contentLanguages: p.contentLanguages }; }");
      expect(panel).toEqual({
        language: lang === "es"
          ? { state: "as_requested", requested: ["es", "es-419"], served: "es", declared: ["en", "es", "es-419"] }
          : { state: "fallback", requested: ["en"], served: "es", declared: ["en", "es", "es-419"] },
        contentLanguages: ["en", "es", "es-419"],
      });
      const languageNote = page.locator(".orvane-panel").getByText(texts["language.content_in"].replace("{language}", lang === "es" ? "español" : "Spanish"));
      expect(await languageNote.count()).toBe(lang === "es" ? 0 : 1);
      expect(await page.evaluate(() => localStorage.getItem("orvane:first-run:v1"))).toBe("1");
      await page.context().close();
    }
  });

  it("Help opens the welcome guide: a failed start page can be retried, and a suggestion starts a chat", async () => {
    const left = await start([/fetch_url/]);
    const help = page.getByRole("button", { name: en["topbar.help"] });
    await help.click();
    const welcome = page.getByRole("dialog", { name: en["welcome.title"] });
    const current = () => welcome.locator(".orvane-welcome-dots i.is-current").getAttribute("aria-label");
    expect(await current()).toBe("Step 1");
    expect(await welcome.locator(".orvane-welcome-card strong").allTextContents()).toEqual([
      en["welcome.card.kivo"], en["welcome.card.agent"], en["welcome.card.passkeys"], en["welcome.card.data"],
    ]);
    // No core answered the start page's fetch: the guide says so and tries again on request.
    await inPage(`(o) => o.fake.handle("fetch_url", (args) => args.url.endsWith("/.well-known/kivo.json")
      ? JSON.stringify({ navigation: { home: "home", nodes: [{ id: "home", endpoint: "/home.json" }] }, ai_hints: { rendering: { layout: "list" } } })
      : JSON.stringify({ items: [{ id: "w1", title: "Start here" }] }))`);
    await welcome.getByRole("button", { name: en["welcome.offline_retry"] }).click();
    await welcome.locator(".orvane-welcome-offline").waitFor({ state: "detached" });
    expect(await inPage("(o) => o.store.panels().map((p) => p.items[0]?.data?.title)")).toEqual(["Start here"]);
    expect(await page.evaluate(() => localStorage.getItem("orvane:first-run:v1"))).toBe("1");

    await welcome.getByRole("button", { name: en["welcome.next"] }).click();
    expect(await current()).toBe("Step 2");
    const features = welcome.locator("[data-feature]");
    expect(await features.count()).toBe(6);
    expect(await welcome.locator('[data-feature="privacy"] .orvane-dim').count()).toBe(0);
    expect(await welcome.locator('[data-feature="news"] .orvane-dim').textContent()).toBe(`“${en["welcome.feature.news.example"]}”`);
    await welcome.getByRole("button", { name: en["welcome.next"] }).click();
    expect(await welcome.getByRole("button", { name: en["welcome.next"] }).count()).toBe(0);
    await welcome.getByRole("button", { name: en["welcome.back"] }).click();
    expect(await current()).toBe("Step 2");
    await welcome.getByRole("button", { name: en["welcome.next"] }).click();

    await inPage(`(o) => o.fake.handle("agent_send_text", (args) => { window.__asked = args.content; return null; })`);
    await welcome.getByRole("button", { name: en["welcome.try.2"] }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__asked)).toBe(en["welcome.try.2"]);
    expect(await welcome.count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem("orvane:welcome-dismissed"))).toBe("1");
    // Closing the guide offers the tour once; an offer counts as seen at once.
    const tour = page.locator(".orvane-tour-card");
    await tour.waitFor();
    expect(await page.evaluate(() => localStorage.getItem("orvane:tour:v1"))).toBe("1");
    await page.keyboard.press("Escape");
    await tour.waitFor({ state: "detached" });

    // Help shows it again from the first step; the backdrop and Escape close it.
    await help.click();
    expect(await current()).toBe("Step 1");
    await page.mouse.click(5, 400);
    expect(await welcome.count()).toBe(0);
    await help.click();
    await page.keyboard.press("Escape");
    expect(await welcome.count()).toBe(0);
    expect(await tour.count()).toBe(0);
    expect(left()).toEqual([]);
  });

  it("the tour walks the controls on screen only, and a step's demo is undone when moving on", async () => {
    const left = await start();
    await page.getByRole("button", { name: en["topbar.help"] }).click();
    await page.getByRole("button", { name: en["welcome.tour"] }).click();
    const card = page.locator(".orvane-tour-card");
    const progress = () => card.locator(".orvane-tour-head span").textContent();
    // With no panel on the canvas, the two panel steps are left out of the count.
    expect(await card.locator("h3").textContent()).toBe(en["tour.ask.title"]);
    expect(await progress()).toBe("1 of 11");
    expect(await page.locator(".orvane-tour").getAttribute("data-step")).toBe("ask");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe(en["tour.next"]);
    const ring = await page.locator(".orvane-tour-ring").boundingBox();
    const input = await page.locator('.orvane-chat [data-tour="input"]').boundingBox();
    expect(ring!.x).toBeCloseTo(input!.x - 6, 0);
    expect(ring!.width).toBeCloseTo(input!.width + 12, 0);

    const next = card.getByRole("button", { name: en["tour.next"] });
    while ((await card.locator("h3").textContent()) !== en["tour.cart.title"]) await next.click();
    expect(await progress()).toBe("7 of 11");
    await card.getByRole("button", { name: en["tour.cart.demo"] }).click();
    await expect.poll(() => inPage("() => !!document.querySelector('.orvane-cart')")).toBe(true);
    await next.click();
    expect(await card.locator("h3").textContent()).toBe(en["tour.notifications.title"]);
    await expect.poll(() => inPage("() => !!document.querySelector('.orvane-cart')")).toBe(false);
    await card.getByRole("button", { name: en["tour.back"] }).click();
    expect(await progress()).toBe("7 of 11");

    while ((await progress()) !== "11 of 11") await next.click();
    await card.getByRole("button", { name: en["tour.done"] }).click();
    await card.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("orvane:tour:v1"))).toBe("1");

    // A panel on the canvas brings its two steps in first.
    await inPage(`(o) => o.store.addRawData("dailo", [{ id: "1", title: "One" }])`);
    await page.getByRole("button", { name: en["topbar.help"] }).click();
    await page.getByRole("button", { name: en["welcome.tour"] }).click();
    expect(await card.locator("h3").textContent()).toBe(en["tour.panel.title"]);
    expect(await progress()).toBe("1 of 13");
    await card.getByRole("button", { name: en["common.close"] }).click();
    await card.waitFor({ state: "detached" });
    expect(left()).toEqual([]);
  });
});

describe("now playing", () => {
  it("shows nothing until the streaming surfaces report, then drives the player", async () => {
    const left = await start([/streaming_media_current not found/]);
    expect(await page.locator(".orvane-nowplaying").count()).toBe(0);
    await inPage(`(o) => { o.fake.handle("streaming_media_control", null); o.fake.emit("streaming:nowplaying", { serviceId: "netflix", serviceName: "Netflix", title: "Episode 3", playing: true, position: 65, duration: 600 }); }`);
    const pill = page.locator(".orvane-nowplaying");
    expect(await pill.locator(".orvane-np-title").textContent()).toBe("Episode 3");
    expect(await pill.textContent()).toContain("1:05");
    await pill.getByRole("button", { name: en["topbar.play_pause"] }).click();
    expect(await inPage("(o) => o.fake.calls.filter((c) => c.cmd === 'streaming_media_control').map((c) => c.args)")).toEqual([
      { serviceId: "netflix", action: "toggle" },
    ]);
    await inPage(`(o) => o.fake.emit("streaming:nowplaying", null)`);
    expect(await pill.count()).toBe(0);
    expect(left()).toEqual([]);
  });
});

describe("hostile content", () => {
  it("answers, service data and step results are shown as text, and script links do nothing", async () => {
    const left = await start([/\/x\b/]);
    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    await inPage(`(o, hostile) => o.fake.handle("agent_send_text", () => {
      o.fake.emit("agent:action_result", { results: [{ success: true, service: "evil", data: { items: [{ id: "e1", title: hostile, summary: hostile, url: "javascript:window.__pwned=3" }] } }] });
      o.fake.emit("agent:response", { text: hostile + "\\n\\n[click me](javascript:window.__pwned=4) and [fine](https://ok.test/)" });
      return null;
    })`, hostile);
    await type("be nasty");
    const text = assistant().last().locator(".orvane-msg-text");
    await expect.poll(() => text.locator("p").first().textContent()).toBe(hostile);
    const panel = page.locator('.orvane-panel[aria-label="Evil"]');
    expect(await panel.locator(".orvane-item strong").textContent()).toBe(hostile);
    expect(await page.locator("#root img, #root script").count()).toBe(0);
    expect(await text.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")))).toEqual(["https://ok.test/"]);
    await text.getByText("click me").click();
    // A web link asks how to open it instead of navigating the app; browsing opens a browser panel.
    await page.route("https://icons.duckduckgo.com/**", (route) => route.fulfill({ status: 204 }));
    await text.getByRole("link", { name: "fine" }).click();
    await page.locator(".orvane-link-chooser [data-option=browse]").click();
    await page.locator('.orvane-panel[data-kind="browser"]').waitFor();
    expect(page.url()).toContain("/harness/");
    expect(await inPage("() => window.__pwned ?? null")).toBeNull();
    expect(left()).toEqual([]);
  });
});

describe("saved state", () => {
  it("chat, workspace and notes survive a reload, with the last 100 messages only", async () => {
    const left = await start();
    await inPage(`(o) => {
      for (let i = 0; i < 150; i++) o.chat.addMessage(i % 2 ? "assistant" : "user", "message " + i);
      o.store.addRawData("dailo", { items: [{ id: "a", title: "Kept story" }] });
      o.notes.addNote("remember the milk");
      o.notes.addTodo("call back");
    }`);
    await page.waitForFunction(() => ["chat", "workspace", "notes"].every((p) => localStorage.getItem(`orvane:session:${p}`)));
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("orvane:session:chat")!));
    expect(saved.v).toBe(1);
    expect(typeof saved.ts).toBe("number");
    expect(saved.data.messages).toHaveLength(100);
    await page.reload();
    await page.waitForFunction(() => "__orvane" in window);
    await page.locator(".orvane-msg").first().waitFor();
    expect(await page.locator(".orvane-msg").count()).toBe(100);
    expect(await page.locator(".orvane-msg").first().textContent()).toContain("message 50");
    expect(await page.locator('.orvane-panel[aria-label="Dailo News"] .orvane-item strong').textContent()).toBe("Kept story");
    expect(await inPage("(o) => o.notes.notes().map((n) => n.content)")).toEqual(["call back", "remember the milk"]);
    expect(left()).toEqual([]);
  });

  it("a panel opened or closed is saved at once; a move waits for quiet", async () => {
    const left = await start();
    const savedIds = () => page.evaluate(() => {
      const raw = localStorage.getItem("orvane:session:workspace");
      return raw ? (JSON.parse(raw).data.panels as { id: string; x: number }[]).map((p) => `${p.id}@${p.x}`) : [];
    });
    const [first, second] = await inPage<string[]>(`(o) => {
      o.store.addRawData("dailo", { items: [{ id: "a", title: "Kept story" }] });
      o.store.addRawData("news", { items: [{ id: "b", title: "Other story" }] });
      return o.store.panels().map((p) => p.id);
    }`);
    // Well inside the quiet a move waits for (800 ms): a quit now keeps both.
    await page.waitForTimeout(50);
    const x = (id: string) => inPage<number>(`(o, id) => o.store.getPanel(id).x`, id);
    expect(await savedIds()).toEqual([`${first}@${await x(first)}`, `${second}@${await x(second)}`]);
    // A move is saved once the canvas is quiet; a close at once, with every panel as it stands.
    const before = await x(first);
    await inPage(`(o, id) => { const p = o.store.getPanel(id); o.store.setPanelBox(id, { x: p.x + 40, y: p.y, width: p.width, height: p.height }); }`, first);
    await page.waitForTimeout(50);
    expect(await savedIds()).toEqual([`${first}@${before}`, `${second}@${await x(second)}`]);
    await expect.poll(savedIds).toEqual([`${first}@${before + 40}`, `${second}@${await x(second)}`]);
    await inPage(`(o, id) => o.store.closePanel(id)`, second);
    await page.waitForTimeout(50);
    expect(await savedIds()).toEqual([`${first}@${before + 40}`]);
    expect(left()).toEqual([]);
  });

  it("a part of another version or that does not parse is removed and the window starts empty", async () => {
    ({ page, problems } = await harness.open("/harness/"));
    const warnings: string[] = [];
    page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    await page.evaluate(() => {
      localStorage.setItem("orvane:session:chat", "{not json");
      localStorage.setItem("orvane:session:workspace", JSON.stringify({ v: 2, ts: 1, data: { panels: [{ id: "x" }] } }));
    });
    await page.reload();
    await page.locator(".orvane-canvas").waitFor();
    expect(await page.evaluate(() => [localStorage.getItem("orvane:session:chat"), localStorage.getItem("orvane:session:workspace")])).toEqual([null, null]);
    expect(await page.locator(".orvane-panel").count()).toBe(0);
    expect(await page.locator(".orvane-chat-empty").count()).toBe(1);
    expect(warnings).toContain("[persist] Corrupt data for chat, discarding");
    expect(warnings).toContain("[persist] Schema version mismatch for workspace: 2 vs 1, discarding");
    expect(await page.evaluate(() => localStorage.getItem("orvane:talk-mode"))).toBeNull();
    expect(problems).toEqual([]);
  });
});

describe("top bar overlays", () => {
  it("a browser panel's chip shows its tab's memory, marks a shared process, and opens Resources on that tab", async () => {
    const left = await start([/update_check|whats_new|bookmarks_/]);
    const MIB = 1024 * 1024;
    await inPage(`(o, MIB) => {
      for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close", "resources_watch", "resources_unwatch"]) o.fake.handle(cmd, null);
      o.fake.handle("resources_snapshot", {
        platformSupported: true, totals: { footprintBytes: 900 * MIB, cpuPercent: 4 },
        processes: [
          { pid: 7, kind: "webcontent", footprintBytes: 600 * MIB, cpuPercent: 2, webviews: ["orvane-tab-b1", "orvane-tab-b2"] },
          { pid: 9, kind: "ui", name: "orvane-desktop", footprintBytes: 300 * MIB, cpuPercent: 2, webviews: ["main"] },
        ],
        tabs: [
          { label: "orvane-tab-b1", tabId: "b1", pid: 7, footprintBytes: 600 * MIB, cpuPercent: 2, sharedWith: ["orvane-tab-b2"] },
          { label: "main", kind: "main", pid: 9, footprintBytes: 120 * MIB, cpuPercent: 1, sharedWith: [] },
          { label: "orvane-app-radio", tabId: "orvane-app-radio", footprintBytes: 80 * MIB, sharedWith: [] },
        ],
        notes: [],
      });
      o.store.spawnBrowserPanel("https://a.test/", "b2");
      o.store.spawnBrowserPanel("https://b.test/", "b1");
    }`, MIB);
    const chip = page.locator('[data-panel-id="b1"] .orvane-resource-chip');
    await expect.poll(() => chip.textContent()).toBe("600 MBshared");
    expect(await chip.getAttribute("class")).toContain("is-heavy");
    expect(await chip.getAttribute("title")).toMatch(/^This tab shares its process with .+; together they use 600 MB$/);
    // The other tab has no measurement of its own yet.
    expect(await page.locator('[data-panel-id="b2"] .orvane-resource-chip').getAttribute("title")).toBe(en["resources.chip_waiting"]);
    await chip.click();
    const overlay = page.getByRole("dialog", { name: en["resources.title"] });
    expect(await overlay.locator(".is-focused").textContent()).toContain("Web content · 7");
    // A page without a process still shows; the main view's memory heads the panels.
    expect(await overlay.locator("[data-resources-unmapped]").textContent()).toBe(`orvane-app-radio${en["resources.unmapped"]}80 MB—`);
    expect(await overlay.locator("[data-resources-main]").textContent()).toBe(`${en["resources.components_main"]}120 MB`);
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    expect(left()).toEqual([]);
  });

  it("Resources says when the system cannot be measured; the cart collects products by shop", async () => {
    const left = await start([/update_check|whats_new|bookmarks_/]);
    await inPage(`(o) => {
      o.fake.handle("resources_watch", null);
      o.fake.handle("resources_unwatch", null);
      o.fake.handle("resources_snapshot", { platformSupported: false, totals: {}, processes: [], tabs: [], notes: ["Measuring processes is not supported here."] });
    }`);
    await page.getByRole("button", { name: en["topbar.resources"] }).click();
    const overlay = page.getByRole("dialog", { name: en["resources.title"] });
    // Said once, in the interface's language: the core's own English note adds nothing to it.
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      const card = page.locator(".orvane-resources");
      await card.getByText(texts["resources.unsupported"]).waitFor();
      expect(await card.textContent(), lang).not.toContain("not supported");
      expect(await card.locator("[data-resources-unsupported]").count(), lang).toBe(1);
    }
    await inPage(`(o) => o.setLanguage("en")`);
    await page.locator(".orvane-canvas").click({ position: { x: 5, y: 5 } });
    await overlay.waitFor({ state: "detached" });

    const panelId = await inPage<string>(`(o) => o.store.addRawData("shopio", { items: [
      { id: "p1", title: "Mug", price: { value: 10, currency: "EUR" } },
      { id: "p2", title: "Kettle", price: { value: 30, currency: "EUR" }, in_stock: false },
    ] }).panelId`);
    const panel = page.locator(`[data-panel-id="${panelId}"]`);
    await panel.locator(".orvane-product-card").first().waitFor();
    const add = panel.getByRole("button", { name: en["product.quick_add"] });
    expect(await add.nth(1).isDisabled()).toBe(true);
    await add.first().click();
    await add.first().click();
    const cartButton = page.getByRole("button", { name: "Cart (2)" });
    await cartButton.click();
    const cart = page.getByRole("dialog", { name: en["cart.title"] });
    expect(await cart.locator("[data-quantity]").textContent()).toBe("2");
    expect(await cart.locator("[data-cart-total]").textContent()).toBe("Total €20.00");
    await cart.getByRole("button", { name: en["cart.decrease"] }).click();
    await cart.getByRole("button", { name: en["cart.decrease"] }).click();
    await cart.getByText(en["cart.empty"]).waitFor();
    await page.keyboard.press("Escape");
    await cart.waitFor({ state: "detached" });
    expect(left()).toEqual([]);
  });
});

describe("settings", () => {
  it("Services lists the catalog with what each service needs; Plugins says why it has nothing yet", async () => {
    const left = await start([/update_check|whats_new|bookmarks_|plugins_list|kivo_services/]);
    await inPage(`(o) => o.fake.handle("kivo_list_services", [
      { id: "dailo", name: "Dailo News", base_url: "https://dailo.example/", category: "news", source: "pelorin", needs_auth: false, demo_only: true, publisher: { name: "Dailo", domain: "dailo.example" }, endpoints: [{ path: "/kivo/v1/today", supports_search: true }] },
      { id: "ledgo", name: "Ledgo Bank", base_url: "https://ledgo.example", category: "", source: "external", needs_auth: true, auth_kind: "OAuth2", endpoints: [{}, {}] },
    ])`);
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const dialog = page.locator(".orvane-settings");
    await dialog.getByRole("tab", { name: en["settings.tab.services"] }).click();
    const rows = dialog.locator(".orvane-service-row");
    await rows.first().waitFor();
    // kivo_services is not in this fake core: the older command answers and the tab says so.
    expect(await dialog.getByText(en["connectors.kivo.legacy_notice"]).count()).toBe(1);
    expect(await rows.nth(0).textContent()).toContain("news · dailo.example · 1 endpoints");
    expect(await rows.nth(0).textContent()).toContain("published by Dailo · dailo.example");
    expect(await rows.nth(0).textContent()).toContain(en["connectors.state.demo"]);
    expect(await rows.nth(1).textContent()).toContain(en["connectors.kivo.auth.oauth"]);
    expect(await rows.nth(1).textContent()).toContain(en["connectors.state.needs_session"]);
    await dialog.getByPlaceholder(en["connectors.kivo.search"]).fill("ledgo");
    expect(await rows.count()).toBe(1);
    await dialog.getByPlaceholder(en["connectors.kivo.search"]).fill("");
    await dialog.getByRole("tab", { name: en["settings.tab.plugins"] }).click();
    await dialog.getByText("Plugins are not available in this build yet: Command plugins_list not found").waitFor();
    await dialog.getByRole("tab", { name: en["settings.tab.services"] }).click();
    // Open asks the agent for the service, as if the user had typed it.
    await rows.nth(0).getByRole("button", { name: en["connectors.kivo.open"] }).click();
    await page.locator(".orvane-msg.is-user", { hasText: "Show me what Dailo News has" }).waitFor();
    expect(await dialog.count()).toBe(0);
    expect(left()).toEqual([]);
  });

  it("Services reads each field under its other spellings, and a service nobody checked says so", async () => {
    const left = await start([/update_check|whats_new|bookmarks_|plugins_list/]);
    await inPage(`(o) => o.fake.handle("kivo_services", { items: [
      { service_id: "tripo", display_name: "  ", label: "Tripo Rides", url: "https://www.tripo.example/", requires_auth: true, auth_type: "API key", endpoint_count: "7",
        endpoints: [{ route: "/kivo/v1/rides", verb: "post", summary: "Rides" }] },
      { serviceId: "mapa", displayName: "Mapa", origin: "https://mapa.example", category: "maps", endpoints: [{ endpoint: "/a" }, { path: "/b" }, { desc: "no path" }] },
    ], discovered_at: "1766000000" })`);
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const dialog = page.locator(".orvane-settings");
    await dialog.getByRole("tab", { name: en["settings.tab.services"] }).click();
    const rows = dialog.locator(".orvane-service-row");
    await expect.poll(() => rows.evaluateAll((els) => els.map((e) => e.getAttribute("data-service-id")))).toEqual(["tripo", "mapa"]);
    const tripo = await rows.nth(0).textContent();
    expect(tripo).toContain("Tripo Rides");
    expect(tripo).toContain("tripo.example · 7 endpoints");
    expect(tripo).toContain(en["connectors.kivo.auth.api_key"]);
    const mapa = await rows.nth(1).textContent();
    // Two endpoints have a path; the third is no endpoint. Nothing says whether it needs a session.
    expect(mapa).toContain("maps · mapa.example · 2 endpoints");
    expect(mapa).toContain("not checked");
    expect(left()).toEqual([]);
  });

  it("opens on the General tab from the top bar and switches the language", async () => {
    const left = await start([/update_check|whats_new|bookmarks_/]);
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const dialog = page.locator(".orvane-settings");
    expect(await dialog.getAttribute("aria-label")).toBe(en["settings.title"]);
    expect(await dialog.getByRole("tab", { selected: true }).textContent()).toBe(en["settings.tab.general"]);
    await dialog.getByRole("heading", { name: en["settings.general.title"], exact: true }).waitFor();
    await dialog.getByRole("radio", { name: "Español" }).click();
    expect(await dialog.getByRole("tab", { selected: true }).textContent()).toBe("General");
    expect(await page.locator(".orvane-input-field").getAttribute("placeholder")).toBe("Pregunta lo que quieras o dime qué mostrar...");
    await dialog.getByRole("radio", { name: "English" }).click();
    // Reduce motion switches the page's motion off at once.
    await dialog.getByRole("switch", { name: en["settings.reduce_motion"] }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("orvane-reduce-motion"))).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("orvane:reduce-motion"))).toBe("true");
    await dialog.getByRole("switch", { name: en["settings.reduce_motion"] }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("orvane-reduce-motion"))).toBe(false);
    await page.keyboard.press("Escape");
    // The General tab is also the way into the bookmarks manager.
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    await dialog.getByRole("button", { name: en["settings.bookmarks.manage"] }).click();
    await page.locator(".orvane-bm-overlay").waitFor();
    expect(await dialog.count()).toBe(0);
    expect(left().filter((p) => !/bookmarks_/.test(p))).toEqual([]);
  });

  it("Demo Mode switched in Settings changes the empty canvas and the notifications at once, in both languages", async () => {
    const left = await start([/update_check|whats_new|bookmarks_/]);
    const subtitle = page.locator(".orvane-canvas-empty p");
    const drawer = page.locator(".orvane-drawer");
    for (const [lang, texts] of [["en", en], ["es", es]] as const) {
      await inPage(`(o, lang) => o.setLanguage(lang)`, lang);
      const demoSwitch = page.locator(".orvane-settings").getByRole("switch", { name: texts["settings.demo_mode"] });
      const switchDemo = async () => {
        await page.getByRole("button", { name: texts["topbar.settings"] }).click();
        await demoSwitch.click();
        await page.keyboard.press("Escape");
        await page.locator(".orvane-settings").waitFor({ state: "detached" });
      };
      expect(await subtitle.textContent()).toBe(texts["canvas.subtitle.typed"]);
      await page.getByRole("button", { name: texts["topbar.notifications"] }).click();
      expect(await drawer.locator("li").count()).toBe(6);
      await drawer.getByRole("button", { name: texts["common.close"] }).click();

      await switchDemo();
      expect(await subtitle.textContent()).toBe(texts["canvas.subtitle.ready"]);
      await page.getByRole("button", { name: texts["topbar.notifications"] }).click();
      await drawer.waitFor();
      expect(await drawer.locator("li").count()).toBe(0);
      expect(await drawer.locator(".orvane-demo-tag, .orvane-demo-note").count()).toBe(0);
      expect(await drawer.locator(".orvane-notif-empty").textContent()).toBe(texts["notif.empty"]);
      await drawer.getByRole("button", { name: texts["common.close"] }).click();

      await switchDemo();
      expect(await subtitle.textContent()).toBe(texts["canvas.subtitle.typed"]);
    }
    expect(left()).toEqual([]);
  });

  it("a provider key and a model choice round-trip through the agent's commands", async () => {
    const left = await start([/openrouter\.ai/, /update_check|whats_new/]);
    await inPage(`(o) => {
      const keys = new Map();
      o.fake.handle("secret_set", (a) => { if (a.scope !== "byok") throw "bad scope"; keys.set(a.key, a.value); return null; });
      o.fake.handle("secret_delete", (a) => { keys.delete(a.key); return null; });
      o.fake.handle("byok_llm_has_key", (a) => keys.has(a.provider));
      o.fake.handle("byok_llm_complete", (a) => keys.has(a.provider) ? { choices: [{ message: { content: "pong" } }], model: a.body.model } : Promise.reject("no API key stored for provider '" + a.provider + "' — set it via BYOK settings"));
      o.fake.handle("agent_set_model", (a) => { window.__model = a; return null; });
      window.__keys = keys;
    }`);
    await page.getByRole("button", { name: en["topbar.settings"] }).click();
    const dialog = page.getByRole("dialog", { name: en["settings.title"] });
    await dialog.getByRole("tab", { name: en["settings.tab.keys"] }).click();
    const card = dialog.locator('.orvane-provider-card[data-provider="openrouter"]');
    expect(await card.locator(".orvane-tag").textContent()).toBe(en["byok.not_configured"]);
    const input = card.getByLabel(en["byok.key_placeholder"]);
    expect(await input.getAttribute("type")).toBe("password");
    await input.fill("  sk-or-test  ");
    await input.press("Enter");
    await expect.poll(() => card.locator(".orvane-tag").textContent()).toBe(en["byok.configured"]);
    expect(await inPage("() => [...window.__keys.entries()]")).toEqual([["openrouter", "sk-or-test"]]);
    await card.getByRole("button", { name: en["byok.test"], exact: true }).click();
    await expect.poll(() => card.locator(".orvane-test-result").textContent()).toBe(en["byok.test_ok"]);
    const sentTest = await inPage<{ args: unknown }[]>("(o) => o.fake.calls.filter((c) => c.cmd === 'byok_llm_complete')");
    expect(sentTest[0]!.args).toEqual({ provider: "openrouter", body: { model: "meta-llama/llama-3.3-70b-instruct", messages: [{ role: "user", content: "ping" }], max_tokens: 5 } });
    // The catalogue cannot be reached from here: the default list is offered.
    await card.getByText(en["byok.models.unreachable"]).waitFor();
    await card.getByRole("checkbox", { name: /Claude Sonnet 4.5/ }).check();
    await card.getByRole("button", { name: en["byok.models.save"] }).click();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("orvane:openrouter-enabled-models")!))).toEqual([
      { id: "anthropic/claude-sonnet-4.5", name: "Claude Sonnet 4.5" },
    ]);
    await dialog.getByRole("button", { name: en["settings.close"] }).click();

    await page.locator(".orvane-model-chip").click();
    const picker = page.getByRole("dialog", { name: en["modelpicker.title"] });
    await picker.getByRole("button", { name: /Claude Sonnet 4.5/ }).click();
    expect(await inPage("() => window.__model")).toEqual({ model: "anthropic/claude-sonnet-4.5", agentId: "default" });
    expect(await page.evaluate(() => localStorage.getItem("orvane:model-choice"))).toBe("anthropic/claude-sonnet-4.5");
    expect(await page.locator(".orvane-model-chip .orvane-badge").textContent()).toBe("A");

    // After a reload the stored choice is sent again; a refused one goes back to Auto.
    await page.reload();
    await page.waitForFunction(() => "__orvane" in window);
    const calls = await inPage<{ cmd: string; args: unknown }[]>("(o) => o.fake.calls");
    expect(calls.find((c) => c.cmd === "agent_set_model")).toEqual({ cmd: "agent_set_model", args: { model: "anthropic/claude-sonnet-4.5", agentId: "default" } });
    await page.waitForFunction(() => localStorage.getItem("orvane:model-choice") === null);
    expect(await page.locator(".orvane-model-chip").textContent()).toBe(en["input.model.auto"]);
    expect(left().filter((p) => !/agent_set_model/.test(p))).toEqual([]);
  });
});

describe("synthesis", () => {
  it("a merge streams a chart from the gateway and draws it", async () => {
    const left = await start();
    await page.route(`${base}/gateway/v1/agent/action`, async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      const chart = JSON.stringify({ type: "bar", labels: ["A", "B", "C"], datasets: [{ label: "Count", data: [3, 7, 5] }] });
      const text = `Counts by source\n${chart}\nB has the most items of the three.`;
      const pieces = [text.slice(0, 20), text.slice(20, 60), text.slice(60)];
      await route.fulfill({
        status: 200,
        contentType: "text/event-stream",
        body: pieces.map((p) => `data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}\n\n`).join("") + "data: [DONE]\n\n",
        headers: { "x-action": body.action },
      });
    });
    await inPage(`(o) => {
      const a = o.store.addRawData("dailo", [{ id: "1", title: "One" }, { id: "2", title: "Two" }]).panelId;
      const b = o.store.addRawData("tunely", [{ id: "3", title: "Three", artist: "X" }]).panelId;
      o.actions.mergePanels(a, b);
    }`);
    const synth = page.locator('.orvane-panel[data-kind="synthesis"]');
    await expect.poll(() => synth.locator(".orvane-synthesis").getAttribute("data-status")).toBe("done");
    expect(await synth.locator(".orvane-chart h4").textContent()).toBe("Counts by source");
    expect(await synth.locator("rect.orvane-chart-bar").count()).toBe(3);
    expect(await synth.locator(".orvane-chart-insight").textContent()).toBe("B has the most items of the three.");
    await synth.getByRole("radio", { name: en["chart.type.pie"] }).click();
    expect(await synth.locator(".orvane-chart-legend li").allTextContents()).toEqual(["A 20%", "B 47%", "C 33%"]);

    // The conversation changes the chart, and the change is kept in the panel's synthesis.
    let asked: Record<string, unknown> = {};
    await page.route(`${base}/gateway/v1/agent/chart-modify`, async (route) => {
      asked = JSON.parse(route.request().postData() ?? "{}");
      await route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ success: true, data: { modified: true, type: "line", labels: ["A", "B"], datasets: [{ label: "Count", data: [1, 2] }], title: "Only two", response: "Dropped C." } }),
      });
    });
    const box = synth.getByLabel(en["chart.chat_placeholder"]);
    await box.fill("drop C");
    await box.press("Enter");
    await expect.poll(() => synth.locator(".orvane-chart h4").textContent()).toBe("Only two");
    expect(asked).toMatchObject({ prompt: "drop C", current_title: "Counts by source", current_spec: { type: "bar" }, new_items: [] });
    expect(await synth.locator(".orvane-chart-chat li").allTextContents()).toEqual(["drop C", "Dropped C."]);
    const kept = await inPage<{ markdown: string; chatHistory: unknown[] }>(`(o) => o.store.panels().find((p) => p.kind === "synthesis").synthesis`);
    expect(kept.markdown.split("\n")[0]).toBe("Only two");
    expect(kept.chatHistory).toHaveLength(2);
    expect(left()).toEqual([]);
  });
});

describe("acting on canvas content", () => {
  it("selected items: compare waits for two, summarize opens a synthesis, and a research note joins them", async () => {
    const left = await start();
    await inPage(`(o) => o.store.addRawData("dailo", [{ id: "1", title: "One", body: "First body" }, { id: "2", title: "Two", summary: "Second" }, { id: "3", title: "Three" }])`);
    const checks = page.locator(".orvane-item-select");
    await checks.nth(0).check();
    const bar = page.locator(".orvane-selection-bar");
    expect(await bar.locator("span").first().textContent()).toBe("1 selected");
    expect(await bar.locator('[data-action="compare"]').isDisabled()).toBe(true);
    expect(await page.locator(".orvane-floating-bar").count()).toBe(0);
    await bar.locator('[data-action="summarize"]').click();
    await page.locator('.orvane-panel[data-kind="synthesis"] .orvane-synthesis[data-status="done"]').waitFor();
    expect(await page.locator(".orvane-selection-bar").count()).toBe(0);

    for (const i of [0, 1, 2]) await checks.nth(i).check();
    expect(await page.locator(".orvane-floating-bar").count()).toBe(1);
    await bar.locator('[data-action="create_doc"]').click();
    const note = await inPage<{ title: string; content: string }>("(o) => o.notes.notes()[0]");
    expect(note.title).toBe("Research note · 3 sources");
    expect(note.content.split("\n").filter((l) => l === "---")).toHaveLength(2);
    expect(note.content).toContain("## One\n*Source: dailo*\n\nFirst body");
    await page.locator('.orvane-panel[data-kind="note-editor"]').waitFor();
    await page.locator('.orvane-ws-notes[data-note-type="note"]').getByText("Research note · 3 sources").waitFor();
    expect(left()).toEqual([]);
  });

  it("text selected in a panel becomes a note through the selection bar and the quick capture", async () => {
    const left = await start();
    await inPage(`(o) => o.store.addRawData("dailo", [{ id: "1", title: "A headline", summary: "The storm reaches the coast tonight." }])`);
    const text = page.locator(".orvane-item p").first();
    const box = (await text.boundingBox())!;
    await page.mouse.move(box.x + 1, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const popover = page.locator(".orvane-selection-popover");
    await popover.waitFor();
    await popover.getByRole("button", { name: en["selection.note"] }).click();
    const capture = page.getByRole("dialog", { name: en["note.title.note"] });
    expect(await capture.textContent()).toContain("From Dailo News");
    await capture.getByRole("button", { name: en["note.action.just_save"] }).click();
    expect(await inPage("(o) => o.notes.notesOfType('note').map((n) => [n.content, n.sourceTitle])")).toEqual([
      ["The storm reaches the coast tonight.", "Dailo News"],
    ]);
    await page.getByRole("complementary", { name: en["workspace.title"] }).waitFor();
    expect(left()).toEqual([]);
  });

  it("the note editor asks the agent about a note and takes its answer in", async () => {
    const left = await start();
    let sent: Record<string, unknown> = {};
    await page.route(`${base}/gateway/v1/agent/action`, async (route) => {
      sent = JSON.parse(route.request().postData() ?? "{}");
      await route.fulfill({ status: 200, contentType: "text/event-stream", body: 'data: {"choices":[{"delta":{"content":"Milk, eggs"}}]}\n\ndata: [DONE]\n\n' });
    });
    await inPage(`(o) => { const id = o.notes.addNote("buy milk and eggs"); o.store.spawnNotePanel(id, "buy milk and eggs", "buy milk and eggs"); }`);
    const editor = page.locator('.orvane-panel[data-kind="note-editor"]');
    const box = editor.getByLabel(en["noteeditor.ai_placeholder"]);
    await box.fill("make it a list");
    await box.press("Enter");
    const answer = editor.getByRole("region", { name: en["noteeditor.ai_response"] });
    await answer.getByRole("button", { name: en["noteeditor.append"] }).click();
    expect(await inPage("(o) => o.notes.notes()[0].content")).toBe("buy milk and eggs\n\n---\n\nMilk, eggs");
    expect(sent).toMatchObject({ action: "summarize", custom_prompt: "make it a list", language: "en", items: [{ body: "buy milk and eggs" }] });
    expect(left()).toEqual([]);
  });

  it("tooltips come from the one layer, not the platform", async () => {
    const left = await start();
    const button = page.getByRole("button", { name: en["chat.clear"] });
    await button.hover();
    const tip = page.getByRole("tooltip");
    await expect.poll(() => tip.isVisible()).toBe(true);
    expect(await tip.textContent()).toBe(en["chat.clear"]);
    expect(await button.getAttribute("title")).toBeNull();
    expect(await button.getAttribute("data-orvane-tip")).toBe(en["chat.clear"]);
    await page.keyboard.press("Escape");
    expect(await tip.isVisible()).toBe(false);
    expect(left()).toEqual([]);
  });
});

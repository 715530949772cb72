// The translate-content choice of Settings as the gateway receives it: with every page derivation,
// and with every chat question when the page runs outside the shell (where no core answers).
import { describe, expect, it } from "vitest";
import { LANGUAGE_DIRECTIVE_EN, LANGUAGE_DIRECTIVE_ES } from "../../src/chat/gateway-chat";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness({ checkProblems: false });
const base = harness.base;

describe("the translate-content choice", () => {
  it("travels with each derivation and, outside the shell, with each chat question", async () => {
    const { page, problems } = await harness.open("/harness/");
    const sent: Record<string, { content_language?: unknown; [key: string]: unknown }[]> = { refract: [], chat: [] };
    await page.route(`${base}/gateway/v1/quarn/refract`, async (route) => {
      sent.refract!.push(JSON.parse(route.request().postData() ?? "null"));
      await route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ ok: true, object: { kivo_type: "kivo:recipe", id: `r${sent.refract!.length}`, title: "Soup", derived: { by: "gateway" } } }),
      });
    });
    await page.route(`${base}/gateway/v1/chat`, async (route) => {
      sent.chat!.push(JSON.parse(route.request().postData() ?? "null"));
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ content: "Answered by the gateway.", usage: { prompt_tokens: 3, completion_tokens: 4 } }) });
    });
    await page.evaluate(() => (window as any).__orvane.fake.handle("quarn_shareable", true));

    const choose = async (choice: "never" | "ask" | "always") => {
      await page.getByRole("button", { name: en["topbar.settings"] }).click();
      const row = page.locator(".orvane-settings").getByRole("radiogroup", { name: en["settings.translate_content"] });
      await row.getByRole("radio", { name: en[`settings.translate_content.${choice}`] }).click();
      expect(await row.getByRole("radio", { checked: true }).textContent()).toBe(en[`settings.translate_content.${choice}`]);
      await page.keyboard.press("Escape");
      await page.locator(".orvane-settings").waitFor({ state: "detached" });
    };

    for (const choice of ["never", "ask", "always"] as const) {
      await choose(choice);
      const before = sent.refract!.length;
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("orvane:read-agentic", { detail: { url: "https://site.test/soup" } })));
      await expect.poll(() => sent.refract!.length).toBe(before + 1);
      expect(sent.refract![before]).toEqual({ url: "https://site.test/soup", language: "en", content_language: { tags: ["en"], translate: choice } });
    }

    // Outside the shell the question goes to the gateway as the core's web turn would send it, with
    // the choice beside it, whatever the input bar's mode.
    await page.evaluate(() => delete (window as any).__ORVANE_IPC__);
    const ask = async (text: string) => {
      const before = sent.chat!.length;
      await page.locator(".orvane-input-field").fill(text);
      await page.locator(".orvane-input-field").press("Enter");
      await expect.poll(() => sent.chat!.length).toBe(before + 1);
      await expect.poll(() => page.locator(".orvane-msg.is-assistant").last().locator(".orvane-msg-text").textContent()).toBe("Answered by the gateway.");
      return sent.chat![before];
    };
    expect(await ask("soup near me")).toEqual({
      mode: "web",
      messages: [
        { role: "user", content: LANGUAGE_DIRECTIVE_EN },
        { role: "assistant", content: "Understood." },
        { role: "user", content: "soup near me" },
      ],
      content_language: { tags: ["en"], translate: "always" },
    });
    // In Spanish, a question over 16000 characters is cut there, a character of two UTF-16 units kept whole.
    await page.evaluate(() => (window as any).__orvane.setLanguage("es"));
    const long = `${"a".repeat(15999)}😀${"b".repeat(50)}`;
    const spanish = await ask(long);
    expect(spanish).toEqual({
      mode: "web",
      messages: [
        { role: "user", content: LANGUAGE_DIRECTIVE_ES },
        { role: "assistant", content: "Understood." },
        { role: "user", content: `${"a".repeat(15999)}😀` },
      ],
      content_language: { tags: ["es"], translate: "always" },
    });
    expect(problems.filter((p) => !/update_check|whats_new|bookmarks_/.test(p))).toEqual([]);
  });
});

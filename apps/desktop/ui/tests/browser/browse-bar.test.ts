// The Browse/Test card and bar in the chat sidebar: what a user sees while the mode is on.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();

const inPage = <T>(page: Page, fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

describe("Browse/Test in the chat sidebar", () => {
  it("a long JSON step result stays inside its card: it wraps and scrolls there", async () => {
    const { page } = await harness.open("/harness/");
    await inPage(page, "(o) => { o.browse.toggle(); o.browse.acceptNotice(); }");
    // One long line without blanks (with a token that has no place to break), as a tool's JSON
    // answer comes, and one with many lines.
    const wide = JSON.stringify({ session: "Q".repeat(400), items: Array.from({ length: 60 }, (_, i) => ({ id: `item-${i}`, url: `https://shop.test/p/${i}?ref=x` })) });
    const tall = JSON.stringify({ rows: Array.from({ length: 200 }, (_, i) => i) }, null, 2);
    await inPage(
      page,
      `(o, a) => o.fake.handle("agent_browser_turn", (args) => {
        const step = (p) => o.fake.emit("chat-browser:step", { chatId: args.chatId, turnId: "t1", ...p });
        step({ index: 1, tool: "read_page", args: a.wide, status: "ok", result: a.wide });
        step({ index: 2, tool: "evaluate", args: "{}", status: "ok", result: a.tall });
        return new Promise(() => {});
      })`,
      { wide, tall },
    );
    const field = page.locator(".orvane-input-field");
    await field.fill("list the products");
    await field.press("Enter");
    const card = page.locator(".orvane-turn-card");
    const results = card.locator(".orvane-step-result");
    await expect.poll(() => results.count()).toBe(2);

    const fits = await card.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const list = el.closest(".orvane-chat-list")!;
      const inside = [...el.querySelectorAll(".orvane-step-row, .orvane-step-row > *")].every((c) => {
        const r = c.getBoundingClientRect();
        return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      });
      const clipped = [...el.querySelectorAll(".orvane-step-result")].some((r) => r.scrollWidth > r.clientWidth);
      return { inside, clipped, cardOverflow: el.scrollWidth - el.clientWidth, listOverflow: list.scrollWidth - list.clientWidth };
    });
    expect(fits).toEqual({ inside: true, clipped: false, cardOverflow: 0, listOverflow: 0 });
    // Every character is still there; a result taller than its box scrolls inside it.
    expect(await results.first().textContent()).toBe(wide);
    const tallBox = await results.last().evaluate((el) => ({ scrolls: el.scrollHeight > el.clientHeight, style: getComputedStyle(el).overflowY }));
    expect(tallBox).toEqual({ scrolls: true, style: "auto" });
    expect((await results.last().boundingBox())!.height).toBeLessThan(400);
  });

  it("the bar's button says what it does while the mode is on, and turns the mode off", async () => {
    const { page } = await harness.open("/harness/");
    const toggle = page.getByRole("button", { name: en["browse.toggle.aria"] });
    await inPage(page, "(o) => { o.browse.toggle(); o.browse.acceptNotice(); }");
    expect(await toggle.getAttribute("aria-pressed")).toBe("true");
    const bar = page.locator(".orvane-browse-bar");
    const button = bar.getByRole("button", { name: en["browse.bar.off"] });
    // Read as a state, a bare "Off" contradicts the mode that is on.
    expect((await button.textContent())?.trim()).not.toBe("Off");
    await button.click();
    await bar.waitFor({ state: "detached" });
    expect(await toggle.getAttribute("aria-pressed")).toBe("false");
    expect(await page.locator(".orvane-input-field").getAttribute("placeholder")).not.toBe(en["browse.placeholder"]);
  });
});

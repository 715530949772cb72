// Browse turns' step cards over the fake backend: the core reports each tool call twice, and events
// that arrive late or from another turn must not rewrite what the card already shows. Then what the
// card and the Browse/Test bar look like while the mode is on.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();

const inPage = <T>(page: Page, fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

describe("Browse step cards", () => {
  it("merge each call's reports: running then ok, a late running keeps ok, an older turn's report is dropped", async () => {
    const { page } = await harness.open("/harness/");
    await inPage(page, "(o) => { o.browse.toggle(); o.browse.acceptNotice(); }");
    // The turn stays open; the test sends its step reports one by one.
    await inPage(
      page,
      `(o) => o.fake.handle("agent_browser_turn", (args) => new Promise((done) => {
        window.__step = (turnId, p) => o.fake.emit("chat-browser:step", { chatId: args.chatId, turnId, ...p });
        window.__done = done;
      }))`,
    );
    const field = page.locator(".orvane-input-field");
    await field.fill("compare the prices");
    await field.press("Enter");
    await page.waitForFunction(() => typeof (window as any).__step === "function");
    const step = (turnId: string, report: Record<string, unknown>) =>
      page.evaluate(({ turnId, report }) => (window as any).__step(turnId, report), { turnId, report });
    const rows = page.locator(".orvane-turn-card .orvane-step-row");
    const labels = () => rows.evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));

    await step("turn-b", { index: 1, tool: "navigate", args: "url=https://shop.test/", status: "running" });
    await expect.poll(labels).toEqual([`1. navigate — ${en["browse.step.running"]}`]);
    await step("turn-b", { index: 1, tool: "navigate", args: "url=https://shop.test/", status: "ok", result: "landed" });
    await expect.poll(labels).toEqual([`1. navigate — ${en["browse.step.ok"]}`]);

    // A running report that comes after the call's end, and a report of another turn, change nothing;
    // the next report of this turn shows they were read before it.
    await step("turn-b", { index: 1, tool: "navigate", args: "url=https://shop.test/", status: "running" });
    await step("turn-a", { index: 2, tool: "click", args: "ref=e9", status: "running" });
    await step("turn-b", { index: 3, tool: "snapshot", args: "", status: "error", errorCode: "tool_error", result: "the page returned nothing" });
    await expect.poll(labels).toEqual([`1. navigate — ${en["browse.step.ok"]}`, `3. snapshot — ${en["browse.step.error"]}`]);
    expect(await rows.first().locator(".orvane-step-result").textContent()).toBe("landed");
    expect(await rows.last().locator(".orvane-step-result").textContent()).toBe("the page returned nothing");

    await page.evaluate(() => (window as any).__done({ message: "Cheapest at **shop.test**.", toolCalls: 2, model: "openai/gpt-4o-mini" }));
    const card = page.locator(".orvane-turn-card");
    await expect.poll(() => card.getAttribute("data-status")).toBe("done");
    expect(await labels()).toEqual([`1. navigate — ${en["browse.step.ok"]}`, `3. snapshot — ${en["browse.step.error"]}`]);
  });
});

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

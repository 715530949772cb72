// Browse turns' step cards over the fake backend: the core reports each tool call twice, and events
// that arrive late or from another turn must not rewrite what the card already shows.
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

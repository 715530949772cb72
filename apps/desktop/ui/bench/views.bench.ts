// Where users wait in the UI: a product page of 50 items laid out, and speech starting once the
// gateway's audio has arrived (served by the loopback fake of the browser tests).
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { useHarness } from "../tests/browser/harness";

const harness = useHarness({ checkProblems: false });
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

const percentile = (values: number[], p: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))]!;
const report = (name: string, values: number[]) =>
  console.log(`${name}: p50 ${percentile(values, 0.5).toFixed(2)} ms, p95 ${percentile(values, 0.95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms (${values.length} runs)`);

it("a product page of 50 items: from its data to a laid-out view", async () => {
  ({ page } = await harness.open("/harness/", { width: 1400, height: 900 }));
  await inPage(`(o) => o.releases.setReleaseManifestFetcher(null)`);
  const measure = (count: number) => inPage<[number, number][]>(`async (o, count) => {
    const sections = ["overview", "features", "protocol", "road_map"];
    const items = Array.from({ length: count }, (_, i) => i % 5 === 0
      ? { kivo_type: "kivo:content_section", id: "c" + i, heading: "Section " + i, body_md: "Some **text** of section " + i, ext: { orvane: { section: sections[i % 4] } } }
      : { kivo_type: "kivo:feature", id: "f" + i, title: "Feature " + i, description: "What feature " + i + " does for the user.", ext: { orvane: { section: sections[i % 4], order: i } } });
    const out = [];
    for (let run = 0; run < 40; run++) {
      const started = performance.now();
      const id = o.store.addRawData("orvane", { items }).panelId;
      const view = document.querySelector('[data-panel-id="' + id + '"] .orvane-product-view');
      if (!view) throw new Error("the product view did not render in the same task");
      const rendered = performance.now();
      view.getBoundingClientRect();
      void document.body.offsetHeight;
      out.push([performance.now() - started, rendered - started]);
      o.store.closePanel(id);
      await new Promise((r) => setTimeout(r, 20));
    }
    return out;
  }`, count);
  // One item shows what any new panel costs (frame, header, store), apart from the view's own work.
  const one = await measure(1);
  const both = await measure(50);
  report("product view, 1 item, render and layout", one.map(([all]) => all));
  report("product view, 50 items, render and layout", both.map(([all]) => all));
  report("  of which rendering the DOM", both.map(([, rendered]) => rendered));
  report("  of which style and layout", both.map(([all, rendered]) => all - rendered));
  expect(both.length).toBe(40);
});

it("speech: from the gateway's answer to the audio playing", async () => {
  ({ page } = await harness.open("/harness/"));
  await page.unroute(`${harness.base}/gateway/**`);
  await inPage(`(o) => o.fake.handle("gateway_sign", null)`);
  await page.evaluate(() => {
    const w = window as any;
    w.__answered = [];
    w.__playing = [];
    const fetchBefore = window.fetch.bind(window);
    window.fetch = async (...args: Parameters<typeof fetch>) => {
      const response = await fetchBefore(...args);
      if (String(args[0] instanceof Request ? args[0].url : args[0]).includes("/gateway/")) {
        // The body read is part of what the user waits for after the answer: clone and time it too.
        w.__answered.push(performance.now());
      }
      return response;
    };
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
      this.addEventListener("playing", () => w.__playing.push(performance.now()), { once: true });
      return play.call(this);
    };
  });
  const gaps: number[] = [];
  for (let run = 0; run < 10; run++) {
    const gap = await inPage<number>(`async (o, run) => {
      window.__answered.length = 0;
      window.__playing.length = 0;
      await new Promise((done) => { void o.speech.speak("bench sentence " + run, { onEnd: done }); });
      return window.__playing[0] - window.__answered[window.__answered.length - 1];
    }`, run);
    gaps.push(gap);
  }
  report("speech start after the gateway answered", gaps);
  expect(gaps.every((g) => Number.isFinite(g))).toBe(true);
});

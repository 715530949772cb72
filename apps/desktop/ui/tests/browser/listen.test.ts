// Listen in the synthesis panel and the article reader: the text as it is read, the voice selector,
// progress, the label through its states and the stop when the panel goes away. The gateway's speech
// comes from the loopback fake (tests/browser/fake-gateway.ts).
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import type { SpeechRequest } from "./fake-gateway";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

async function requests(marker: string): Promise<SpeechRequest[]> {
  const all = (await (await fetch(`${harness.base}/gateway/_speech-log`)).json()) as SpeechRequest[];
  return all.filter((r) => r.text.includes(marker));
}

/** The canvas with the gateway's speech reachable; `voices` stands in for the engine's voice list. */
async function start(voices: { name: string; lang: string; voiceURI: string }[] = []) {
  ({ page } = await harness.open());
  await page.unroute(`${harness.base}/gateway/**`);
  await page.evaluate((list) => {
    speechSynthesis.getVoices = () => list as unknown as SpeechSynthesisVoice[];
  }, voices);
  await inPage(`(o) => o.fake.handle("gateway_sign", null)`);
}

// A synthesis panel: streaming, or already done as a restored one comes back.
const synthesis = (action: string, markdown: string, status = "done") =>
  inPage<string>(`(o, a) => {
    const source = { id: "s1", serviceId: "dailo", kivoType: "kivo:article", data: { title: "Source" } };
    if (a.status === "streaming") return o.store.spawnSynthesisPanel(a.action, [source]);
    return o.store.addPanel({ id: "panel-synth-" + Math.random().toString(36).slice(2), serviceId: "orvane", title: "Synthesis",
      items: [source], kind: "synthesis", x: 20, y: 20, width: 420, height: 360,
      synthesis: { action: a.action, markdown: a.markdown, sourceIds: ["s1"], status: a.status, chatHistory: [] } });
  }`, { action, markdown, status });

const progress = (scope: string) => page.locator(`${scope} .orvane-listen-bar`).getAttribute("aria-valuenow").then(Number);

describe("Listen in the synthesis panel", () => {
  it("reads the answer without its marks, shows progress and its label, and stops when the panel closes", async () => {
    await start();
    const markdown = [
      "## The long lm-a answer",
      "Read **this** and _that_ ~~here~~, see [the source](https://x.test/a) | end.",
      "```js\nconsole.log('not read')\n```",
      "- first point with `code`",
      "> quoted",
      "\n\n\n\nlast line",
    ].join("\n");
    const id = await synthesis("summarize", markdown);
    const panel = page.locator(`[data-panel-id="${id}"]`);
    const button = panel.locator(".orvane-listen-button");
    expect(await button.textContent()).toBe(en["synthesis.listen"]);
    await button.click();
    await expect.poll(() => requests("lm-a")).toHaveLength(1);
    const [asked] = await requests("lm-a");
    expect(asked!.text).toBe("The long lm-a answer Read this and that here, see the source end. first point with code quoted last line");
    expect(asked!.voice).toBe("en-US-AriaNeural");
    await expect.poll(() => button.textContent()).toBe(en["synthesis.playing"]);
    await expect.poll(() => progress(`[data-panel-id="${id}"]`)).toBeGreaterThan(0);

    // Closing the panel ends the reading at once.
    await inPage(`(o, id) => o.store.closePanel(id)`, id);
    await expect.poll(() => inPage<boolean>(`(o) => o.speech.speaking()`)).toBe(false);
    expect(await page.evaluate(() => [...document.querySelectorAll("audio")].every((a) => a.paused))).toBe(true);
  });

  it("ends by itself with 'played', and a finished spoken synthesis reads itself; a restored one does not", async () => {
    await start();
    const id = await synthesis("summarize", "A short lm-b answer.");
    const button = page.locator(`[data-panel-id="${id}"] .orvane-listen-button`);
    await button.click();
    await expect.poll(() => button.textContent(), { timeout: 8000 }).toBe(en["synthesis.played"]);
    expect(await progress(`[data-panel-id="${id}"]`)).toBe(100);

    // Created done (as a restored panel is): nothing is read until asked.
    await synthesis("speech", "A restored lm-c speech.");
    // Streaming, then done: read at once.
    const spoken = await synthesis("speech", "", "streaming");
    await inPage(`(o, id) => o.store.updateSynthesis(id, { markdown: "The spoken lm-d text.", status: "done" })`, spoken);
    await expect.poll(() => requests("lm-d")).toHaveLength(1);
    expect(await requests("lm-c")).toEqual([]);
  });

  it("lists the gateway's and the engine's voices; another voice while reading restarts with it", async () => {
    await start([
      { name: "Engine English", lang: "en-GB", voiceURI: "engine:en-gb" },
      { name: "Engine Spanish", lang: "es-ES", voiceURI: "engine:es" },
    ]);
    const id = await synthesis("summarize", "The long lm-e answer to read.");
    const select = page.locator(`[data-panel-id="${id}"] .orvane-listen-voice`);
    await expect.poll(() => select.locator("optgroup").evaluateAll((groups) => groups.map((g) => [
      g.getAttribute("label"), [...g.querySelectorAll("option")].map((o) => `${o.value}=${o.textContent}`)]))).toEqual([
      [en["synthesis.voices.edge"], ["en-US-AriaNeural=en-US-AriaNeural", "es-ES-ElviraNeural=es-ES-ElviraNeural"]],
      [en["synthesis.voices.system"], ["engine:en-gb=Engine English (en-GB)", "engine:es=Engine Spanish (es-ES)"]],
    ]);
    // The default voice of the interface language is the one chosen.
    expect(await select.inputValue()).toBe("en-US-AriaNeural");
    await page.locator(`[data-panel-id="${id}"] .orvane-listen-button`).click();
    await expect.poll(() => requests("lm-e")).toHaveLength(1);
    await select.selectOption("es-ES-ElviraNeural");
    await expect.poll(async () => (await requests("lm-e")).map((r) => r.voice)).toEqual(["en-US-AriaNeural", "es-ES-ElviraNeural"]);
    await expect.poll(() => page.locator(`[data-panel-id="${id}"] .orvane-listen-button`).textContent()).toBe(en["synthesis.playing"]);
  });
});

describe("Listen in the article reader", () => {
  it("reads the title and the body without marks, says Pause while reading and stops on it", async () => {
    await start();
    await inPage(`(o) => o.store.addRawData("dailo", { items: [
      { kivo_type: "kivo:article", id: "a1", title: "The long lm-f story", body_md: "# Heading\\n\\nIt **rained** in [Madrid](https://x.test/m).\\n- one\\n\`\`\`\\nskipped\\n\`\`\`" },
    ] }, { category: "news" })`);
    const reader = page.locator(".orvane-article-reader");
    const button = reader.locator(".orvane-listen-button");
    expect(await button.textContent()).toBe(en["synthesis.listen"]);
    await button.click();
    await expect.poll(() => requests("lm-f")).toEqual([
      { text: "The long lm-f story Heading It rained in Madrid. one", voice: "en-US-AriaNeural", contentType: "application/json" },
    ]);
    await expect.poll(() => button.textContent()).toBe(en["player.pause"]);
    await expect.poll(() => progress(".orvane-article-reader")).toBeGreaterThan(0);
    await button.click();
    expect(await button.textContent()).toBe(en["synthesis.listen"]);
    expect(await inPage<boolean>(`(o) => o.speech.speaking()`)).toBe(false);
  });

  it("reads an HTML body as its text, one block after another", async () => {
    await start();
    await inPage(`(o) => o.store.addRawData("dailo", { items: [
      { kivo_type: "kivo:article", id: "a1", title: "lm-g", body_html: "<p>First.</p><p>Second<script>alert(1)</script></p><style>p{}</style>" },
    ] }, { category: "news" })`);
    await page.locator(".orvane-article-card strong").click();
    await page.locator(".orvane-article-reader .orvane-listen-button").click();
    await expect.poll(async () => (await requests("lm-g")).map((r) => r.text)).toEqual(["lm-g First. Second"]);
  });
});

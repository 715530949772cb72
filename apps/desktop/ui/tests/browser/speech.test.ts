// Reading aloud in the whole main window, with the gateway's speech served on loopback by the test
// server (tests/browser/fake-gateway.ts) and the engine's own synthesis as the fallback.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import type { SpeechRequest } from "./fake-gateway";
import { useHarness } from "./harness";

// The fallback test expects the gateway's 500 in the console; each test checks the rest itself.
const harness = useHarness({ checkProblems: false });
let page: Page;
let problems: string[] = [];
const unexpected = (allowed?: RegExp) => problems.filter((p) => !allowed?.test(p));

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;

/** The gateway's speech requests whose text contains `marker`. */
async function requests(marker: string): Promise<SpeechRequest[]> {
  const all = (await (await fetch(`${harness.base}/gateway/_speech-log`)).json()) as SpeechRequest[];
  return all.filter((r) => r.text.includes(marker));
}

/** The whole window, its gateway answered by the loopback fake; audio and engine speech observed. */
async function start(before?: (page: Page) => Promise<unknown>) {
  ({ page, problems } = await harness.open("/harness/"));
  await page.unroute(`${harness.base}/gateway/**`);
  await before?.(page);
  await page.evaluate(() => {
    const w = window as any;
    w.__played = [];
    w.__spoken = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
      w.__played.push(this.src);
      return play.call(this);
    };
    const speak = speechSynthesis.speak.bind(speechSynthesis);
    speechSynthesis.speak = (u: SpeechSynthesisUtterance) => {
      w.__spoken.push({ text: u.text, lang: u.lang });
      speak(u);
    };
  });
  await inPage(`(o) => o.fake.handle("gateway_sign", null)`);
}

describe("reading aloud", () => {
  it("a chat reply is read with the gateway's voice of the language, shows Speaking... and ends by itself", async () => {
    await start();
    await inPage(`(o) => o.chat.addMessage("assistant", "The **marker-a** reply, [with a link](https://x.test/).")`);
    const button = page.locator(".orvane-msg.is-assistant .orvane-speak-button");
    await button.click();
    await expect.poll(() => requests("marker-a")).toEqual([
      { text: "The marker-a reply, with a link.", voice: "en-US-AriaNeural", contentType: "application/json" },
    ]);
    await expect.poll(() => button.getAttribute("data-reading")).toBe("true");
    expect(await button.textContent()).toContain(en["speech.speaking"]);
    // The WAV lasts 0.3 s; the end comes from the audio, not from the safety timeout.
    await expect.poll(() => button.getAttribute("data-reading"), { timeout: 5000 }).toBe("false");
    expect(await inPage<boolean>(`(o) => o.speech.speaking()`)).toBe(false);
    expect(await page.evaluate(() => (window as any).__played.length)).toBe(1);
    expect(unexpected()).toEqual([]);
  });

  it("a second text started while the first is synthesised plays alone, and the first's end is called", async () => {
    await start();
    await inPage(`(o) => {
      window.__ends = [];
      void o.speech.speak("first slow marker-b", { onEnd: () => window.__ends.push("first") });
      setTimeout(() => void o.speech.speak("second marker-b", { onEnd: () => window.__ends.push("second") }), 100);
    }`);
    // The second (short) text has ended by the time the first's audio arrives and is thrown away.
    await expect.poll(() => page.evaluate(() => (window as any).__ends), { timeout: 5000 }).toEqual(["second", "first"]);
    expect((await requests("marker-b")).map((r) => r.text)).toEqual(["first slow marker-b", "second marker-b"]);
    expect(await page.evaluate(() => (window as any).__played.length)).toBe(1);
    expect(unexpected()).toEqual([]);
  });

  it("without the gateway's audio the engine speaks, in the interface language; a language change stops it", async () => {
    await start();
    await inPage(`(o) => o.setLanguage("es")`);
    await inPage(`(o) => { window.__ended = 0; void o.speech.speak("fail marker-c, en español", { onEnd: () => window.__ended++ }); }`);
    await expect.poll(() => page.evaluate(() => (window as any).__spoken)).toEqual([{ text: "fail marker-c, en español", lang: "es-ES" }]);
    expect((await requests("marker-c")).map((r) => r.voice)).toEqual(["es-ES-ElviraNeural"]);
    await inPage(`(o) => o.setLanguage("en")`);
    await expect.poll(() => page.evaluate(() => (window as any).__ended)).toBe(1);
    expect(await inPage<boolean>(`(o) => o.speech.speaking()`)).toBe(false);
    expect(await page.evaluate(() => (window as any).__played.length)).toBe(0);
    expect(unexpected(/status of 500/)).toEqual([]);
  });

  it("a stored voice of an earlier build's default is dropped at start", async () => {
    await start((p) => p.evaluate(() => localStorage.setItem("orvane:tts-voice", "es-MX-DaliaNeural")));
    await page.reload();
    await page.waitForFunction(() => "__orvane" in window);
    expect(await page.evaluate(() => localStorage.getItem("orvane:tts-voice"))).toBeNull();
    expect(await inPage<string>(`(o) => o.speech.chosenVoice()`)).toBe("en-US-AriaNeural");
    expect(await inPage<string[]>(`async (o) => (await o.speech.listEdgeVoices()).map((v) => v.id)`)).toEqual(["en-US-AriaNeural", "es-ES-ElviraNeural"]);
    expect(unexpected()).toEqual([]);
  });
});

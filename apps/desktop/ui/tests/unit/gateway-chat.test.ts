import { afterEach, describe, expect, it, vi } from "vitest";
import { gatewayChat, LANGUAGE_DIRECTIVE_EN, LANGUAGE_DIRECTIVE_ES } from "../../src/chat/gateway-chat";
import { setLanguage } from "../../src/i18n/language";
import { setTranslateContent } from "../../src/preferences/preferences";

const answer = (status: number, body: unknown) =>
  vi.fn(async (_url: string, _init?: RequestInit) => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));

describe("the chat question outside the shell", () => {
  afterEach(() => {
    setLanguage("en");
    setTranslateContent("ask");
  });

  it("carries the one-shot language and the translate choice, and gives back the gateway's text", async () => {
    setLanguage("es");
    setTranslateContent("never");
    const fetchImpl = answer(200, { content: "Hola.", usage: { total_tokens: 9 } });
    await expect(gatewayChat("hola", " pt-BR ", fetchImpl as unknown as typeof fetch)).resolves.toEqual({ text: "Hola.", usage: { total_tokens: 9 } });
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toMatch(/\/v1\/chat$/);
    expect(init?.headers).toEqual({ "Content-Type": "application/json" });
    // Portuguese is not Spanish: the reply is asked for in English.
    expect(JSON.parse(String(init?.body))).toEqual({
      mode: "web",
      messages: [
        { role: "user", content: LANGUAGE_DIRECTIVE_EN },
        { role: "assistant", content: "Understood." },
        { role: "user", content: "hola" },
      ],
      content_language: { tags: ["pt-BR"], translate: "never" },
    });
  });

  it("the directives are the core's own words, one per reply language", () => {
    const bytes = (s: string) => new TextEncoder().encode(s).length;
    expect([bytes(LANGUAGE_DIRECTIVE_EN), bytes(LANGUAGE_DIRECTIVE_ES)]).toEqual([514, 514]);
    expect(LANGUAGE_DIRECTIVE_ES).toBe(LANGUAGE_DIRECTIVE_EN.replace("English", "Spanish"));
    expect(LANGUAGE_DIRECTIVE_EN.split("\n")).toHaveLength(2);
  });

  it.each([
    [answer(503, { content: "busy" }), "the gateway answered HTTP 503"],
    [answer(200, "not json"), "the gateway's answer holds no reply"],
    [answer(200, { data: [] }), "the gateway's answer holds no reply"],
  ])("fails with the reason when the answer is no reply (%#)", async (fetchImpl, reason) => {
    await expect(gatewayChat("hi", undefined, fetchImpl as unknown as typeof fetch)).rejects.toThrow(reason);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { gatewayChat } from "../../src/chat/gateway-chat";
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
    await expect(gatewayChat("hola", "web", " pt-BR ", fetchImpl as unknown as typeof fetch)).resolves.toEqual({ text: "Hola.", usage: { total_tokens: 9 } });
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toMatch(/\/v1\/chat$/);
    expect(init?.headers).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(String(init?.body))).toEqual({
      mode: "web",
      messages: [{ role: "user", content: "hola" }],
      language: "pt-BR",
      content_language: { tags: ["pt-BR"], translate: "never" },
    });
  });

  it.each([
    [answer(503, { content: "busy" }), "the gateway answered HTTP 503"],
    [answer(200, "not json"), "the gateway's answer holds no reply"],
    [answer(200, { data: [] }), "the gateway's answer holds no reply"],
  ])("fails with the reason when the answer is no reply (%#)", async (fetchImpl, reason) => {
    await expect(gatewayChat("hi", "kivo", undefined, fetchImpl as unknown as typeof fetch)).rejects.toThrow(reason);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { setRendererTranslate } from "../../src/i18n/renderer";
import { setLanguage } from "../../src/i18n/language";
import { translate } from "../../src/i18n/translate";
import {
  asContentLanguageReport,
  contentLanguageRequest,
  objectNotice,
  reportNotice,
  requestTranslation,
  translationStatusText,
  translationTargets,
  withOriginalText,
} from "../../src/kivo/content-language";
import { getKivoDocument } from "../../src/kivo/documents";
import { acceptLanguage, acceptLanguageTags, declaredLanguages, judgeServedLanguage, matchLanguage } from "../../src/kivo/language-tags";
import { installFakeIpc } from "../../src/runtime/fake-ipc";

setRendererTranslate(translate);

describe("language negotiation", () => {
  it.each([
    [["es-419"], ["es", "es-419", "en"], "es-419, es;q=0.9"],
    [["en", "es"], [], "en, es;q=0.9"],
    [["*", "EN", "pt_BR", "de"], ["de-AT", "de-CH", "de-DE", "de"], "de, de-AT;q=0.9, de-CH;q=0.8, de-DE;q=0.7"],
    [["es", "es"], ["es"], "es"],
  ])("%j with %j asks for %s", (preferred, declared, header) => expect(acceptLanguage(preferred, declared)).toBe(header));

  it.each([
    [["es-419"], ["en", "es-419"], "es-419"],
    [["ES"], ["en", "es"], "es"],
    [["es"], ["en", "es-MX"], "es-MX"],
    [["*", "fr"], ["en"], "en"],
  ])("%j among %j matches %s", (preferred, available, match) => expect(matchLanguage(preferred, available, "en")).toBe(match));
});

describe("a reply's language against the request and the service's declared ones", () => {
  it.each([
    [["es", "es-419"], "es-419", ["en", "es-419"], "as_requested"],
    [["es"], "es-MX, es;q=0.9", [], "as_requested"],
    [["en"], "es", ["en", "es"], "fallback"],
    [["en"], "es", [], "fallback"],
    [["de"], "es", ["en", "es"], "unsupported"],
    [["de"], undefined, ["en", "es"], "unsupported"],
    [["en"], undefined, ["en"], "unknown"],
    [["en"], "not a tag", [], "unknown"],
  ] as const)("asked %j, served %j, declared %j: %s", (requested, served, declared, state) => {
    expect(judgeServedLanguage(requested, served, declared).state).toBe(state);
  });

  it("reads the tags asked for and only a usable languages block", () => {
    expect(acceptLanguageTags("es, es-419;q=0.9, en;q=0.8")).toEqual(["es", "es-419", "en"]);
    expect(declaredLanguages({ default: "es", content: ["es", "en"], negotiation: "accept_language" })).toEqual(["es", "en"]);
    for (const block of [
      { default: "fr", content: ["es", "en"], negotiation: "accept_language" },
      { default: "es", content: ["es"], negotiation: "Accept-Language" },
      { default: "es", content: [], negotiation: "accept_language" },
      { default: "es", content: ["es", "english"], negotiation: "accept_language" },
      "es",
      undefined,
    ]) expect(declaredLanguages(block)).toEqual([]);
  });
});

describe("content-language notices", () => {
  it("a report served in Spanish for an English reader says so and offers translation", () => {
    setLanguage("en");
    const report = asContentLanguageReport({ state: "as_requested", served: "es", requested: ["en"] });
    const notice = reportNotice(report);
    expect(notice).toMatchObject({ kind: "foreign", label: "In Spanish", offerTranslation: true });
  });

  it.each([
    [{ state: "as_requested", served: "en-GB", requested: ["en"] }, "none", false],
    [{ state: "fallback", served: "de", requested: ["es"], translation: { failed: "quota" } }, "foreign", false],
    [{ state: "unsupported", served: "de", requested: ["es"], translation: { skipped: "not_needed" } }, "foreign", false],
    [{ state: "unknown", requested: ["en"] }, "unstated", true],
    [{ state: "unknown", requested: ["en"], translation: { skipped: "unknown_source" } }, "unstated", false],
    [{ state: "weird" }, "none", false],
    [{ state: "not_negotiated", content_language: "fr", requested: ["en"] }, "foreign", true],
  ])("report %j gives %s (translate offered: %s)", (raw, kind, offer) => {
    const notice = reportNotice(asContentLanguageReport(raw));
    expect(notice.kind).toBe(kind);
    expect(notice.offerTranslation).toBe(offer);
  });

  it("a client translation can show its original; a service one cannot; neither offers translation", () => {
    const client = { lang: "en", translation: { from: "de", by: "client", ts: 1, fields: ["$.title"], original: { "$.title": "Hallo" } } };
    expect(objectNotice(client)).toMatchObject({ kind: "translated", label: "Translated from German", canShowOriginal: true, offerTranslation: false });
    expect(objectNotice({ ...client, translation: { ...client.translation, by: "service" } }).canShowOriginal).toBe(false);
    expect(objectNotice({ translation: { from: "de" } }).kind).toBe("none");
  });

  it("status texts: failures first, then skips", () => {
    expect(translationStatusText(asContentLanguageReport({ state: "fallback", translation: { failed: "quota", skipped: "mode_never" } }))).toBe(translate("language.failed.quota"));
    expect(translationStatusText(asContentLanguageReport({ state: "fallback", translation: { failed: "boom" } }))).toBe(translate("language.failed.other"));
    expect(translationStatusText(asContentLanguageReport({ state: "fallback", translation: { skipped: "mode_never" } }))).toBe(translate("language.skipped.never"));
    expect(translationStatusText(undefined)).toBe("");
  });

  it("targets: the service's other languages, then the interface languages, one per primary language", () => {
    expect(translationTargets({ served: "de", contentLanguages: ["de", "es-419", "es", "fr"] })).toEqual([
      { tag: "es-419", via: "service" },
      { tag: "fr", via: "service" },
      { tag: "en", via: "machine" },
    ]);
  });

  it("the request names the override, else the interface language", () => {
    setLanguage("es");
    expect(contentLanguageRequest("ask")).toEqual({ tags: ["es"], translate: "ask" });
    expect(contentLanguageRequest("never", "pt-BR")).toEqual({ tags: ["pt-BR"], translate: "never" });
    setLanguage("en");
  });
});

describe("original texts", () => {
  it("restores only the stamped text leaves, in lists too, and leaves numbers and bad paths alone", () => {
    const object = {
      lang: "en",
      title: "Hello",
      price: 3,
      facts: [{ label: "One" }, { label: "Two" }],
      translation: { from: "de", by: "client", ts: 1, fields: [], original: { "$.title": "Hallo", "$.facts[1].label": "Zwei", "$.price": "drei", "$.facts[9].label": "x", "title": "bad" } },
    };
    const back = withOriginalText(object);
    expect(back).toMatchObject({ lang: "de", title: "Hallo", price: 3, facts: [{ label: "One" }, { label: "Zwei" }] });
    expect(object.title).toBe("Hello");
  });
});

describe("translation requests", () => {
  const objects = Array.from({ length: 25 }, (_, i) => ({ id: i }));
  it("sends the first 20 objects and reads the answer", async () => {
    let sent: any;
    const fetcher = (async (_url: string, init: RequestInit) => {
      sent = JSON.parse(String(init.body));
      return new Response(JSON.stringify({ objects: [{ id: 0, title: "hi" }], translation: { translated: 1, candidates: 20, cached: 0 } }), { status: 200 });
    }) as typeof fetch;
    const r = await requestTranslation({ serviceId: "dailo", from: "de", objects }, fetcher);
    expect(sent.objects).toHaveLength(20);
    expect(sent).toMatchObject({ service_id: "dailo", from: "de", to: "en" });
    expect(r.translation).toEqual({ translated: 1, candidates: 20, cached: 0 });
    expect(r.error).toBeUndefined();
  });

  it.each([
    [403, { error: "elevated_service" }, "elevated_service"],
    [429, { error: "quota_exhausted" }, "quota_exhausted"],
    [500, "not json", "refused"],
  ])("a %d answer returns the objects unchanged with %s", async (status, body, error) => {
    const fetcher = (async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status })) as typeof fetch;
    const r = await requestTranslation({ serviceId: "s", from: "de", objects }, fetcher);
    expect(r.error).toBe(error);
    expect(r.objects).toBe(objects);
  });

  it("a network failure is reported, not thrown", async () => {
    const fetcher = (async () => {
      throw new TypeError("offline");
    }) as typeof fetch;
    expect((await requestTranslation({ serviceId: "s", from: "de", objects }, fetcher)).error).toBe("network");
  });
});

describe("KIVO documents of the data views", () => {
  const url = "https://kivo.test/chirpa/kivo/v1/post/p1/thread";
  afterEach(() => {
    delete globalThis.__ORVANE_IPC__;
    vi.unstubAllGlobals();
    setLanguage("en");
  });

  it("inside the shell come through the core in the interface language, parsed from its text", async () => {
    const fake = installFakeIpc(globalThis);
    const pageFetch = vi.fn();
    vi.stubGlobal("fetch", pageFetch);
    setLanguage("es");
    fake.handle("fetch_url", '{"replies":[{"body":"De acuerdo"}]}');
    expect(await getKivoDocument(url)).toEqual({ replies: [{ body: "De acuerdo" }] });
    expect(fake.calls).toEqual([{ cmd: "fetch_url", args: { url, language: "es" } }]);
    expect(pageFetch).not.toHaveBeenCalled();
  });

  it("inside the shell reject with the core's refusal unchanged, or when the answer is no JSON text", async () => {
    const fake = installFakeIpc(globalThis);
    fake.fail("fetch_url", "HTTP 404 Not Found");
    await expect(getKivoDocument(url)).rejects.toBe("HTTP 404 Not Found");
    fake.handle("fetch_url", "<html>sign in</html>");
    await expect(getKivoDocument(url)).rejects.toThrow(SyntaxError);
    fake.handle("fetch_url", { html: "{}" });
    await expect(getKivoDocument(url)).rejects.toThrow("the core answered no text");
  });

  it("outside the shell come through the page's fetch as JSON, without credentials", async () => {
    const pageFetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response('{"items":[1]}', { status: 200 }));
    vi.stubGlobal("fetch", pageFetch);
    expect(await getKivoDocument(url)).toEqual({ items: [1] });
    expect(pageFetch).toHaveBeenCalledWith(url, { headers: { Accept: "application/json" }, credentials: "omit" });
    pageFetch.mockResolvedValueOnce(new Response("", { status: 503 }));
    await expect(getKivoDocument(url)).rejects.toThrow("HTTP 503");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { setRendererLocale, setRendererTranslate } from "../../src/i18n/renderer";
import { translate } from "../../src/i18n/translate";
import { isOutside, pastThreshold } from "../../src/kivo/card-drag";
import { chooseFamily, filterForView, usesBaseRenderers } from "../../src/kivo/family";
import { compactCount, duration, money, relativeTime, stars, toMillis } from "../../src/kivo/format";
import { linkRefusal } from "../../src/lib/link-check";
import { calendarWhen, distance, excerpt, jsonOf, routeDuration, shortAddress, transactionAmount } from "../../src/kivo/fields";
import { hasRenderer } from "../../src/kivo/types";

setRendererTranslate(translate);
afterEach(() => setRendererLocale(undefined));

describe("formatting of service objects", () => {
  const now = Date.UTC(2026, 0, 31, 12, 0, 0);
  const sec = (ms: number) => Math.floor(ms / 1000);

  it.each([
    [30_000, "30s ago"],
    [59_000, "59s ago"],
    [5 * 60_000, "5m ago"],
    [3 * 3600_000 - 1000, "2h ago"],
    [2 * 86400_000, "2d ago"],
    [45 * 86400_000, "1mo ago"],
    [400 * 86400_000, "1y ago"],
  ])("an instant %d ms ago reads %s, given in seconds or in milliseconds", (ago, shown) => {
    expect(relativeTime(now - ago, now)).toBe(shown);
    expect(relativeTime(sec(now - ago), now)).toBe(shown);
  });

  it("takes times below 10^12 as seconds", () => {
    expect(toMillis(999_999_999_999)).toBe(999_999_999_999_000);
    expect(toMillis(1_000_000_000_000)).toBe(1_000_000_000_000);
    expect(toMillis("1700000000")).toBe(1_700_000_000_000);
    expect(toMillis("soon")).toBeUndefined();
  });

  it.each([
    [999, "999"],
    [1500, "1.5K"],
    [2_300_000, "2.3M"],
  ])("counts %d as %s", (n, shown) => expect(compactCount(n)).toBe(shown));

  it.each([
    [{ value: 12.5, currency: "EUR" }, "de-DE", "12,50 €"],
    [{ amount: 12.5, currency: "USD" }, "en-US", "$12.50"],
    [{ value: 12.5, currency: "EURO" }, "en-US", "12.5 EURO"],
    [1234.5, "en-US", "1,234.5"],
    ["free", "en-US", "free"],
  ])("money %j in %s reads %s", (v, locale, shown) => {
    setRendererLocale(locale);
    expect(money(v).replace(/\u00a0/g, " ")).toBe(shown);
  });

  it("signs transactions by direction, else by the amount's sign", () => {
    setRendererLocale("de-DE");
    expect(transactionAmount({ direction: "out", amount: { value: 12.5, currency: "EUR" } }).replace(/\u00a0/g, " ")).toBe("-12,50 €");
    expect(transactionAmount({ amount: -20 })).toBe("-20");
    expect(transactionAmount({ direction: "in", amount: 20 })).toBe("+20");
  });

  it("draws durations, distances, stars, excerpts and addresses", () => {
    expect([duration(7), duration(245), duration(3900)]).toEqual(["0:07", "4:05", "1h 5m"]);
    expect([routeDuration(45), routeDuration(720), routeDuration(3900)]).toEqual(["45s", "12 min", "1h 5m"]);
    expect([distance(850), distance(12_345)]).toEqual(["850 m", "12.3 km"]);
    expect([stars(3.9), stars(-1), stars(9)]).toEqual(["★★★☆☆", "☆☆☆☆☆", "★★★★★"]);
    const long = "x".repeat(251);
    expect(excerpt(long)).toBe(`${"x".repeat(250)}...`);
    expect(excerpt("x".repeat(250))).toBe("x".repeat(250));
    expect(shortAddress("https://example.com/")).toBe("example.com");
    expect(shortAddress("https://example.com/a/b?q=1")).toBe("example.com/a/b");
    expect(shortAddress("not a url " + "y".repeat(80))).toHaveLength(60);
  });

  it("calendar times: a 90-minute event in milliseconds has its start time; missing ends are all day", () => {
    const start = new Date(2026, 4, 4, 9, 0).getTime();
    expect(calendarWhen({ start_ts: start, end_ts: start + 90 * 60_000 }).time).toBe("09:00");
    expect(calendarWhen({ start_ts: start / 1000, end_ts: start + 90 * 60_000 }).time).toBe("09:00");
    expect(calendarWhen({ start_ts: start }).time).toBe("All day");
    expect(calendarWhen({ start_ts: start / 1000, end_ts: start / 1000 + 86400 }).time).toBe("All day");
    expect(calendarWhen({}).time).toBe("TBD");
  });

  it("an object that cannot be serialised shows the error object", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(JSON.parse(jsonOf(loop))).toEqual({ error: "Unable to serialize data" });
  });
});

describe("links from service data", () => {
  it.each([
    ["", "empty"],
    ["   ", "empty"],
    ["/relative/path", "unparseable"],
    ["mailto:a@example.com", "scheme"],
    ["javascript:alert(1)", "scheme"],
    ["data:text/html,<script>x</script>", "scheme"],
    ["https://example.com/a", undefined],
    ["http://example.com", undefined],
  ])("%j is refused as %s", (url, reason) => expect(linkRefusal(url)).toBe(reason));
});

describe("renderer registry", () => {
  it("web pages draw as web results; unknown and missing types get the raw card", () => {
    expect(hasRenderer("kivo:web_page")).toBe(true);
    expect(hasRenderer("kivo:unknown")).toBe(false);
    expect(hasRenderer(undefined)).toBe(false);
    expect(hasRenderer("toString")).toBe(false);
  });
});

describe("view family precedence", () => {
  const item = (kivoType: string | undefined, data: Record<string, unknown> = {}) => ({ kivoType, data });
  it.each([
    ["no items", undefined, {}, "empty"],
    ["type beats category", item("kivo:video"), { category: "banking" }, "video"],
    ["type beats flags and fields", item("kivo:product", { balance: 1 }), { track_card: true }, "product"],
    ["category beats flags", item(undefined), { category: "Online_Shop", track_card: true }, "product"],
    ["categories in order: chat before social", item(undefined), { category: "social_chat" }, "chat"],
    ["categories in order: music before video", item(undefined), { category: "music_video" }, "music"],
    ["vod before video", item(undefined), { category: "movie_stream" }, "vod"],
    ["flags beat fields", item(undefined, { balance: 3 }), { playlist_card: true }, "music"],
    ["flags in order: video before finance", item(undefined), { thumbnail_display: "prominent", currency_format: "USD" }, "video"],
    ["product flag", item(undefined), { price_highlight: true }, "product"],
    ["balance field", item(undefined, { balance: 3, price: 1 }), {}, "finance"],
    ["album field", item(undefined, { album: "A" }), {}, "music"],
    ["media_type field", item(undefined, { media_type: "image" }), {}, "pulse"],
    ["channel with views", item(undefined, { channel: {}, views: 3 }), {}, "video"],
    ["channel alone", item(undefined, { channel: {} }), {}, "generic"],
    ["body and author", item(undefined, { body: "x", author: "y", price: 2 }), {}, "social"],
    ["subject and sender", item(undefined, { subject: "s", sender: "t" }), {}, "email"],
    ["headline", item(undefined, { headline: "h" }), {}, "article"],
    ["an unknown type falls through", item("kivo:weather", { price: 3 }), {}, "product"],
    ["nothing known", item(undefined, { x: 1 }), {}, "generic"],
  ])("%s", (_, first, hints, family) => expect(chooseFamily(first, hints)).toBe(family));

  it.each([
    // query, extra paths, ids kept
    ["", [], ["c1", "c2", "c3"]],
    ["ANA", [], ["c1"]],
    ["tacos", [], []],
    ["tacos", ["last_message/body"], ["c2"]],
    ["roma", ["last_message/body", "origin/name"], ["c3"]],
    ["42", [], ["c3"]],
  ])("a self-filtering view keeps, for %j with %j, %j", (query, paths, ids) => {
    const items = [
      { id: "c1", data: { name: "Ana" } },
      { id: "c2", data: { name: "Bo", last_message: { body: "Tacos tonight?" } } },
      { id: "c3", data: { title: 42, origin: { name: "Roma Norte" } } },
    ];
    expect(filterForView(items, query, paths).map((i) => i.id)).toEqual(ids);
  });

  it("base renderers draw only outside the rich families", () => {
    expect(usesBaseRenderers("rides", "kivo:route", hasRenderer)).toBe(true);
    expect(usesBaseRenderers("product", "kivo:product", hasRenderer)).toBe(false);
    expect(usesBaseRenderers("generic", "kivo:weather", hasRenderer)).toBe(false);
  });
});

describe("dragging a card", () => {
  it.each([
    [{ x: 0, y: 0 }, { x: 7, y: 0 }, false],
    [{ x: 0, y: 0 }, { x: 5, y: 6 }, false],
    [{ x: 0, y: 0 }, { x: 0, y: -8 }, true],
    [{ x: 10, y: 10 }, { x: 15, y: 17 }, true],
  ])("from %j to %j starts a drag: %s", (from, to, starts) => expect(pastThreshold(from, to)).toBe(starts));

  it.each([
    [100, 100, false],
    [10, 10, false],
    [9, 100, true],
    [100, 301, true],
  ])("(%d, %d) lies outside the panel: %s", (x, y, outside) => expect(isOutside({ left: 10, top: 10, right: 200, bottom: 300 }, x, y)).toBe(outside));
});

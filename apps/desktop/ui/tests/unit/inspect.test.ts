import { describe, expect, it } from "vitest";
import { defaultConfigFor } from "../../src/kivo/component-config";
import { ageText, gatewayDerivedAt, inspectJson, jsonTokens, provenanceOf, splitObject } from "../../src/kivo/inspect";

describe("the inspector", () => {
  it.each([
    ["orvane", "unknown"],
    ["webview", "unknown"],
    ["quarn-gateway", "derived"],
    ["web-agentic", "derived"],
    ["dailo", "native"],
    ["toString", "adapter"],
    ["acme", "adapter"],
  ])("%s is a %s source", (id, kind) => expect(provenanceOf(id)).toBe(kind));

  it("dates only the gateway's derivations, and words their age", () => {
    expect(gatewayDerivedAt({ derived: { by: "gateway", ts: 1_700_000_000 } })).toBe(1_700_000_000_000);
    for (const data of [{ derived: { by: "client", ts: 1 } }, { derived: { by: "gateway" } }, { derived: "gateway" }, null, 3]) {
      expect(gatewayDerivedAt(data)).toBeNull();
    }
    const now = 10_000_000_000;
    const cases: [number, string, number][] = [
      [0, "source.age.just_now", 0],
      [59_999, "source.age.just_now", 0],
      [60_000, "source.age.minutes", 1],
      [3_599_000, "source.age.minutes", 59],
      [3_600_000, "source.age.hours", 1],
      [86_399_000, "source.age.hours", 23],
      [86_400_000, "source.age.days", 1],
      [-5_000, "source.age.just_now", 0],
    ];
    for (const [ago, key, n] of cases) expect(ageText(now - ago, now)).toEqual({ key, n });
  });

  it("cuts long lists, names loops and caps the output", () => {
    const loop: Record<string, unknown> = { a: 1 };
    loop.self = loop;
    const shared = { x: 1 };
    expect(JSON.parse(inspectJson({ loop, twice: [shared, shared] }).text)).toEqual({ loop: { a: 1, self: "[circular]" }, twice: [{ x: 1 }, { x: 1 }] });
    const list = JSON.parse(inspectJson(Array.from({ length: 53 }, (_, i) => i)).text);
    expect(list).toHaveLength(51);
    expect(list[50]).toBe("… +3");
    const big = inspectJson(Array.from({ length: 50 }, () => ({ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9 })));
    expect(big.capped).toBe(true);
    expect(big.text.split("\n")).toHaveLength(400);
    expect(inspectJson({ a: 1 }).capped).toBe(false);
  });

  it("splits base fields, payload and extensions, with fallbacks for the base", () => {
    expect(splitObject({ kivo_type: "kivo:post", title: "T", body: "b", ext: { "x.y": 1 } }, "item-1", 99)).toEqual({
      base: { kivo_type: "kivo:post", id: "item-1", ts: 99, label: "T" },
      payload: { title: "T", body: "b" },
      ext: { "x.y": 1 },
    });
  });

  it.each([
    // type, fallback, layout, columns, accent, on tap, actions, first field
    ["kivo:thread", false, "card", 1, "#6366f1", "expand", true, { path: "author.display_name", position: "header", style: "bold" }],
    ["kivo:transaction", false, "row", undefined, "#10b981", "open_detail", false, { path: "merchant.name", position: "header", style: "bold" }],
    ["kivo:news_feed", false, "card", 1, "#8b5cf6", "open_detail", true, { path: "title", position: "header", style: "bold" }],
    ["kivo:reel", false, "card", 3, "#ec4899", "expand", true, { path: "author.display_name", position: "header", style: "bold" }],
    ["kivo:booking", false, "card", undefined, "#f59e0b", "open_detail", false, { path: "status", position: "header", style: "accent" }],
    ["kivo:route", false, "card", undefined, "#14b8a6", "open_detail", false, { path: "name", position: "header", style: "bold" }],
    ["kivo:weather", true, "card", undefined, "#6b7280", "expand", false, { path: "label", position: "header", style: "bold" }],
    ["kivo:unknown", true, "card", undefined, "#6b7280", "expand", false, { path: "label", position: "header", style: "bold" }],
    [undefined, true, "card", undefined, "#6b7280", "expand", false, { path: "label", position: "header", style: "bold" }],
  ])("%s has its built-in configuration (fallback %s)", (type, fallback, layout, columns, accent, onTap, actions, first) => {
    const used = defaultConfigFor(type);
    expect(used.fallback).toBe(fallback);
    expect(used.config).toMatchObject({ config_version: "2.0", dark_mode: "auto", media_autoplay: false, layout, theme: { accent }, on_tap: onTap, show_actions: actions });
    expect(used.config.columns).toBe(columns);
    expect(used.config.fields[0]).toEqual(first);
  });

  it("keeps a field's style and format apart, with its condition, and hands out a configuration no caller can change", () => {
    const tx = defaultConfigFor("kivo:transaction").config;
    expect(tx.fields.find((f) => f.path === "amount")).toEqual({ path: "amount", position: "header", style: "accent", format: "money" });
    expect(tx.fields.find((f) => f.path === "balance_after")).toEqual({
      path: "balance_after", position: "footer", format: "money", show_if: "$.direction == 'out' && $.amount.value > 500",
    });
    expect(defaultConfigFor("kivo:product").config.fields.find((f) => f.path === "review_count")).toMatchObject({ style: "muted", format: "number" });
    expect(defaultConfigFor("kivo:playback_state").config.fields).toEqual([]);
    expect(() => ((tx.theme as { accent: string }).accent = "#000000")).toThrow(TypeError);
    expect(() => (tx.fields as unknown[]).push({})).toThrow(TypeError);
    expect(defaultConfigFor("kivo:transaction").config.theme.accent).toBe("#10b981");
  });

  it("colours keys, highlighted keys, texts and other values without touching the text", () => {
    const json = JSON.stringify({ label: "a \"b\": 1", n: -1.5e3, ok: true, none: null, list: ["x"] }, null, 2);
    const tokens = jsonTokens(json, new Set(["label"]));
    expect(tokens.map((t) => t.text).join("")).toBe(json);
    const kinds = tokens.filter((t) => t.kind !== "plain").map((t) => [t.kind, t.text]);
    expect(kinds).toEqual([
      ["key-highlight", '"label"'], ["string", '"a \\"b\\": 1"'],
      ["key", '"n"'], ["literal", "-1500"],
      ["key", '"ok"'], ["literal", "true"],
      ["key", '"none"'], ["literal", "null"],
      ["key", '"list"'], ["string", '"x"'],
    ]);
  });
});

import { describe, expect, it } from "vitest";
import { inspectJson, provenanceOf, splitObject } from "../../src/kivo/inspect";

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
});

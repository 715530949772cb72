// What the plugin views read and send: the player state behind the music card and the pill, the
// control messages, the generic action forms and the activity list.
import { describe, expect, it } from "vitest";
import { clockText } from "../../src/lib/clock";
import { controlEnabled, controlMessage, nextRepeat, readPlayback } from "../../src/shared/playback";
import { checkForm, formFields, readField, resultCards } from "../../src/plugins/forms";
import { readAuditLines } from "../../src/plugins/rules";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("player state", () => {
  it("reads a playback state and refuses what it must not show", () => {
    const s = readPlayback({
      kivo_type: "kivo:playback_state", id: "p", playing: true, position_s: 500, volume: 0.4, repeat: "one", shuffle: true,
      capabilities: { seek: true, volume: true, shuffle: "yes", previous: true },
      item: { id: "t1", title: " Song\u202e ", creator: { name: "Band" }, duration_s: 200, thumbnail_url: PNG, ext: { x: { album: "LP" } } },
    })!;
    expect(s.item).toEqual({ id: "t1", title: "Song", artist: "Band", album: "LP", duration: 200, artwork: PNG });
    expect(s.position).toBe(200);  // held to the duration
    expect(s.capabilities).toEqual({ seek: true, volume: true, shuffle: false, repeat: false, previous: true });
    expect([s.repeat, s.shuffle, s.volume, s.playing, s.label]).toEqual(["one", true, 0.4, true, "Song — Band"]);

    expect(readPlayback({ kivo_type: "kivo:track" })).toBeUndefined();
    const bare = readPlayback({ kivo_type: "kivo:playback_state", playing: true, item: { thumbnail_url: PNG } })!;
    expect(bare.item).toBeUndefined();  // an item needs an id or a title
    expect(bare.playing).toBe(false);
    for (const art of ["http://127.0.0.1:1/kivo/v1/c.png", "data:text/html,<b>", `data:image/png;base64,${"A".repeat(2_000_001)}`]) {
      expect(readPlayback({ kivo_type: "kivo:playback_state", item: { title: "x", thumbnail_url: art } })!.item!.artwork).toBeUndefined();
    }
    expect(readPlayback({ kivo_type: "kivo:playback_state", item: { title: "x".repeat(400) } })!.item!.title).toHaveLength(300);
  });

  it("enables a control only when the state allows it and sends values in range", () => {
    const s = readPlayback({ kivo_type: "kivo:playback_state", item: { title: "x" }, capabilities: { seek: true } })!;
    expect(controlEnabled(s, "toggle")).toBe(true);
    expect(controlEnabled(s, "next")).toBe(true);
    expect(controlEnabled(s, "seek")).toBe(false);  // no duration known
    expect(controlEnabled(s, "previous")).toBe(false);
    expect(controlEnabled(s, "toggle", () => false)).toBe(false);
    expect(controlMessage("seek", -3)).toEqual({ action: "playback.control", params: { action: "seek", position_s: 0 } });
    expect(controlMessage("seek", 12.345).params.position_s).toBe(12.3);
    expect(controlMessage("volume", 0.4567).params.value).toBe(0.46);
    expect(controlMessage("volume", 7).params.value).toBe(1);
    expect(controlMessage("repeat", nextRepeat("one")).params).toEqual({ action: "repeat", mode: "off" });
    expect(controlMessage("shuffle", true).params).toEqual({ action: "shuffle", on: true });
    expect([clockText(65), clockText(3725)]).toEqual(["1:05", "1:02:05"]);
  });
});

describe("action forms", () => {
  it("read field types from the declared parameters", () => {
    expect(readField("n", "integer?")).toEqual({ name: "n", kind: "number", optional: true, options: [] });
    expect(readField("b", "bool").kind).toBe("boolean");
    expect(readField("c", "low|high")).toEqual({ name: "c", kind: "choice", optional: false, options: ["low", "high"] });
    expect(readField("c", "low|").kind).toBe("text");  // one word and a bar stays text
    expect(readField("c", `a|${"x".repeat(81)}`).kind).toBe("text");
    expect(readField("t", { nested: true }).kind).toBe("text");
  });

  it("check a run and say what is missing or does not read", () => {
    const fields = formFields({ title: "string", due: "number?", done: "boolean", flag: "bool?", level: "low|high" });
    expect(checkForm(fields, { title: " Buy milk ", due: "3", level: "high" })).toEqual({
      params: { title: "Buy milk", due: 3, done: false, level: "high" }, missing: [], invalid: [],
    });
    expect(checkForm(fields, { due: "soon", level: "mid" })).toEqual({ params: { done: false }, missing: ["title"], invalid: ["due", "level"] });
  });

  it("show lists, their items or one typed object as cards", () => {
    expect(resultCards([{ a: 1 }, 2, { b: 2 }])).toEqual([{ a: 1 }, { b: 2 }]);
    expect(resultCards({ items: [{ id: "x" }] })).toEqual([{ id: "x" }]);
    expect(resultCards({ kivo_type: "kivo:task" })).toEqual([{ kivo_type: "kivo:task" }]);
    expect(resultCards({ ok: true })).toEqual([]);
    expect(resultCards(Array.from({ length: 300 }, () => ({})))).toHaveLength(200);
  });
});

describe("activity", () => {
  it("keeps the audit lines that read, in the core's order", () => {
    expect(readAuditLines([
      { ts: 2, plugin: "p", tool: "plugin:p:playback.control", via: "ui", ok: false, error: "rate_limited" },
      { ts: "1", tool: "x", ok: true },
      { ts: 1, plugin: "p", tool: "plugin:p:revoke", via: "ui", ok: true },
    ])).toEqual([
      { ts: 2, tool: "plugin:p:playback.control", via: "ui", ok: false, error: "rate_limited" },
      { ts: 1, tool: "plugin:p:revoke", via: "ui", ok: true, error: undefined },
    ]);
    expect(readAuditLines({})).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { failure, setStatus } from "../../src/agent/status";
import {
  beginReloadTurn,
  handleAgentError,
  isShaking,
  mergePanels,
  reloadPanel,
  setSynthesisStarter,
} from "../../src/canvas/actions";
import { extractObjects, familyOf, guessKivoType, matchesFilter } from "../../src/panels/items";
import * as browser from "../../src/panels/browser";
import * as canvas from "../../src/panels/panels";
import * as details from "../../src/canvas/detail";
import * as saved from "../../src/canvas/saved-panels";
import * as kivo from "../../src/kivo/panels";
import * as notes from "../../src/notes/panels";
import * as plugins from "../../src/plugins/panels";
import * as recordedTests from "../../src/recorded-tests/panels";
import * as streaming from "../../src/streaming/panels";
import * as synthesis from "../../src/synthesis/panels";
import type { DataPanel, Panel, PanelOf } from "../../src/panels/types";

let clock = 1_000_000;
let size = { width: 1280, height: 800 };

beforeEach(() => {
  clock = 1_000_000;
  size = { width: 1280, height: 800 };
  canvas.setCanvasEnvironment({ canvasSize: () => size, windowSize: () => size, now: () => clock, random: () => 0.5 });
  canvas.clear();
});
afterEach(() => canvas.setCanvasEnvironment());

const tick = (ms = 1) => (clock += ms);
// Tests read the fields of whichever kind they made.
type AnyPanel = Panel & Partial<Omit<DataPanel, "kind"> & Omit<PanelOf<"browser">, "kind"> & Omit<PanelOf<"synthesis">, "kind">>;
const panel = (id: string | null) => canvas.getPanel(id!)! as AnyPanel;
const boxOf = (id: string | null) => {
  const p = panel(id);
  return [p.x, p.y, p.width, p.height];
};

describe("service replies", () => {
  it("create a data panel, then refresh it in place keeping old items after the new ones", () => {
    const first = kivo.addRawData("dailo", { items: [{ id: "a", title: "A" }, { id: "b", title: "B" }], default_view: "grid" }, { category: "news" });
    expect(first).toEqual({ panelId: `panel-dailo-${clock}`, itemCount: 2, surfaced: false, outcome: "created" });
    const p = panel(first.panelId);
    expect(p).toMatchObject({ title: "Dailo News", viewMode: "cards", kind: "data", zIndex: 10, hints: { category: "news" } });
    expect(boxOf(first.panelId)).toEqual([10, 10, 410, 576]);

    canvas.beginRefresh(first.panelId!);
    tick();
    const second = kivo.addRawData("dailo", [{ id: "c", title: "C" }, { id: "a", title: "A2" }]);
    expect(second).toMatchObject({ panelId: first.panelId, outcome: "reused", itemCount: 2 });
    expect(panel(first.panelId).items.map((i) => (i.data as { title: string }).title)).toEqual(["C", "A2", "B"]);
    expect(panel(first.panelId).refresh).toBeUndefined();
    expect(panel(first.panelId).refreshedAt).toBe(clock);
    expect(panel(first.panelId).hints).toEqual({ category: "news" });
    expect(canvas.panels()).toHaveLength(1);
  });

  it("bring a hidden panel back into the window", () => {
    const { panelId } = kivo.addRawData("tunely", [{ title: "Song", artist: "X" }]);
    canvas.movePanel(panelId!, 5000, -40);
    canvas.hidePanel(panelId!);
    tick();
    const again = kivo.addRawData("tunely", [{ title: "Other", artist: "Y" }]);
    expect(again.surfaced).toBe(true);
    expect(panel(panelId)).toMatchObject({ hidden: false, minimized: false, x: 1160, y: 0 });
    expect(panel(panelId).zIndex).toBe(canvas.nextZ() - 1);
  });

  it("open chart panels for charts, and no data panel when everything is a chart", () => {
    const chart = { kivo_type: "kivo:chart", title: "Sales", markdown: "| a |" };
    const result = kivo.addRawData("ledgo", { items: [chart] });
    expect(result).toMatchObject({ outcome: "charted", panelId: null });
    expect(canvas.panels()).toHaveLength(1);
    expect(canvas.panels()[0]).toMatchObject({
      title: "Chart · Sales",
      kind: "synthesis",
      serviceId: "orvane",
      synthesis: { action: "chart", status: "done", markdown: "| a |" },
    });
    expect(canvas.panels()[0]!.id).toMatch(/^panel-chart-\d+-[0-9a-z]{4}$/);
    const mixed = kivo.addRawData("ledgo", { items: [chart, { id: "t1", amount: 4 }] });
    expect(mixed.outcome).toBe("created");
    expect(panel(mixed.panelId).items.map((i) => i.kivoType)).toEqual(["transaction"]);
  });

  it.each([
    [{ items: [], posts: [{ id: 1 }] }, [{ id: 1 }]],
    [{ results: [], data: [] }, []],
    [{ title: "single" }, [{ title: "single" }]],
    [{ posts: [{ id: 1 }], data: [{ id: 2 }] }, [{ id: 1 }]],
    ["text", []],
  ])("find the objects of %j", (payload, objects) => {
    expect(extractObjects(payload)).toEqual(objects);
  });

  it("answer empty without touching the canvas", () => {
    expect(kivo.addRawData("dailo", { items: [] })).toEqual({ panelId: null, itemCount: 0, surfaced: false, outcome: "empty" });
    expect(canvas.panels()).toHaveLength(0);
  });

  it.each([
    [{ kivo_type: "kivo:article" }, "kivo:article"],
    [{ stream_url: "x", amount: 1 }, "video"],
    [{ balance: 3 }, "transaction"],
    [{ body: "b", author: "a" }, "post"],
    [{ title: "t", artist: "a" }, "track"],
    [{ price: 1 }, "product"],
    [{ subject: "s", sender: "x" }, "email"],
    [{ subject: "s" }, "generic"],
  ])("type %j as %s", (data, type) => {
    expect(guessKivoType(data)).toBe(type);
  });
});

describe("arrivals", () => {
  it("tile the answers of one turn and forget the plan after 30 s", () => {
    canvas.beginArrival(3);
    const ids = ["dailo", "tunely", "vidora"].map((s) => kivo.addRawData(s, [{ id: s }]).panelId);
    expect(ids.map(boxOf)).toEqual([
      [11, 10, 409, 780],
      [436, 10, 409, 780],
      [861, 10, 409, 780],
    ]);
    canvas.endArrival();

    canvas.clear();
    canvas.beginArrival(2);
    tick(30_001);
    const late = kivo.addRawData("dailo", [{ id: 1 }]).panelId;
    expect(boxOf(late)).toEqual([10, 10, 410, 576]);
  });
});

describe("spawning", () => {
  it("puts a detail panel right of its source and shortens long titles", () => {
    const { panelId } = kivo.addRawData("dailo", [{ id: "a" }]);
    const item = { id: "i", serviceId: "dailo", kivoType: "article", data: { headline: "x".repeat(49) }, receivedAt: 0 };
    const detail = details.spawnDetailPanel(item, panelId!);
    expect(panel(detail).title).toBe(`${"x".repeat(45)}…`);
    expect(boxOf(detail)).toEqual([436, 10, 461, 624]);
    tick();
    expect(panel(details.spawnDetailPanel({ ...item, data: { headline: "y".repeat(48) } })).title).toBe("y".repeat(48));
    tick();
    expect(panel(details.spawnDetailPanel({ ...item, data: {} })).title).toBe("Details");
  });

  it("names syntheses after their action and sources", () => {
    const items = [1, 2, 3].map((n) => ({ id: `i${n}`, serviceId: "s", kivoType: "generic", data: {}, receivedAt: 0 }));
    expect(panel(synthesis.spawnSynthesisPanel("summarize", items)).title).toBe("Summary · 3 sources");
    tick();
    expect(panel(synthesis.spawnSynthesisPanel("join", items.slice(0, 1))).title).toBe("Combined · 1 source");
  });

  it("opens a browser panel inside a canvas narrower than its preferred size", () => {
    size = { width: 700, height: 500 };
    expect(boxOf(browser.spawnBrowserPanel("https://c.test", "browser-narrow"))).toEqual([10, 10, 680, 480]);
  });

  it("cascades browser panels that cannot all have a spot of their own", () => {
    // A small window: each panel would fill the canvas's working area.
    size = { width: 680, height: 650 };
    const boxes = Array.from({ length: 12 }, (_, i) => boxOf(browser.spawnBrowserPanel(`https://${i}.test`, `b${i}`)));
    expect(boxes[0]).toEqual([10, 10, 660, 630]);
    expect(boxes[1]).toEqual([38, 46, 632, 594]);
    expect(new Set(boxes.map(([x, y]) => `${x},${y}`)).size).toBe(boxes.length);
    for (const [x, y, w, h] of boxes) {
      expect(x! >= 10 && y! >= 10 && x! + w! <= 670 && y! + h! <= 640).toBe(true);
      expect(w! >= 330 && h! >= 315).toBe(true);
    }
  });

  it("keeps plugin and Tests panels single, and browser panels by id", () => {
    const tests = recordedTests.openTestsPanel("Tests");
    canvas.toggleMinimize(tests);
    canvas.hidePanel(tests);
    expect(recordedTests.openTestsPanel("Tests")).toBe(tests);
    expect(panel(tests)).toMatchObject({ hidden: false, minimized: false, zIndex: canvas.nextZ() - 1 });
    const plugin = plugins.openPluginPanel("p1", "Plug");
    expect(plugins.openPluginPanel("p1", "Plug")).toBe(plugin);
    expect(plugins.openPluginPanel("p2", "Other")).not.toBe(plugin);
    const tab = browser.spawnBrowserPanel("https://a.test", "browser-x");
    expect(browser.spawnBrowserPanel("https://b.test", "browser-x")).toBe(tab);
    expect(boxOf(tab)).toEqual([190, 75, 900, 650]);
    expect(canvas.panels().filter((p) => p.kind === "browser")).toHaveLength(1);
    const player = streaming.spawnStreamingPanel("flix", "Flix");
    expect(boxOf(player)).toEqual([0, 0, 1280, 800]);
    expect(panel(player).serviceId).toBe("streaming:flix");
  });

  it("cuts note titles at 42 characters", () => {
    expect(panel(notes.spawnNotePanel("n1", "n".repeat(46), "body")).title).toBe(`${"n".repeat(42)}…`);
    expect(notes.spawnNotePanel("n1", "again", "")).toBe("panel-note-n1");
  });
});

describe("a smaller canvas", () => {
  it("pulls panels inside, shrinking those larger than it but never below the minimum", () => {
    const add = (id: string, x: number, y: number, width: number, height: number, extra = {}) =>
      canvas.addPanel({ id, serviceId: "browser", title: id, kind: "browser", x, y, width, height, ...extra });
    add("wide", 200, 40, 900, 650);
    add("right", 600, 300, 300, 300);
    add("low", 10, 600, 300, 300, { minimized: true });
    add("kept", 20, 20, 300, 300);
    add("away", 2000, 2000, 300, 300, { hidden: true });
    canvas.keepPanelsInside({ width: 700, height: 620 });
    expect(boxOf("wide")).toEqual([0, 0, 700, 620]);
    expect(boxOf("right")).toEqual([400, 300, 300, 300]);
    expect(boxOf("low")).toEqual([10, 584, 300, 300]);  // its header stays on the canvas
    expect(boxOf("kept")).toEqual([20, 20, 300, 300]);
    expect(boxOf("away")).toEqual([2000, 2000, 300, 300]);
    canvas.keepPanelsInside({ width: 200, height: 150 });
    expect(boxOf("kept")).toEqual([0, 0, 280, 200]);
  });

  it("gives a pulled-in panel back its own box once the canvas has room, through any number of changes", () => {
    canvas.addPanel({ id: "free", serviceId: "browser", title: "free", kind: "browser", x: 90, y: 60, width: 880, height: 600 });
    // The sidebar opens and closes twice, the window shrinks and grows back.
    const sizes = [
      { width: 800, height: 700 },
      { width: 1100, height: 700 },
      { width: 800, height: 700 },
      { width: 1100, height: 700 },
      { width: 680, height: 500 },
      { width: 1100, height: 700 },
    ];
    const seen = sizes.map((s) => {
      canvas.keepPanelsInside(s);
      return boxOf("free");
    });
    expect(seen).toEqual([
      [0, 60, 800, 600],
      [90, 60, 880, 600],
      [0, 60, 800, 600],
      [90, 60, 880, 600],
      [0, 0, 680, 500],
      [90, 60, 880, 600],
    ]);
  });

  it("forgets the own box of a panel moved, resized or arranged while pulled in, and saves the own box", () => {
    const add = (id: string) => canvas.addPanel({ id, serviceId: "browser", title: id, kind: "browser", x: 300, y: 100, width: 900, height: 600 });
    ["moved", "resized", "snapped", "kept"].forEach(add);
    canvas.keepPanelsInside({ width: 800, height: 700 });
    expect(saved.persistablePanels().panels.find((p) => p.id === "kept")).toMatchObject({ x: 300, y: 100, width: 900, height: 600 });
    canvas.movePanel("moved", 20, 30);
    canvas.resizePanel("resized", 500, 400);
    canvas.setPanelBox("snapped", { x: 10, y: 10, width: 390, height: 680 });
    canvas.keepPanelsInside({ width: 1280, height: 800 });
    expect(["moved", "resized", "snapped", "kept"].map(boxOf)).toEqual([
      [20, 30, 800, 600],
      [0, 100, 500, 400],
      [10, 10, 390, 680],
      [300, 100, 900, 600],
    ]);
  });
});

describe("arranging", () => {
  function three() {
    return ["dailo", "tunely", "vidora"].map((s) => {
      tick();
      return kivo.addRawData(s, [{ id: s }]).panelId!;
    });
  }

  it("lays out the chosen panel first and the others front to back", () => {
    const [a, b, c] = three();
    canvas.bringToFront(a!);
    expect(canvas.applyLayout(c!, "two-up")).toBe(true);
    expect(boxOf(c!)).toEqual([10, 10, 622, 780]);
    expect(boxOf(a!)).toEqual([648, 10, 622, 780]);
    // The third panel had no cell and stays where it was.
    expect(boxOf(b!)).toEqual([436, 10, 410, 576]);
    expect(canvas.arrangement()).toEqual({ layout: "two-up", canvas: size, panelIds: [c, a] });
    expect(panel(c!).zIndex).toBe(canvas.nextZ() - 1);
  });

  it("lays out again over a canvas that changed size, and is not current while it does not fit", () => {
    const [a, b, c] = three();
    canvas.applyLayout(a!, "two-up");
    const before = boxOf(b!);
    // The sidebar opens: the canvas narrows, and both halves narrow with it.
    size = { width: 1000, height: 800 };
    canvas.followCanvas(size);
    expect([boxOf(a!), boxOf(c!)]).toEqual([[10, 10, 482, 780], [508, 10, 482, 780]]);
    expect(canvas.arrangement()).toMatchObject({ layout: "two-up", canvas: size });
    // The window grows back: so do the halves.
    size = { width: 1280, height: 800 };
    canvas.followCanvas(size);
    expect([boxOf(a!), boxOf(c!)]).toEqual([[10, 10, 622, 780], [648, 10, 622, 780]]);
    expect(boxOf(b!)).toEqual(before);
    // Too narrow for two readable halves: the layout is not the current one while it lasts, and
    // comes back with the room.
    size = { width: 700, height: 800 };
    canvas.followCanvas(size);
    expect(canvas.currentLayout()).toBeNull();
    size = { width: 1280, height: 800 };
    canvas.followCanvas(size);
    expect(canvas.currentLayout()).toBe("two-up");
    expect([boxOf(a!), boxOf(c!)]).toEqual([[10, 10, 622, 780], [648, 10, 622, 780]]);
  });

  it("refuses a layout the canvas is too small for", () => {
    const [a] = three();
    size = { width: 700, height: 500 };
    expect(canvas.applyLayout(a!, "quadrants")).toBe(false);
    expect(canvas.undoSnapshot()).toBeNull();
  });

  it("undoes only the last arrangement, once", () => {
    const [a, b] = three();
    const before = [boxOf(a!), boxOf(b!)];
    canvas.applyLayout(a!, "quadrants");
    const afterFirst = [boxOf(a!), boxOf(b!)];
    canvas.snapPanel(b!, "fill");
    expect(canvas.arrangement()).toBeNull();
    expect(canvas.undoArrangement()).toBe(true);
    expect([boxOf(a!), boxOf(b!)]).toEqual(afterFirst);
    expect(canvas.arrangement()?.layout).toBe("quadrants");
    expect(canvas.undoArrangement()).toBe(false);
    expect([boxOf(a!), boxOf(b!)]).not.toEqual(before);
  });

  it("skips panels closed since the snapshot", () => {
    const [a, b] = three();
    canvas.snapPanel(a!, "left");
    canvas.closePanel(b!);
    expect(canvas.undoArrangement()).toBe(true);
    expect(boxOf(a!)).toEqual([10, 10, 410, 576]);
  });

  it("keeps panels at least 280 x 200", () => {
    const [a] = three();
    canvas.resizePanel(a!, 10, 10);
    expect(boxOf(a!).slice(2)).toEqual([280, 200]);
  });
});

describe("saved panels", () => {
  it("restore checked records, default bad profiles and kinds, drop pending refreshes and interrupt streams", () => {
    saved.restorePanels(
      [
        { id: "b1", serviceId: "browser", title: "", kind: "browser", x: 0, y: 0, width: 900, height: 650, zIndex: 12, browserProfile: { kind: "project", id: "My.Proj", label: " Shop " } },
        { id: "b2", serviceId: "browser", title: "", kind: "browser", x: 0, y: 0, width: 900, height: 650, zIndex: 13, browserProfile: { kind: "project", id: "-bad" } },
        { id: "b3", serviceId: "browser", title: "", kind: "browser", x: 0, y: 0, width: 900, height: 650, zIndex: 14, browserProfile: { kind: "project", id: "ok", label: "x".repeat(81) } },
        { id: "d1", serviceId: "dailo", title: "D", items: [], x: 1, y: 2, width: 400, height: 300, zIndex: 40, refresh: { status: "pending", startedAt: 1 } },
        { id: "s1", serviceId: "orvane", title: "S", kind: "synthesis", x: 1, y: 2, width: 400, height: 300, zIndex: 11, synthesis: { action: "summarize", markdown: "half", sourceIds: [], status: "streaming", chatHistory: [] } },
        { id: "bad", serviceId: "dailo", x: "1" },
        { id: "future", serviceId: "dailo", kind: "hologram", x: 1, y: 2, width: 400, height: 300 },
        "junk",
      ],
      15,
    );
    expect(canvas.panels().map((p) => p.id)).toEqual(["b1", "b2", "b3", "d1", "s1"]);
    expect(panel("b1").browserProfile).toEqual({ kind: "project", id: "my.proj", label: "Shop" });
    expect(panel("b2").browserProfile).toEqual({ kind: "default" });
    expect(panel("b3").browserProfile).toEqual({ kind: "default" });
    expect(panel("d1").refresh).toBeUndefined();
    // Early versions saved data panels without a kind.
    expect(panel("d1").kind).toBe("data");
    expect(panel("s1").synthesis).toMatchObject({ status: "error", error: "Interrupted when Orvane closed." });
    expect(canvas.nextZ()).toBe(41);
  });

  it("leave ephemeral browser panels out of what is saved", () => {
    browser.spawnBrowserPanel("https://a.test", "keep");
    browser.spawnBrowserPanel("https://b.test", "gone", { kind: "ephemeral" });
    expect(saved.persistablePanels().panels.map((p) => p.id)).toEqual(["keep"]);
  });

  it("save a new tab closed before its page answered at the page it opens", () => {
    const id = browser.spawnBrowserPanel();
    expect(saved.persistablePanels().panels.find((p) => p.id === id)).toMatchObject({ kind: "browser", browserUrl: "https://www.google.com/" });
  });
});

describe("refresh and agent errors", () => {
  beforeEach(() => vi.stubGlobal("window", new EventTarget()));
  afterEach(() => vi.unstubAllGlobals());

  it("a reload asks the agent again and times out after 45 s", () => {
    vi.useFakeTimers();
    const sent: unknown[] = [];
    window.addEventListener("orvane:submit-query", (e) => sent.push((e as CustomEvent).detail));
    const { panelId } = kivo.addRawData("dailo", [{ id: "a" }]);
    reloadPanel(panelId!);
    expect(panel(panelId).refresh?.status).toBe("pending");
    expect(sent).toEqual([{ text: "Refresh Dailo News from Dailo News", refreshManifest: true, language: "en", panelId }]);
    vi.advanceTimersByTime(45_000);
    expect(panel(panelId).refresh).toMatchObject({ status: "failed", reason: "timeout" });
    vi.useRealTimers();
  });

  it("failing only touches a pending refresh", () => {
    const { panelId } = kivo.addRawData("dailo", [{ id: "a" }]);
    canvas.failRefresh(panelId!, "agent", "x");
    expect(panel(panelId).refresh).toBeUndefined();
  });

  it("an agent error naming a service fails that panel's refresh and records the failure", () => {
    const { panelId } = kivo.addRawData("dailo", [{ id: "a" }]);
    const other = kivo.addRawData("tunely", [{ id: "b" }]).panelId!;
    canvas.beginRefresh(panelId!);
    canvas.beginRefresh(other);
    setStatus("fetching");
    handleAgentError({ message: "  upstream down ", service_id: "dailo" });
    expect(panel(panelId).refresh).toMatchObject({ status: "failed", reason: "agent", detail: "upstream down" });
    expect(panel(other).refresh?.status).toBe("pending");
    expect(failure()).toMatchObject({ detail: "upstream down" });
    handleAgentError({ detail: "x", panelId: other });
    expect(panel(other).refresh).toMatchObject({ status: "failed", detail: "x" });
  });

  it("the error of the turn a Reload started, naming nothing, fails that panel alone and shakes it", () => {
    const reloaded = kivo.addRawData("dailo", [{ id: "a" }]).panelId!;
    const other = kivo.addRawData("tunely", [{ id: "b" }]).panelId!;
    canvas.beginRefresh(reloaded);
    canvas.beginRefresh(other);
    const endTurn = beginReloadTurn(reloaded);
    handleAgentError({ kind: "nothing_found", severity: "notice", message: "Nothing matched." });
    endTurn();
    expect(panel(reloaded).refresh).toMatchObject({ status: "failed", reason: "agent", detail: "Nothing matched." });
    expect(isShaking(reloaded)).toBe(true);
    expect(panel(other).refresh?.status).toBe("pending");
    // Once that turn has ended, another turn's error is not the other panel's.
    handleAgentError({ kind: "nothing_found", severity: "notice", message: "Later." });
    expect(panel(other).refresh?.status).toBe("pending");
  });

  it("merging joins the dragged panel's items first, at most 20, and needs two", () => {
    const started: [string, string[]][] = [];
    setSynthesisStarter((action, items) => started.push([action, items.map((i) => i.id)]));
    const a = kivo.addRawData("dailo", Array.from({ length: 15 }, (_, i) => ({ id: `a${i}` }))).panelId!;
    const b = kivo.addRawData("tunely", Array.from({ length: 10 }, (_, i) => ({ id: `b${i}` }))).panelId!;
    const lone = kivo.addRawData("vidora", [{ id: "v" }]).panelId!;
    expect(mergePanels(b, a)).toBe(true);
    expect(started[0]![0]).toBe("join");
    expect(started[0]![1]).toHaveLength(20);
    expect(started[0]![1][0]).toMatch(/^tunely-/);
    expect(started[0]![1][10]).toMatch(/^dailo-/);
    const empty = recordedTests.openTestsPanel("Tests");
    expect(mergePanels(empty, lone)).toBe(false);
    setSynthesisStarter();
  });
});

describe("filter and grouping", () => {
  it.each([
    [{ title: "Rust news" }, "rust", true],
    [{ author: { handle: "@ana" } }, "@ANA", true],
    [{ from: { address: "bob@x.test" } }, "bob@", true],
    [{ tags: ["Jazz", "live"] }, "jazz", true],
    [{ merchant_name: "Corner Shop" }, "corner", true],
    [{ url: "rust.test" }, "rust", false],
  ])("the filter looks at %j for %s: %s", (data, query, hit) => {
    expect(matchesFilter(data, query)).toBe(hit);
  });

  it.each([
    ["synthesis", undefined, "synthesis"],
    [undefined, { kivoType: "kivo:news_story", data: {} }, "article"],
    [undefined, { kivoType: "generic", data: { youtube_url: "x" } }, "video"],
    [undefined, { kivoType: "generic", data: { artist: "x" } }, "music"],
    [undefined, { kivoType: "kivo:restaurant", data: {} }, "food"],
    [undefined, { kivoType: "generic", data: {} }, "other"],
    ["browser", undefined, "other"],
  ] as const)("a %s panel whose first item is %j is in %s", (kind, first, family) => {
    expect(familyOf(kind, first)).toBe(family);
  });
});

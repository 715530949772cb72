import { describe, expect, it } from "vitest";
import {
  layoutCells,
  layoutFeasible,
  placePanel,
  placePopup,
  planArrival,
  slotRect,
  snapTargetAt,
  takeArrivalCell,
  targetRect,
  workingArea,
  type PanelBox,
  type Size,
} from "../../src/panels/geometry";

const canvas = (width: number, height: number): Size => ({ width, height });
const area1280 = workingArea(canvas(1280, 800));
const ctx = (c: Size, panels: PanelBox[] = [], arrangement: { layout: "two-up"; canvas: Size } | null = null) => ({
  canvas: c,
  panels,
  arrangement: arrangement && { ...arrangement, panelIds: [] },
});

describe("slots", () => {
  it("split the working area with one gap between neighbours", () => {
    expect(area1280).toEqual({ x: 10, y: 10, width: 1260, height: 780 });
    expect(slotRect("fill", area1280)).toEqual({ x: 10, y: 10, width: 1260, height: 780 });
    expect(slotRect("left", area1280)).toEqual({ x: 10, y: 10, width: 622, height: 780 });
    expect(slotRect("right", area1280)).toEqual({ x: 648, y: 10, width: 622, height: 780 });
    expect(slotRect("bottom-right", area1280)).toEqual({ x: 648, y: 408, width: 622, height: 382 });
    expect(layoutCells("three-up", area1280).map((c) => [c.x, c.width])).toEqual([
      [10, 409],
      [435, 410],
      [861, 409],
    ]);
  });

  it.each([
    [1280, 800, ["fill", "two-up", "stacked-two", "three-up", "focus-left", "quadrants"]],
    [1000, 700, ["fill", "two-up", "stacked-two", "focus-left", "quadrants"]],
    [700, 500, ["fill"]],
  ] as const)("on a %ix%i canvas the feasible layouts are %j", (w, h, feasible) => {
    const area = workingArea(canvas(w, h));
    const all = ["fill", "two-up", "stacked-two", "three-up", "focus-left", "quadrants"] as const;
    expect(all.filter((l) => layoutFeasible(l, area))).toEqual(feasible);
  });

  it("offers a snap target only when it is at least 360 x 300", () => {
    const small = workingArea(canvas(700, 500));
    expect(targetRect("left", small)).toBeNull();
    expect(targetRect("fill", small)).not.toBeNull();
    expect(targetRect("top-left", area1280)).toEqual({ x: 10, y: 10, width: 622, height: 382 });
  });
});

describe("snap targets", () => {
  const c = canvas(1000, 600);
  it.each([
    [500, 300, null],
    [10, 100, "top-left"],
    [100, 10, "top-left"],
    [10, 300, "left"],
    [24, 300, "left"],
    [25, 300, null],
    [990, 300, "right"],
    [500, 5, "top"],
    [500, 590, "bottom"],
    [995, 590, "bottom-right"],
    [310, 590, "bottom"],
    [290, 590, "bottom-left"],
    [990, 150, "top-right"],
  ])("a pointer at (%i, %i) snaps to %s", (x, y, target) => {
    expect(snapTargetAt(x, y, c)).toBe(target);
  });
});

describe("placing one panel", () => {
  const size = { width: 480, height: 576 };
  const min = { width: 360, height: 320 };

  it("goes to the working area's corner on an empty canvas, clamped to it", () => {
    expect(placePanel(size, min, ctx(canvas(1280, 800)))).toEqual({ x: 10, y: 10, ...size });
    expect(placePanel({ width: 2000, height: 2000 }, min, ctx(canvas(1280, 800)))).toEqual({
      x: 10,
      y: 10,
      width: 1260,
      height: 780,
    });
  });

  it("finds the first free spot row by row, one gap from the others", () => {
    const first = { x: 10, y: 10, ...size };
    expect(placePanel(size, min, ctx(canvas(1280, 800), [first]))).toEqual({ x: 506, y: 10, ...size });
    const second = { x: 506, y: 10, ...size };
    // No room for a third column at full size: the minimum fits.
    expect(placePanel(size, min, ctx(canvas(1400, 800), [first, second]))).toEqual({ x: 1002, y: 10, ...min });
    // Not even that: cascade from the last panel.
    expect(placePanel(size, min, ctx(canvas(1280, 800), [first, second]))).toEqual({ x: 534, y: 46, ...size });
  });

  it("counts minimised panels as their header and ignores hidden ones", () => {
    const minimized = { x: 10, y: 10, width: 1260, height: 700, minimized: true };
    expect(placePanel(size, min, ctx(canvas(1280, 800), [minimized]))).toEqual({ x: 10, y: 62, ...size });
    const hidden = { x: 10, y: 10, width: 1260, height: 780, hidden: true };
    expect(placePanel(size, min, ctx(canvas(1280, 800), [hidden]))).toEqual({ x: 10, y: 10, ...size });
  });

  it("cascades from the last panel when nothing fits, and starts over at the corner", () => {
    const full = { x: 10, y: 10, width: 1260, height: 780 };
    const last = { x: 100, y: 100, width: 300, height: 300 };
    expect(placePanel(size, min, ctx(canvas(1280, 800), [full, last]))).toEqual({ x: 128, y: 136, ...size });
    const corner = { x: 790, y: 214, width: 480, height: 576 };
    // The corner is the full panel's own: one step further, so that its header shows.
    expect(placePanel(size, min, ctx(canvas(1280, 800), [full, corner]))).toEqual({ x: 38, y: 46, ...size });
    expect(placePanel(size, min, ctx(canvas(1280, 800), [{ ...full, x: 20 }, corner]))).toEqual({ x: 10, y: 10, ...size });
  });

  it("uses the first free cell of an active arrangement, at least 620 wide", () => {
    const left = { x: 10, y: 10, width: 622, height: 780 };
    const placed = placePanel({ width: 410, height: 576 }, min, ctx(canvas(1280, 800), [left], { layout: "two-up", canvas: canvas(1280, 800) }));
    expect(placed).toEqual({ x: 649, y: 10, width: 620, height: 576 });
  });
});

describe("arrival plans", () => {
  it("tiles three services in one row when the area is at least 1112 wide", () => {
    const plan = planArrival(3, ctx(canvas(1132, 800)), 0)!;
    expect(plan.cells.map((c) => [c.x, c.y, c.width, c.height])).toEqual([
      [10, 10, 360, 780],
      [386, 10, 360, 780],
      [762, 10, 360, 780],
    ]);
    expect(plan.mustBeClear).toBe(true);
  });

  it("uses two rows, the last one centred, when only two columns fit", () => {
    const plan = planArrival(3, ctx(canvas(1131, 800)), 0)!;
    expect(plan.cells.map((c) => [c.x, c.y, c.width, c.height])).toEqual([
      [11, 10, 547, 382],
      [574, 10, 547, 382],
      [292, 408, 547, 382],
    ]);
  });

  it("stacks when the rows would not fit at 300 each", () => {
    const plan = planArrival(3, ctx(canvas(1131, 620)), 0)!;
    expect(plan.cells.map((c) => [c.x, c.y, c.width, c.height])).toEqual([
      [256, 10, 620, 528],
      [256, 46, 620, 528],
      [256, 82, 620, 528],
    ]);
    expect(plan.mustBeClear).toBe(false);
  });

  it("prefers the larger free strip beside existing panels, then the whole area", () => {
    const existing = { x: 10, y: 10, width: 400, height: 300 };
    const plan = planArrival(2, ctx(canvas(1280, 800), [existing]), 0)!;
    // Right strip 844 x 780 beats the bottom strip 1260 x 464.
    expect(plan.cells.map((c) => [c.x, c.y, c.width, c.height])).toEqual([
      [426, 10, 414, 780],
      [856, 10, 414, 780],
    ]);
    expect(plan.mustBeClear).toBe(true);
    const wall = { x: 10, y: 10, width: 1260, height: 700 };
    const whole = planArrival(2, ctx(canvas(1280, 800), [wall]), 0)!;
    expect(whole.cells[0]).toEqual({ x: 10, y: 10, width: 622, height: 780 });
    expect(whole.mustBeClear).toBe(false);
  });

  it("needs two arrivals, and skips cells that became covered", () => {
    expect(planArrival(1, ctx(canvas(1280, 800)), 0)).toBeNull();
    const plan = planArrival(3, ctx(canvas(1280, 800)), 0)!;
    const blocker = { ...plan.cells[0]! };
    expect(takeArrivalCell(plan, [blocker])).toEqual(plan.cells[1]);
    expect(takeArrivalCell(plan, [blocker])).toEqual(plan.cells[2]);
    expect(takeArrivalCell(plan, [blocker])).toBeNull();
  });

  it("fills the free cells of an active arrangement first", () => {
    const left = { x: 10, y: 10, width: 622, height: 780 };
    const one = planArrival(2, ctx(canvas(1280, 800), [left], { layout: "two-up", canvas: canvas(1280, 800) }), 0)!;
    // Only one cell is free, so the arrangement cannot take both: the strips are tried.
    expect(one.cells).toHaveLength(2);
    expect(one.cells[0]!.x).toBeGreaterThan(632);
  });
});

describe("popup placement", () => {
  const viewport = canvas(1280, 800);
  const frame = { x: 600, y: 100, width: 400, height: 400 };
  const anchor = { x: 960, y: 105, width: 26, height: 26 };
  const size = { width: 236, height: 300 };

  it("goes below the anchor, end-aligned, when nothing is in the way", () => {
    expect(placePopup(size, anchor, frame, viewport, [])).toEqual({ x: 750, y: 137, ...size, overlapping: false });
  });

  it("moves aside for native surfaces, and says so when it cannot", () => {
    const surface = { x: 600, y: 136, width: 400, height: 364 };
    expect(placePopup(size, anchor, frame, viewport, [surface])).toEqual({ x: 1006, y: 100, ...size, overlapping: false });
    const everywhere = { x: 0, y: 0, width: 1280, height: 800 };
    expect(placePopup(size, anchor, frame, viewport, [everywhere])).toEqual({ x: 750, y: 137, ...size, overlapping: true });
  });
});

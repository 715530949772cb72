import { describe, expect, it, vi } from "vitest";
import { PlaybackClaim, type ClaimClient } from "../../src/minitv/claim";
import {
  cycleSize,
  defaultGeometry,
  placeInCorner,
  presentationFor,
  readSavedGeometry,
  refit,
  resized,
  snapToCorner,
  tooSmall,
  type Geometry,
} from "../../src/minitv/geometry";

const canvas = { width: 1200, height: 800 };
// The working area is the canvas inset by 10 px: 10..1190 × 10..790.
const medium: Geometry = { x: 710, y: 520, width: 480, height: 270, corner: "bottom-right", preset: "medium" };

describe("Mini TV placement", () => {
  it("starts medium at the bottom right and ignores saved values it does not know", () => {
    expect(defaultGeometry(canvas)).toEqual(medium);
    for (const raw of [null, "{oops", JSON.stringify({ v: 2, geometry: { ...medium, corner: "top-left" } }), JSON.stringify({ v: 1 })]) {
      expect(readSavedGeometry(raw, canvas)).toEqual(medium);
    }
  });

  it("reads a saved corner, a saved free place (clamped) and a preset without a width", () => {
    const save = (g: Partial<Geometry>) => JSON.stringify({ v: 1, geometry: g });
    expect(readSavedGeometry(save({ corner: "top-left", preset: "small" }), canvas)).toMatchObject({ x: 10, y: 10, width: 320, height: 180 });
    expect(readSavedGeometry(save({ x: 5000, y: -40, width: 400, corner: null }), canvas)).toMatchObject({ x: 790, y: 10, width: 400, height: 225, corner: null });
    expect(readSavedGeometry(save({ x: 100, y: 100, width: 9000 }), canvas).width).toBe(1180);
  });

  it("snaps to a corner within 72 px and stays free beyond", () => {
    const topLeft = placeInCorner(medium, "top-left", canvas);
    expect(snapToCorner({ ...topLeft, x: 60, y: 60, corner: null }, canvas)).toMatchObject({ x: 10, y: 10, corner: "top-left" });
    expect(snapToCorner({ ...topLeft, x: 90, y: 20, corner: null }, canvas)).toMatchObject({ x: 90, y: 20, corner: null });
  });

  it("refits a corner frame to the largest size that fits when the canvas shrinks", () => {
    const large = { ...medium, preset: "large" as const, width: 720, height: 405 };
    const small = { width: 500, height: 300 };
    // The area is 480 × 280: 16:9 of its height (497) is wider than it, so the width is 480.
    expect(refit(large, small)).toMatchObject({ width: 480, height: 270, x: 10, y: 20, corner: "bottom-right" });
    expect(refit(large, canvas)).toMatchObject({ width: 720, height: 405, x: 470, y: 385 });
  });

  it("resizes from a grip with the opposite corner fixed, and cycles presets in place", () => {
    const r = resized(medium, "top-left", -80, canvas);
    expect(r).toMatchObject({ width: 560, height: 315, x: 630, y: 475, preset: null });
    expect(r.x + r.width).toBe(medium.x + medium.width);
    expect(resized(medium, "bottom-right", -400, canvas).width).toBe(256);
    expect(cycleSize(medium, canvas)).toMatchObject({ preset: "large", width: 720, x: 470, y: 385 });
    expect(cycleSize({ ...medium, preset: "large", width: 720, height: 405, x: 470, y: 385 }, canvas)).toMatchObject({ preset: "small", width: 320 });
    expect(cycleSize({ ...medium, preset: null }, canvas).preset).toBe("small");
  });

  it("chooses the presentation by width", () => {
    expect([200, 256, 467, 468].map(presentationFor)).toEqual(["bare", "compact", "compact", "full"]);
    expect(tooSmall({ ...medium, width: 200, height: 113 })).toBe(true);
    expect(tooSmall(medium)).toBe(false);
  });
});

function fakeClient() {
  const yields: ((p: { to?: string; generation?: unknown }) => void)[] = [];
  const grants: (() => void)[] = [];
  const client: ClaimClient & { calls: string[] } = {
    calls: [],
    claim: vi.fn(async (s) => {
      client.calls.push(`claim ${s}`);
      return { status: "awaiting_yield", from: "pip", generation: 4 };
    }),
    confirmYield: vi.fn(async (s, g) => void client.calls.push(`yielded ${s} ${g}`)),
    release: vi.fn(async (s) => void client.calls.push(`release ${s}`)),
    onYieldRequest: (h) => (yields.push(h), () => yields.splice(yields.indexOf(h), 1)),
    onGranted: (h) => (grants.push(h), () => grants.splice(grants.indexOf(h), 1)),
  };
  return { client, yield: (p: { to?: string; generation?: unknown }) => yields.forEach((h) => h(p)), grant: () => grants.forEach((h) => h()), listeners: () => yields.length + grants.length };
}

describe("playback claim", () => {
  it("waits for the grant, claims again after the timeout, and resolves once", async () => {
    vi.useFakeTimers();
    try {
      const f = fakeClient();
      const claim = new PlaybackClaim("main", f.client, { teardown: () => undefined });
      const granted = claim.request();
      await vi.advanceTimersByTimeAsync(1699);
      expect(f.client.calls).toEqual(["claim main"]);
      await vi.advanceTimersByTimeAsync(1);
      expect(f.client.calls).toEqual(["claim main", "claim main"]);
      expect(claim.reclaims).toBe(1);
      f.grant();
      await expect(granted).resolves.toBe(true);
      await vi.advanceTimersByTimeAsync(5000);
      expect(f.client.calls).toHaveLength(2);
      await expect(claim.request()).resolves.toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("tears down before it confirms a yield with the request's generation", async () => {
    const f = fakeClient();
    const order: string[] = [];
    const claim = new PlaybackClaim("pip", f.client, {
      teardown: async () => {
        await Promise.resolve();
        order.push("teardown");
      },
    });
    f.grant();
    expect(claim.isPlayable).toBe(true);
    f.client.confirmYield = vi.fn(async (s, g) => void order.push(`yielded ${s} ${g}`));
    f.yield({ to: "main", generation: 7 });
    await vi.waitFor(() => expect(order).toEqual(["teardown", "yielded pip 7"]));
    expect(claim.isPlayable).toBe(false);
  });

  it("resolves waiters with false on dispose and stops listening", async () => {
    const f = fakeClient();
    const claim = new PlaybackClaim("pip", f.client, { teardown: () => undefined });
    const waiting = claim.request();
    claim.dispose();
    await expect(waiting).resolves.toBe(false);
    expect(f.listeners()).toBe(0);
    await expect(claim.request()).resolves.toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import { AMBIENT_RUN_MS, AmbientScheduler, chooseAmbientRun, type AmbientCandidate } from "../../src/kivo/ambient";

const frame = (id: number, over: Partial<AmbientCandidate> = {}): AmbientCandidate => ({ id, enabled: true, inView: true, settledAt: 0, touchedAt: 1000, centreDistance: 100, ...over });

describe("which frame animates", () => {
  const now = 5000;
  it.each([
    ["the most recently touched", [frame(1, { touchedAt: 1000 }), frame(2, { touchedAt: 2000 })], true, 2],
    ["a tie goes to the frame nearest the centre", [frame(1, { centreDistance: 50 }), frame(2, { centreDistance: 10 })], true, 2],
    ["none while the page is hidden", [frame(1)], false, undefined],
    ["not a disabled frame", [frame(1, { touchedAt: 1000 }), frame(2, { touchedAt: 2000, enabled: false })], true, 1],
    ["not a frame out of view", [frame(1, { touchedAt: 1000 }), frame(2, { touchedAt: 2000, inView: false })], true, 1],
    ["not before it settled", [frame(1, { touchedAt: 1000 }), frame(2, { touchedAt: 2000, settledAt: now + 1 })], true, 1],
    ["not once it rested a minute after its touch", [frame(1, { touchedAt: now - AMBIENT_RUN_MS }), frame(2, { touchedAt: now - AMBIENT_RUN_MS + 1 })], true, 2],
    ["not a frame never touched", [frame(1, { touchedAt: -Infinity })], true, undefined],
  ])("%s", (_, frames, visible, expected) => expect(chooseAmbientRun(frames, now, visible)).toBe(expected));
});

/** A clock whose timers fire when the test moves time on. */
function fakeClock() {
  let now = 0;
  let visible = true;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  return {
    clock: {
      now: () => now,
      setTimer: (fn: () => void, ms: number) => (timers.set(next, { at: now + ms, fn }), next++),
      clearTimer: (h: unknown) => void timers.delete(h as number),
      pageVisible: () => visible,
    },
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
    setVisible(v: boolean) {
      visible = v;
    },
  };
}

function fakeFrame(distance = 0) {
  const f = { on: false, setRun: (on: boolean) => void (f.on = on), centreDistance: () => distance };
  return f;
}

describe("the ambient scheduler", () => {
  it("runs only the last touched frame, after it settled, and rests it a minute after the touch", () => {
    const t = fakeClock();
    const scheduler = new AmbientScheduler(t.clock);
    const a = fakeFrame();
    const b = fakeFrame();
    const ha = scheduler.register(a, 500);
    const hb = scheduler.register(b, 500);
    ha.setInView(true);
    t.advance(100);
    hb.setInView(true);
    expect([a.on, b.on]).toEqual([false, false]); // neither has settled
    t.advance(400);
    expect([a.on, b.on]).toEqual([false, true]);
    t.advance(1000);
    ha.touch();
    expect([a.on, b.on]).toEqual([true, false]);
    // b rests first; a keeps running until a minute after its own touch, then nothing runs.
    t.advance(AMBIENT_RUN_MS - 1);
    expect([a.on, b.on]).toEqual([true, false]);
    t.advance(1);
    expect([a.on, b.on]).toEqual([false, false]);
    hb.touch();
    expect(b.on).toBe(true);
  });

  it("hands over when the running frame goes away or leaves the view, and stops while the page is hidden", () => {
    const t = fakeClock();
    const scheduler = new AmbientScheduler(t.clock);
    const a = fakeFrame();
    const b = fakeFrame();
    const ha = scheduler.register(a, 0);
    const hb = scheduler.register(b, 0);
    ha.setInView(true);
    t.advance(10);
    hb.setInView(true);
    expect([a.on, b.on]).toEqual([false, true]);
    hb.setInView(false);
    expect([a.on, b.on]).toEqual([true, false]);
    hb.setInView(true);
    expect([a.on, b.on]).toEqual([false, true]);
    hb.remove();
    expect([a.on, b.on]).toEqual([true, false]);
    t.setVisible(false);
    scheduler.update();
    expect(a.on).toBe(false);
    t.setVisible(true);
    scheduler.update();
    expect(a.on).toBe(true);
    ha.setEnabled(false);
    expect(a.on).toBe(false);
  });
});

// Ambient animation of service frames (a breathing mark, a pulsing halo, a shimmering wordmark,
// flowing step connectors) is allowed in one frame at a time: the one the user touched last, while
// the page is visible, the frame is in view and settled, and for at most a minute after the touch.

export const AMBIENT_RUN_MS = 60_000;

export interface AmbientCandidate {
  id: number;
  enabled: boolean;
  inView: boolean;
  /** When the frame's entrance has finished (ms on the scheduler's clock). */
  settledAt: number;
  /** Last pointer press, key press, focus or coming into view; -Infinity when never. */
  touchedAt: number;
  /** Distance of the frame's centre from the window's centre, for ties. */
  centreDistance: number;
}

type Timing = Pick<AmbientCandidate, "enabled" | "inView" | "settledAt" | "touchedAt">;

const eligible = (f: Timing, now: number) => f.enabled && f.inView && now >= f.settledAt && now - f.touchedAt < AMBIENT_RUN_MS;

/** The frame that may animate now: the most recently touched eligible one, ties to the nearest the centre. */
export function chooseAmbientRun(frames: readonly AmbientCandidate[], now: number, pageVisible: boolean): number | undefined {
  if (!pageVisible) return undefined;
  let best: AmbientCandidate | undefined;
  for (const f of frames) {
    if (!eligible(f, now)) continue;
    if (!best || f.touchedAt > best.touchedAt || (f.touchedAt === best.touchedAt && f.centreDistance < best.centreDistance)) best = f;
  }
  return best?.id;
}

/** The next moment the choice can change without any event: a frame settling or resting. */
export function nextAmbientChange(frames: readonly Timing[], now: number): number | undefined {
  let next: number | undefined;
  for (const f of frames) {
    for (const at of [f.settledAt, f.touchedAt + AMBIENT_RUN_MS]) {
      if (at > now && Number.isFinite(at) && (next === undefined || at < next)) next = at;
    }
  }
  return next;
}

export interface AmbientFrame {
  /** Shows or stops the frame's ambient animation. */
  setRun(on: boolean): void;
  centreDistance(): number;
}

export interface AmbientClock {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  pageVisible(): boolean;
}

export interface AmbientHandle {
  touch(): void;
  setInView(inView: boolean): void;
  setEnabled(enabled: boolean): void;
  remove(): void;
}

interface Entry extends Omit<AmbientCandidate, "centreDistance"> {
  frame: AmbientFrame;
  running: boolean;
}

export class AmbientScheduler {
  private readonly entries = new Map<number, Entry>();
  private nextId = 1;
  private timer: unknown;

  constructor(private readonly clock: AmbientClock) {}

  register(frame: AmbientFrame, settleMs: number): AmbientHandle {
    const id = this.nextId++;
    const entry: Entry = { id, frame, enabled: true, inView: false, settledAt: this.clock.now() + Math.max(0, settleMs), touchedAt: -Infinity, running: false };
    this.entries.set(id, entry);
    this.update();
    return {
      touch: () => {
        if (!this.entries.has(id)) return;
        entry.touchedAt = this.clock.now();
        this.update();
      },
      setInView: (inView) => {
        if (!this.entries.has(id) || entry.inView === inView) return;
        entry.inView = inView;
        // Coming into view counts as a touch.
        if (inView) entry.touchedAt = this.clock.now();
        this.update();
      },
      setEnabled: (enabled) => {
        if (!this.entries.has(id) || entry.enabled === enabled) return;
        entry.enabled = enabled;
        this.update();
      },
      remove: () => {
        if (!this.entries.delete(id)) return;
        if (entry.running) entry.frame.setRun(false);
        this.update();
      },
    };
  }

  /** Recomputes which frame runs; called on every change and when the page's visibility changes. */
  update(): void {
    const now = this.clock.now();
    const all = [...this.entries.values()];
    const chosen = chooseAmbientRun(all.map((e) => ({ ...e, centreDistance: eligible(e, now) ? e.frame.centreDistance() : Infinity })), now, this.clock.pageVisible());
    for (const e of all) {
      const on = e.id === chosen;
      if (on !== e.running) {
        e.running = on;
        e.frame.setRun(on);
      }
    }
    if (this.timer !== undefined) this.clock.clearTimer(this.timer);
    this.timer = undefined;
    const next = nextAmbientChange(all, now);
    if (next !== undefined) this.timer = this.clock.setTimer(() => {
      this.timer = undefined;
      this.update();
    }, next - now);
  }
}

let shared: AmbientScheduler | undefined;

/** The page's one scheduler: one frame animating at a time is a rule across the whole window. */
export function ambientScheduler(): AmbientScheduler {
  if (!shared) {
    shared = new AmbientScheduler({
      now: () => performance.now(),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      pageVisible: () => document.visibilityState === "visible",
    });
    const scheduler = shared;
    document.addEventListener("visibilitychange", () => scheduler.update());
  }
  return shared;
}

/** Registers a frame element: presses, keys and focus inside it touch it; its visibility is observed. */
export function watchAmbientFrame(el: HTMLElement, settleMs: number): AmbientHandle {
  const handle = ambientScheduler().register(
    {
      setRun: (on) => el.setAttribute("data-kivo-ambient-run", on ? "on" : "off"),
      centreDistance: () => {
        const r = el.getBoundingClientRect();
        return Math.hypot(r.left + r.width / 2 - innerWidth / 2, r.top + r.height / 2 - innerHeight / 2);
      },
    },
    settleMs,
  );
  const touch = () => handle.touch();
  for (const type of ["pointerdown", "keydown", "focusin"]) el.addEventListener(type, touch);
  const observer = typeof IntersectionObserver === "function" ? new IntersectionObserver((records) => handle.setInView(records[records.length - 1]!.isIntersecting)) : undefined;
  observer?.observe(el);
  return {
    ...handle,
    remove: () => {
      observer?.disconnect();
      for (const type of ["pointerdown", "keydown", "focusin"]) el.removeEventListener(type, touch);
      el.removeAttribute("data-kivo-ambient-run");
      handle.remove();
    },
  };
}

// The music view's player rules: which track comes next or before, and how repeat cycles.
export type Repeat = "off" | "all" | "one";

export function cycleRepeat(r: Repeat): Repeat {
  return r === "off" ? "all" : r === "all" ? "one" : "off";
}

/** Next: a random track with shuffle; else the following one, the first after the last with repeat "all", else stay. */
export function nextIndex(current: number, count: number, shuffle: boolean, repeat: Repeat, random = Math.random): number {
  if (count === 0) return -1;
  if (shuffle) return Math.floor(random() * count);
  if (current + 1 < count) return current + 1;
  return repeat === "all" ? 0 : current;
}

export function prevIndex(current: number): number {
  return current > 0 ? current - 1 : current;
}

/** Elapsed over the duration, at most 100 %. */
export function progressOf(elapsed: number, duration: number | undefined): number {
  return duration && duration > 0 ? Math.min(1, elapsed / duration) : 0;
}

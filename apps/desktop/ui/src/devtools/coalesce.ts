// One run at a time per key: a call while a run is going asks it for one more pass instead.

export type Runs = Map<string, { again: boolean }>;

/** Runs `pass` for `key` until no more passes were asked for or `usable` turns false. */
export async function runCoalesced(runs: Runs, key: string, usable: () => boolean, pass: () => Promise<void>): Promise<void> {
  const running = runs.get(key);
  if (running) {
    running.again = true;
    return;
  }
  const state = { again: true };
  runs.set(key, state);
  try {
    while (state.again && usable()) {
      state.again = false;
      await pass();
    }
  } finally {
    runs.delete(key);
  }
}

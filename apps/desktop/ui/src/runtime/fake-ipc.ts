/*
 * A scriptable stand-in for the shell bridge (same contract as ipc.ts), for running the pages
 * outside the shell: unit tests, the browser tests and development in an ordinary browser.
 *
 * `installFakeIpc` is self-contained on purpose (no imports, no outer references): the browser tests
 * hand its source to the page as an init script, so it runs before the app's own scripts.
 */

export interface FakeIpc {
  invoke(cmd: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (envelope: { event: string; payload: unknown }) => void): Promise<() => void>;
  /** Answers `cmd` with what a function of the arguments returns (or throws), or with a value. */
  handle(cmd: string, reply: (args: Record<string, unknown>) => unknown): void;
  handle(cmd: string, reply: unknown): void;
  /** Makes `cmd` reject with this error value. */
  fail(cmd: string, error: unknown): void;
  /** Delivers an event to every current listener of `event`. */
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  /** Every command call so far, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  reset(): void;
}

export function installFakeIpc(target?: object): FakeIpc {
  const host = (target ?? globalThis) as { __ORVANE_IPC__?: unknown };
  const replies = new Map<string, { ok: boolean; value: unknown }>();
  const listeners = new Map<string, Set<(envelope: { event: string; payload: unknown }) => void>>();
  const clone = (value: unknown): unknown => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const fake: FakeIpc = {
    calls: [],
    invoke(cmd, args) {
      // The wire carries JSON: undefined keys vanish and nothing is shared with the caller.
      const sent = (clone(args ?? {}) ?? {}) as Record<string, unknown>;
      fake.calls.push({ cmd, args: sent });
      const reply = replies.get(cmd);
      if (!reply) return Promise.reject({ error: "unknown_command", message: `Command ${cmd} not found` });
      if (!reply.ok) return Promise.reject(clone(reply.value));
      try {
        const value = typeof reply.value === "function" ? (reply.value as (a: unknown) => unknown)(sent) : reply.value;
        return Promise.resolve(value).then((v) => (v === undefined ? null : clone(v)));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (envelope: { event: string; payload: unknown }) => handler(envelope);
      set.add(entry);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(entry);
      });
    },
    handle(cmd, reply) {
      replies.set(cmd, { ok: true, value: reply });
    },
    fail(cmd, error) {
      replies.set(cmd, { ok: false, value: error });
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload: clone(payload) ?? null });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    reset() {
      replies.clear();
      listeners.clear();
      fake.calls.length = 0;
    },
  };
  host.__ORVANE_IPC__ = fake;
  return fake;
}

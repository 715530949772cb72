// A load whose newest request wins, on Solid's resource: the resource drops the answer of a request
// that a newer one (or a stop) superseded while it was fetched, so the store keeps no request counter.
import { createComputed, createResource, createRoot, createSignal, untrack, type Accessor, type Setter } from "solid-js";

export interface LatestLoad<R, T> {
  /** The newest applied answer (the initial value, or what `set` put, until one comes). */
  value: () => T;
  /** The request fetched or last fetched; undefined before the first and after a stop. */
  request: () => R | undefined;
  /** Fetches for `request`, superseding the one in flight; settles once none is in flight, its answer
   *  (or a newer one's) applied. */
  start(request: R): Promise<void>;
  /** Whether `request` is still the newest, for what its answer does besides its value. */
  isCurrent(request: R): boolean;
  set(value: T): void;
  /** Forgets the request; the answer of one in flight is not applied. */
  stop(): void;
  /** Ends the load for good (its answers in flight are dropped). */
  dispose(): void;
}

/** `fetch` answers a request from the value it replaces; it must not throw (an error is a value too). */
export function createLatestLoad<R extends object, T>(fetch: (request: R, previous: T) => Promise<T>, initial: T): LatestLoad<R, T> {
  return createRoot((dispose) => {
    const [request, setRequest] = createSignal<R | undefined>(undefined);
    const [value, setValue] = createSignal<T>(initial);
    // The resource writes its answers into `value`, which is read without the resource's error and
    // suspense handling: no fetch throws.
    const storage = (): [Accessor<T | undefined>, Setter<T | undefined>] => [value, setValue as Setter<T | undefined>];
    const [resource] = createResource<T, R>(request, (r) => fetch(r, untrack(value)), { storage });
    let waiting: (() => void)[] = [];
    createComputed(() => {
      if (resource.loading) return;
      const settled = waiting;
      waiting = [];
      for (const resolve of settled) resolve();
    });
    return {
      value,
      request,
      start(next: R) {
        const settled = new Promise<void>((resolve) => waiting.push(resolve));
        setRequest(() => next);
        return settled;
      },
      isCurrent: (r: R) => untrack(request) === r,
      set: (v: T) => void setValue(() => v),
      stop: () => void setRequest(undefined),
      dispose,
    };
  });
}

/** One latest load per key (a project's), made with the key's first request; values are undefined until then. */
export function createKeyedLoads<R extends object, T>(fetch: (request: R, previous: T | undefined) => Promise<T | undefined>) {
  const [loads, setLoads] = createSignal<ReadonlyMap<string, LatestLoad<R, T | undefined>>>(new Map());
  const loadOf = (key: string) => {
    let load = untrack(loads).get(key);
    if (!load) {
      const made = createLatestLoad<R, T | undefined>(fetch, undefined);
      setLoads((m) => new Map(m).set(key, made));
      load = made;
    }
    return load;
  };
  return {
    value: (key: string): T | undefined => loads().get(key)?.value(),
    start: (key: string, request: R) => loadOf(key).start(request),
    isCurrent: (key: string, request: R) => untrack(loads).get(key)?.isCurrent(request) ?? false,
    /** Puts a value known otherwise (a save's answer) in place of what a read in flight would bring. */
    set(key: string, value: T) {
      const load = loadOf(key);
      load.stop();
      load.set(value);
    },
    clear() {
      for (const load of untrack(loads).values()) load.dispose();
      setLoads(new Map());
    },
  };
}

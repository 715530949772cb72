// The release manifest a download card reads its version and asset address from: one read per
// address shared by every card, cached until a forced read or a failure.
import { isObj } from "../lib/read";
import { describeError } from "../runtime/capability";
import { errorCode } from "../runtime/errors";
import { createSignal, type Accessor } from "solid-js";

export type ManifestReason = "malformed" | "http" | "timeout" | "network" | "missing_resolve";

export class ReleaseManifestError extends Error {
  constructor(
    readonly reason: ManifestReason,
    message: string,
  ) {
    super(message);
    this.name = "ReleaseManifestError";
  }
}

export interface ReleaseManifest {
  version: string;
  base_url: string;
  assets: Record<string, string>;
  date?: string;
  notes?: string;
}

export const MANIFEST_TIMEOUT_MS = 8000;

/** Answers the address's body (text or a parsed value); a failure is the core's error, told by its code. */
export type ManifestFetcher = (url: string, signal: AbortSignal) => Promise<unknown>;

let fetcher: ManifestFetcher | null = null;

/** The app fetches through the core inside the shell; none restores the page's own fetch. */
export function setReleaseManifestFetcher(next: ManifestFetcher | null): void {
  fetcher = next;
}

const filled = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

export function parseReleaseManifest(body: unknown): ReleaseManifest {
  let value = body;
  if (typeof body === "string") {
    try {
      value = JSON.parse(body);
    } catch (err) {
      throw new ReleaseManifestError("malformed", err instanceof Error ? err.message : String(err));
    }
  }
  if (!isObj(value)) throw new ReleaseManifestError("malformed", "release manifest is not an object");
  if (!filled(value.version)) throw new ReleaseManifestError("malformed", "release manifest has no version");
  if (!filled(value.base_url)) throw new ReleaseManifestError("malformed", "release manifest has no base_url");
  const assets: Record<string, string> = {};
  if (isObj(value.assets)) for (const [key, path] of Object.entries(value.assets)) if (filled(path)) assets[key] = path;
  return {
    version: value.version,
    base_url: value.base_url,
    assets,
    ...(typeof value.date === "string" ? { date: value.date } : {}),
    ...(typeof value.notes === "string" ? { notes: value.notes } : {}),
  };
}

// The page fetch's codes; a failure without one (refused, unreachable, unresolved) is the network's.
const REASON_OF_CODE = new Map<string, ManifestReason>([
  ["http_status", "http"],
  ["timed_out", "timeout"],
  ["not_utf8", "malformed"],
]);

/** A replaceable fetcher's failure, by the code the core gave it. */
export function classifyFetchFailure(err: unknown): ManifestReason {
  return REASON_OF_CODE.get(errorCode(err) ?? "") ?? "network";
}

async function pageFetch(url: string, signal: AbortSignal): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(url, { cache: "no-store", signal });
  } catch (err) {
    if (signal.aborted) throw signal.reason;
    throw new ReleaseManifestError("network", "release manifest could not be reached");
  }
  if (!response.ok) throw new ReleaseManifestError("http", `release manifest returned HTTP ${response.status}`);
  return response.text();
}

const TIMED_OUT = new ReleaseManifestError("timeout", "release manifest request timed out");

async function fetchManifest(url: string, abort: AbortController): Promise<ReleaseManifest> {
  const timer = setTimeout(() => abort.abort(TIMED_OUT), MANIFEST_TIMEOUT_MS);
  const stopped = new Promise<never>((_, fail) => abort.signal.addEventListener("abort", () => fail(abort.signal.reason), { once: true }));
  stopped.catch(() => undefined);
  try {
    let body: unknown;
    if (fetcher) {
      try {
        body = await Promise.race([fetcher(url, abort.signal), stopped]);
      } catch (err) {
        if (err instanceof ReleaseManifestError || abort.signal.aborted) throw abort.signal.aborted ? abort.signal.reason : err;
        throw new ReleaseManifestError(classifyFetchFailure(err), describeError(err));
      }
    } else {
      body = await Promise.race([pageFetch(url, abort.signal), stopped]);
    }
    return parseReleaseManifest(body);
  } finally {
    clearTimeout(timer);
  }
}

const cache = new Map<string, { promise: Promise<ReleaseManifest>; abort: AbortController }>();

/** The manifest at `url`, read once per address; `force` drops the cached read (and stops it). */
export function readReleaseManifest(url: string, options: { force?: boolean } = {}): Promise<ReleaseManifest> {
  const cached = cache.get(url);
  if (cached && !options.force) return cached.promise;
  cached?.abort.abort(new ReleaseManifestError("network", "release manifest request was replaced"));
  const abort = new AbortController();
  const promise = fetchManifest(url, abort);
  const entry = { promise, abort };
  cache.set(url, entry);
  promise.catch(() => {
    if (cache.get(url) === entry) cache.delete(url);
  });
  return promise;
}

// ---- Reading states shared by the cards -----------------------------------------------------------

export type ManifestState =
  | { state: "loading" }
  | { state: "ready"; manifest: ReleaseManifest }
  | { state: "error"; reason: ManifestReason; message: string };

const states = new Map<string, { get: Accessor<ManifestState>; set: (s: ManifestState) => void; generation: number }>();

function slot(url: string) {
  let s = states.get(url);
  if (!s) {
    const [get, set] = createSignal<ManifestState>({ state: "loading" });
    s = { get, set: (v) => set(v), generation: 0 };
    states.set(url, s);
  }
  return s;
}

/** Starts (or with `force`, restarts) the read of `url`; only the newest read settles its state. */
export function loadManifest(url: string, force = false): void {
  const s = slot(url);
  const generation = ++s.generation;
  s.set({ state: "loading" });
  readReleaseManifest(url, { force }).then(
    (manifest) => generation === s.generation && s.set({ state: "ready", manifest }),
    (err) => {
      if (generation !== s.generation) return;
      const e = err instanceof ReleaseManifestError ? err : new ReleaseManifestError("network", "release manifest could not be reached");
      s.set({ state: "error", reason: e.reason, message: e.message });
    },
  );
}

/** The reading state of `url`, starting the first read. */
export function manifestState(url: string): ManifestState {
  const s = slot(url);
  if (s.generation === 0) loadManifest(url);
  return s.get();
}

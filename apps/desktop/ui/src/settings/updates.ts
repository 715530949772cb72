// The update state shared by the Version section and the top bar, and the what's-new notes.
import { createSignal } from "solid-js";
import { whatsNewDismiss, whatsNewGetEnabled, whatsNewList, whatsNewPending, whatsNewSetEnabled } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { checkedResult, CurrentVersionSchema } from "../runtime/results";
import { invoke, subscribeEvent } from "../runtime/ipc";

export interface Release {
  version: string;
  date?: string;
  notes?: string;
}

export interface UpdateCheck {
  state: string;
  current_version?: string;
  available?: Release;
  detail?: string;
  requires_privileges?: boolean;
}

export type UpdatePhase = "idle" | "checking" | "downloading" | "installing";

const [result, setResult] = createSignal<UpdateCheck | null>(null);
const [phase, setPhase] = createSignal<UpdatePhase>("idle");
const [progress, setProgress] = createSignal<{ downloaded: number; total: number | null }>({ downloaded: 0, total: null });
const [error, setError] = createSignal<string | null>(null);
// Whether the last check was asked for by the user rather than run on opening the section.
const [asked, setAsked] = createSignal(false);
// The running version from the release notes the program carries, for when no check answers.
const [localVersion, setLocalVersion] = createSignal<string | null>(null);
export { result as updateResult, phase as updatePhase, progress as updateProgress, error as updateError, asked as updateAsked };

/** An updater without an endpoint or key in this build: nothing is wrong, updates come another way. */
export const updaterNotConfigured = () => !result() && (error() ?? "").startsWith("updater is not configured");

/** The running version, known locally even when the check could not run. */
export const runningVersion = () => result()?.current_version ?? localVersion() ?? undefined;

export const updateAvailable = () => (result()?.state === "available" ? result()?.available : undefined);

const RECHECK_MS = 60_000;
let lastSuccess = 0;
let inFlight: Promise<void> | null = null;
let now = () => Date.now();
export function setUpdateClock(clock?: () => number): void {
  now = clock ?? (() => Date.now());
  lastSuccess = 0;
}

/** One check at a time; without `force`, a recent success answers from memory. */
export function checkForUpdates(force = false): Promise<void> {
  if (inFlight) return inFlight;
  if (!force && result() && now() - lastSuccess < RECHECK_MS) return Promise.resolve();
  setPhase("checking");
  setError(null);
  setAsked(force);
  inFlight = (async () => {
    try {
      const reply = (await invoke("update_check")) as UpdateCheck;
      setResult(reply);
      lastSuccess = now();
      if (reply?.state === "error") setError(reply.detail ?? null);
    } catch (err) {
      setError(describeError(err));
      if (!result()) void readLocalVersion();
    } finally {
      setPhase("idle");
      inFlight = null;
    }
  })();
  return inFlight;
}

export async function installUpdate(): Promise<void> {
  const release = updateAvailable();
  if (!release) return;
  setError(null);
  setProgress({ downloaded: 0, total: null });
  setPhase("downloading");
  const stop = subscribeEvent<{ downloaded?: unknown; total?: unknown }>("update://progress", ({ payload }) => {
    const downloaded = typeof payload?.downloaded === "number" ? payload.downloaded : 0;
    const total = typeof payload?.total === "number" ? payload.total : null;
    setProgress({ downloaded, total });
    if (total !== null && downloaded >= total) setPhase("installing");
  });
  try {
    await invoke("update_install", { expectedVersion: release.version });
  } catch (err) {
    setError(describeError(err));
    setPhase("idle");
    setProgress({ downloaded: 0, total: null });
  } finally {
    stop();
  }
}

async function readLocalVersion(): Promise<void> {
  if (localVersion()) return;
  try {
    const reply = await checkedResult("whats_new_list", whatsNewList(1), CurrentVersionSchema);
    if (reply?.currentVersion !== undefined) setLocalVersion(reply.currentVersion);
  } catch {
    // The line stays away.
  }
}

// ---- What's new ---------------------------------------------------------------------------------

export interface NotesSection {
  title: string;
  items: string[];
}
export interface NotesEntry {
  version: string;
  date?: string | null;
  sections: NotesSection[];
}
export interface Notes {
  currentVersion?: string;
  previousVersion?: string | null;
  entries: NotesEntry[];
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The core's answer as notes with at least one entry; anything unreadable in it is dropped. */
export function readNotes(reply: unknown): Notes | null {
  const o = reply as Record<string, unknown> | null;
  if (!o || typeof o !== "object" || !Array.isArray(o.entries)) return null;
  const entries = o.entries.flatMap((e): NotesEntry[] => {
    const r = e as Record<string, unknown> | null;
    if (!r || typeof r.version !== "string") return [];
    const sections = Array.isArray(r.sections)
      ? r.sections.flatMap((s): NotesSection[] => {
          const x = s as Record<string, unknown> | null;
          return x && typeof x.title === "string" ? [{ title: x.title, items: strings(x.items) }] : [];
        })
      : [];
    return [{ version: r.version, date: typeof r.date === "string" ? r.date : null, sections }];
  });
  if (entries.length === 0) return null;
  return {
    ...(typeof o.currentVersion === "string" ? { currentVersion: o.currentVersion } : {}),
    previousVersion: typeof o.previousVersion === "string" ? o.previousVersion : null,
    entries,
  };
}

const [pending, setPending] = createSignal<Notes | null>(null);
const [browsed, setBrowsed] = createSignal<Notes | null>(null);
const [showAfterUpdate, setShowAfterUpdate] = createSignal<boolean | null>(null);
export { pending as pendingNotes, browsed as browsedNotes, showAfterUpdate };

export type NotesMode = "browse" | "pending";

/** What the dialog shows: notes opened from Settings come before a pending notice, which waits. */
export function notesShown(): { mode: NotesMode; notes: Notes } | null {
  const b = browsed();
  if (b) return { mode: "browse", notes: b };
  const p = pending();
  return p ? { mode: "pending", notes: p } : null;
}

export async function loadPendingNotes(): Promise<void> {
  try {
    const notes = readNotes(await whatsNewPending());
    if (notes) {
      setPending(notes);
      void readShowAfterUpdate();
    }
  } catch {
    // Nothing to show.
  }
}

export async function browseNotes(): Promise<void> {
  try {
    const notes = readNotes(await whatsNewList(5));
    if (notes) setBrowsed(notes);
  } catch {
    // Nothing to show.
  }
}

/** Browsing only closes the view; closing a pending notice clears it in the core as well. */
export function closeNotes(mode: NotesMode): void {
  if (mode === "browse") {
    setBrowsed(null);
    return;
  }
  if (!pending()) return;
  setPending(null);
  whatsNewDismiss().catch((err) => console.warn("[whats-new] could not dismiss the notice:", err));
}

export async function readShowAfterUpdate(): Promise<void> {
  try {
    setShowAfterUpdate((await whatsNewGetEnabled()) === true);
  } catch {
    // Unknown: the switch stays hidden.
  }
}

export async function changeShowAfterUpdate(on: boolean): Promise<void> {
  const previous = showAfterUpdate();
  setShowAfterUpdate(on);
  try {
    await whatsNewSetEnabled(on);
  } catch {
    setShowAfterUpdate(previous);
  }
}

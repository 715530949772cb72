// The main window's Mini TV: the channel it plays, where its frame sits, and the hand-over of playback
// to and from the mini window. The frame component draws this state; the app root starts the bridges.
import { batch, createSignal } from "solid-js";
import { inShell, subscribeEvent } from "../runtime/ipc";
import { onPageEvent, PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { closePipWindow, openPipWindow, playbackClient, takeHandoff } from "../runtime/playback";
import { readStored, STORAGE_KEYS, writeStored } from "../lib/storage";
import type { Channel } from "../links/channel";
import { setMiniTvOpener } from "../links/channel";
import { PlaybackClaim } from "./claim";
import { type Area, type Geometry, readSavedGeometry, refit, sameGeometry, savedValue } from "./geometry";
import type { PlayerHandle } from "./MiniTvPlayer";
import { handoffIsCurrent, readHandoff, sameSource, type Snapshot, type Source } from "./state";

export type Mode = "inline" | "native-pip" | "pip-window";

export interface MiniTvError {
  messageKey: string;
  retryable: boolean;
}

const [channel, setChannel] = createSignal<Channel | null>(null);
const [lastChannel, setLastChannel] = createSignal<Channel | null>(null);
const [startSnapshot, setStartSnapshot] = createSignal<Snapshot | null>(null);
const [savedGeometry, setSavedGeometry] = createSignal<Geometry | null>(null);
const [tempGeometry, setTempGeometry] = createSignal<Geometry | null>(null);
const [fullscreen, setFullscreen] = createSignal(false);
const [mode, setMode] = createSignal<Mode>("inline");
const [error, setError] = createSignal<MiniTvError | null>(null);
const [canvasArea, setCanvasArea] = createSignal<Area>({ width: 0, height: 0 });

export { channel, lastChannel, startSnapshot, fullscreen, setFullscreen, mode, setMode, error, setError, canvasArea, tempGeometry, setTempGeometry };

let player: PlayerHandle | null = null;
let latestSnapshot: Snapshot | null = null;
let claim: PlaybackClaim | null = null;
// Set from "Bring back" until playback is here again: the user asked to watch on.
let bringingBack = false;

/** The geometry the frame shows: the one being dragged, else the saved one. */
export const geometry = (): Geometry | null => tempGeometry() ?? savedGeometry();

export function setPlayer(handle: PlayerHandle | null): void {
  player = handle;
}
export const currentPlayer = () => player;

export function rememberSnapshot(snapshot: Snapshot | null): void {
  if (snapshot) latestSnapshot = snapshot;
}
export const lastSnapshot = () => latestSnapshot;

/** Saves a placement, writing storage only when it changed. */
export function commitGeometry(g: Geometry): void {
  const before = savedGeometry();
  setTempGeometry(null);
  if (before && sameGeometry(before, g)) return;
  setSavedGeometry(g);
  writeStored(STORAGE_KEYS.minitv, savedValue(g));
}

/** The canvas changed size (or the frame first mounted): read or refit the placement. */
export function setCanvas(area: Area): void {
  setCanvasArea(area);
  const current = savedGeometry() ?? readSavedGeometry(readStored(STORAGE_KEYS.minitv), area);
  commitGeometry(refit(current, area));
}

// ---- Channels -------------------------------------------------------------------------------------

/** Plays a channel inline from an optional snapshot; the same source already playing is left alone. */
export function openChannel(next: Channel, snapshot: Snapshot | null = null): void {
  const wasInPipWindow = mode() === "pip-window";
  if (channel() && sameSource(channel()!.source as Source, next.source as Source)) return;
  batch(() => {
    setError(null);
    setStartSnapshot(snapshot);
    latestSnapshot = snapshot;
    if (savedGeometry()) commitGeometry(refit(savedGeometry()!, canvasArea()));
    setMode("inline");
    setLastChannel(next);
    setChannel(next);
  });
  if (claim) void claim.request();
  // A new video here ends the one the mini window plays.
  if (wasInPipWindow && inShell()) closePipWindow().catch(() => undefined);
}

export function closeMiniTv(): void {
  batch(() => {
    setChannel(null);
    setStartSnapshot(null);
    setFullscreen(false);
    setMode("inline");
    setTempGeometry(null);
    setLastChannel(null);
    setError(null);
  });
  latestSnapshot = null;
  bringingBack = false;
  if (claim?.isPlayable) void claim.stop();
}

/** Reopens the current or last channel from the last snapshot (the error's "Try again"). */
export function retry(): void {
  const c = channel() ?? lastChannel();
  if (!c) return;
  const snapshot = latestSnapshot;
  batch(() => {
    setChannel(null);
    setError(null);
  });
  openChannel(c, snapshot);
}

// ---- The mini window ------------------------------------------------------------------------------

/** The snapshot handed over: the one given, else the player's latest. */
export function popOut(snapshot?: Snapshot | null): void {
  const c = channel();
  if (!c) return;
  const taken = snapshot ?? player?.snapshot() ?? latestSnapshot;
  sendPageEvent(PAGE_EVENTS.minitvPopout, { channel: c, snapshot: taken });
}

// The core asked this window to let the mini window play: keep where the video was, then stop here.
// Also the claim's stop hook when the Mini TV closes: with no channel left there is no card to show.
function yieldToPipWindow(): void {
  const playing = channel() !== null;
  const final = player?.snapshot() ?? null;
  if (final && playing) latestSnapshot = final;
  player?.teardown();
  player = null;
  if (!playing) return;
  batch(() => {
    setMode("pip-window");
    setChannel(null);
    setFullscreen(false);
  });
}

// Playback came back to this window: play what the mini window handed back, else the last channel.
async function takeBack(): Promise<void> {
  if (mode() !== "pip-window") return;
  const asked = bringingBack;
  bringingBack = false;
  setMode("inline");
  let handoff = null;
  try {
    handoff = readHandoff(await takeHandoff());
  } catch (err) {
    console.warn("[media] the mini window's handoff could not be read:", err);
  }
  const last = lastChannel();
  // A video that ended in the mini window handed its end back when it ended, however long ago.
  if (handoff && (handoffIsCurrent(handoff) || handoff.snapshot.ended === true)) {
    const snapshot = handoff.timeIsKnown ? handoff.snapshot : { ...handoff.snapshot, currentTime: 0 };
    openChannel({ source: handoff.source as Channel["source"], pageUrl: last?.pageUrl ?? "" }, snapshot);
  } else if (last) {
    // Nothing handed back: the video returns where it was here. Closed, it comes back paused; brought
    // back (the core took playback from a mini window that did not answer in time), it plays on.
    openChannel(last, latestSnapshot ? { ...latestSnapshot, paused: asked ? latestSnapshot.paused : true } : null);
  }
}

/** "Bring back": claim playback (the mini window hands its playhead back as it yields), then close it. */
export async function bringBack(): Promise<void> {
  if (!inShell() || !claim) {
    const last = lastChannel();
    setMode("inline");
    if (last) openChannel(last, latestSnapshot);
    return;
  }
  bringingBack = true;
  await claim.request();
  await closePipWindow().catch((err) => console.warn("[media] could not close the mini window:", err));
}

const timeIsKnown = (source: Source, snapshot: Snapshot | null) =>
  !!snapshot && (source.kind !== "embed" ? !snapshot.live : snapshot.currentTime > 0);

/** The app root's side of pop-out: the hand-over record, then the mini window. */
export function startPopoutBridge(): () => void {
  return onPageEvent<{ channel?: Channel; snapshot?: Snapshot | null }>(PAGE_EVENTS.minitvPopout, (detail) => {
    const c = detail?.channel;
    if (!c) return;
    const snapshot = detail.snapshot ?? { currentTime: 0, paused: false, volume: 1, muted: false, playbackRate: 1, preferredLevel: null, preferredSubtitle: null, duration: null, live: false, takenAt: Date.now() };
    const handoff = { v: 1 as const, source: c.source, snapshot, timeIsKnown: timeIsKnown(c.source as Source, detail.snapshot ?? null) };
    void openPipWindow(handoff).then((verdict) => {
      if (verdict === "unsupported") setError({ messageKey: "minitv.popout_failed", retryable: false });
    });
  });
}

/** Registers the Mini TV as the opener of channels and, in the shell, its playback claim. */
export function startMiniTv(): () => void {
  const stops: (() => void)[] = [setMiniTvOpener((c) => openChannel(c))];
  if (inShell()) {
    const client = playbackClient("main");
    claim = new PlaybackClaim("main", client, { teardown: yieldToPipWindow });
    const own = claim;
    stops.push(
      () => {
        own.dispose();
        if (claim === own) claim = null;
      },
      client.onGranted(() => void takeBack()),
      subscribeEvent("pip:closed", () => void takeBack()),
    );
  }
  return () => stops.forEach((s) => s());
}

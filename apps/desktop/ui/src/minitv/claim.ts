// One surface's claim on playback through the core's ownership handshake. The claimer waits for
// "playback:granted" and claims again when it does not come: the core only takes playback from a
// holder that never answers on a repeated claim.
import { isObj } from "../lib/read";
import type { Surface } from "../runtime/playback";

export interface ClaimClient {
  claim: (surface: Surface) => Promise<unknown>;
  confirmYield: (surface: Surface, generation: number) => Promise<unknown>;
  release: (surface: Surface) => Promise<unknown>;
  onYieldRequest: (handler: (payload: { to?: string; generation?: unknown }) => void) => () => void;
  onGranted: (handler: () => void) => () => void;
}

export interface ClaimHooks {
  /** Stops this surface's player; the core is told that it stopped once this has settled. */
  teardown: () => void | Promise<void>;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  grantTimeoutMs?: number;
}

export const GRANT_TIMEOUT_MS = 1700;

export class PlaybackClaim {
  private playable = false;
  private awaiting = false;
  private disposed = false;
  private timer: unknown = null;
  private waiters: ((granted: boolean) => void)[] = [];
  private readonly stops: (() => void)[];
  reclaims = 0;

  constructor(
    private readonly surface: Surface,
    private readonly client: ClaimClient,
    private readonly hooks: ClaimHooks,
  ) {
    this.stops = [
      client.onYieldRequest((request) => void this.yieldTo(request)),
      client.onGranted(() => this.grant()),
    ];
  }

  private async yieldTo(request: { generation?: unknown }): Promise<void> {
    this.playable = false;
    this.awaiting = false;
    this.clearTimer();
    try {
      await this.hooks.teardown();
    } catch (err) {
      console.warn(`[media] ${this.surface} teardown failed while yielding:`, err);
    }
    if (this.disposed) return;
    const generation = typeof request.generation === "number" ? request.generation : 0;
    await this.client
      .confirmYield(this.surface, generation)
      .catch((err) => console.warn(`[media] ${this.surface} could not confirm its yield:`, err));
  }

  get isPlayable(): boolean {
    return this.playable;
  }

  /** True once this surface owns playback; false when the claim is disposed first. */
  request(): Promise<boolean> {
    if (this.disposed) return Promise.resolve(false);
    if (this.playable) return Promise.resolve(true);
    const waited = new Promise<boolean>((resolve) => this.waiters.push(resolve));
    this.awaiting = true;
    void this.ask();
    return waited;
  }

  private async ask(): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.client.claim(this.surface);
    } catch (err) {
      // The core could not decide: try again later like an unanswered claim.
      console.warn(`[media] ${this.surface} playback claim failed:`, err);
    }
    if (this.disposed || !this.awaiting) return;
    if (isObj(answer) && answer.status === "granted") this.grant();
    else this.startTimer();
  }

  private startTimer(): void {
    this.clearTimer();
    const set = this.hooks.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.timer = set(() => {
      this.timer = null;
      if (!this.awaiting || this.disposed || this.playable) return;
      this.reclaims += 1;
      void this.ask();
    }, this.hooks.grantTimeoutMs ?? GRANT_TIMEOUT_MS);
  }

  private clearTimer(): void {
    if (this.timer === null) return;
    (this.hooks.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = null;
  }

  private grant(): void {
    if (this.disposed) return;
    this.clearTimer();
    this.awaiting = false;
    this.playable = true;
    this.settle(true);
  }

  private settle(granted: boolean): void {
    const waiters = this.waiters.splice(0);
    waiters.forEach((w) => w(granted));
  }

  /** Gives playback up (the video ended or the player closed). */
  async stop(): Promise<void> {
    this.playable = false;
    this.awaiting = false;
    this.clearTimer();
    await this.hooks.teardown();
    await this.client.release(this.surface).catch((err) => console.warn(`[media] ${this.surface} could not release playback:`, err));
  }

  dispose(): void {
    this.disposed = true;
    this.awaiting = false;
    this.clearTimer();
    this.stops.forEach((s) => s());
    this.settle(false);
  }
}

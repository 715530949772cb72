// Shared by both windows: which surface ("main" or "pip") may play, and the mini window itself.
import { measureCapability } from "./capability";
import { invoke, subscribeEvent } from "./ipc";
import { checkedResult, PlaybackOwnerSchema, TakenHandoffSchema } from "./results";

export type Surface = "main" | "pip";

/** The handoff record passed between the main window and the mini window. */
export interface Handoff {
  v: 1;
  source: unknown;
  snapshot: unknown;
  timeIsKnown: boolean;
}

export function playbackClient(self: Surface) {
  return {
    claim: (surface: Surface) => invoke("playback_claim", { surface }),
    confirmYield: (surface: Surface, generation: number) => invoke("playback_yielded", { surface, generation }),
    release: (surface: Surface) => invoke("playback_release", { surface }),
    /** Never asks a surface to yield to itself. */
    onYieldRequest: (handler: (payload: { to?: string; [key: string]: unknown }) => void) =>
      subscribeEvent<{ to?: string }>("playback:yield", ({ payload }) => {
        if (payload?.to !== self) handler(payload ?? {});
      }),
    onGranted: (handler: () => void) => subscribeEvent("playback:granted", () => handler()),
  };
}

export async function openPipWindow(handoff: Handoff): Promise<string> {
  const report = await measureCapability({
    announce: async () => {
      await invoke("pip_open", { snapshot: handoff });
      return true;
    },
    confirm: async () => (await readPlaybackOwner()) === "pip",
    timeoutMs: 4000,
  });
  if (report.verdict !== "usable") console.warn(`[pip] ${report.verdict}: ${report.detail}`);
  return report.verdict;
}

export const readPlaybackOwner = () =>
  checkedResult("playback_owner", invoke("playback_owner"), PlaybackOwnerSchema);
export const closePipWindow = () => invoke("pip_close");
export const takeHandoff = (): Promise<Handoff | null> =>
  checkedResult("pip_handoff_take", invoke("pip_handoff_take"), TakenHandoffSchema);
export const putHandoff = (handoff: Handoff) => invoke("pip_handoff_put", { snapshot: handoff });

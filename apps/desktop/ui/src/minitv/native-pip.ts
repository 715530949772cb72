// The engine's own picture-in-picture for a video element. A request that "succeeds" counts only once
// the element is seen in picture-in-picture: some engines accept it and never open the window.
import { describeError, measureCapability } from "../runtime/capability";
import type { PipMode, PipResult } from "./player-model";
import { PIP_CONFIRM_TIMEOUT_MS } from "./state";

type PipVideo = HTMLVideoElement & {
  webkitSupportsPresentationMode?: (mode: string) => boolean;
  webkitSetPresentationMode?: (mode: string) => void;
  webkitPresentationMode?: string;
};

export function detectPipMode(el: HTMLVideoElement | undefined | null, doc: Document = document): PipMode {
  if (!el || el.disablePictureInPicture) return "none";
  if (doc.pictureInPictureEnabled && typeof el.requestPictureInPicture === "function") return "standard";
  const w = el as PipVideo;
  if (typeof w.webkitSupportsPresentationMode === "function" && w.webkitSupportsPresentationMode("picture-in-picture")) return "webkit";
  return "none";
}

export function isPipActive(el: HTMLVideoElement | undefined | null, doc: Document = document): boolean {
  if (!el) return false;
  return doc.pictureInPictureElement === el || (el as PipVideo).webkitPresentationMode === "picture-in-picture";
}

export async function requestPip(el: HTMLVideoElement | undefined | null, doc: Document = document): Promise<PipResult> {
  const mode = detectPipMode(el, doc);
  if (!el || mode === "none") return { ok: false, reason: "unsupported", mode, detail: "this webview exposes no Picture-in-Picture API" };
  const report = await measureCapability({
    announce: async () => {
      if (mode === "standard") await el.requestPictureInPicture();
      else (el as PipVideo).webkitSetPresentationMode?.("picture-in-picture");
      return true;
    },
    confirm: () => isPipActive(el, doc),
    timeoutMs: PIP_CONFIRM_TIMEOUT_MS,
  });
  if (report.verdict === "usable") return { ok: true, mode, detail: report.detail };
  return { ok: false, reason: report.verdict === "unsupported" ? "rejected" : "unconfirmed", mode, detail: report.detail };
}

export async function exitPip(el: HTMLVideoElement | undefined | null, doc: Document = document): Promise<PipResult> {
  const mode = detectPipMode(el, doc);
  if (!el || !isPipActive(el, doc)) return { ok: true, mode, detail: "already inline" };
  const report = await measureCapability({
    announce: async () => {
      if (doc.pictureInPictureElement === el) await doc.exitPictureInPicture();
      else (el as PipVideo).webkitSetPresentationMode?.("inline");
      return true;
    },
    confirm: () => !isPipActive(el, doc),
    timeoutMs: PIP_CONFIRM_TIMEOUT_MS,
  }).catch((err: unknown) => ({ verdict: "unsupported" as const, detail: describeError(err) }));
  if (report.verdict === "usable") return { ok: true, mode, detail: report.detail };
  return { ok: false, reason: report.verdict === "unsupported" ? "rejected" : "unconfirmed", mode, detail: report.detail };
}

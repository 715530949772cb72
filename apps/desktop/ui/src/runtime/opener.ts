// Loaded on demand: opening addresses and files through the shell's opener facility.
// `with` names an application to open with; the UI never passes one.
import { invoke } from "./ipc";

export function openUrl(url: string, withApp?: string): Promise<unknown> {
  return invoke("opener:open_url", { url, with: withApp });
}

export function openPath(path: string, withApp?: string): Promise<unknown> {
  return invoke("opener:open_path", { path, with: withApp });
}

export function revealItemInDir(paths: string | string[]): Promise<unknown> {
  return invoke("opener:reveal_item_in_dir", { paths: typeof paths === "string" ? [paths] : [...paths] });
}

// Where native webviews (browser tabs, streaming surfaces) currently sit over the page, in window
// coordinates. Menus avoid these rectangles: the web page cannot draw over a native surface.
import { createSignal } from "solid-js";
import type { Box } from "../panels/geometry";

const [reports, setReports] = createSignal<ReadonlyMap<string, Box>>(new Map());

const same = (a: Box | undefined, b: Box) =>
  !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export function reportSurface(key: string, rect: Box): void {
  if (same(reports().get(key), rect)) return;
  setReports((m) => new Map(m).set(key, rect));
}

export function removeSurface(key: string): void {
  if (!reports().has(key)) return;
  setReports((m) => {
    const next = new Map(m);
    next.delete(key);
    return next;
  });
}

export const surfaceRects = (): Box[] => [...reports().values()];

// Calendar arithmetic: the six-week month grid, events per day, and a day's neighbours.
import { toMillis } from "./format";
import { isObj, text, type Obj } from "../lib/read";

export interface CalEvent {
  id: string;
  title: string;
  start: number;
  end?: number;
  category?: string;
  location?: string;
}

export function eventsOf(objects: readonly unknown[]): CalEvent[] {
  return objects.flatMap((o, i) => {
    if (!isObj(o)) return [];
    const start = toMillis(o.start_ts ?? o.ts);
    if (start === undefined) return [];
    const end = toMillis(o.end_ts);
    return [{ id: String(o.id ?? `event-${i}`), title: text(o, "title", "label") ?? "", start, ...(end !== undefined ? { end } : {}), category: text(o, "category", "type"), location: text(o, "location") }];
  }).sort((a, b) => a.start - b.start);
}

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

/** 42 days from the start of the week (Sunday) that holds the month's first day. */
export function monthGrid(year: number, month: number): Date[] {
  const first = new Date(year, month, 1);
  const start = new Date(year, month, 1 - first.getDay());
  return Array.from({ length: 42 }, (_, i) => new Date(start.getFullYear(), start.getMonth(), start.getDate() + i));
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function eventsOn(events: readonly CalEvent[], day: Date): CalEvent[] {
  return events.filter((e) => sameDay(new Date(e.start), day));
}

/** The previous or next day, 24 hours away. */
export function shiftDay(day: Date, by: number): Date {
  return dayStart(new Date(dayStart(day).getTime() + by * 86400_000 + 3600_000 * 2));
}

export type { Obj };

// Pure helpers of the object renderers: signed amounts, calendar times, routes, addresses, JSON.
import { rendererTranslate as rt } from "../i18n/renderer";
import { money, moneyValue, toMillis } from "./format";
import { isObj, type Obj } from "../lib/read";

export function excerpt(s: string, max = 250): string {
  return s.length > max ? `${s.slice(0, max)}...` : s;
}

/** Signed money of a transaction: "out" is spending, whatever the sign of the amount. */
export function isOutgoing(data: Obj): boolean {
  if (data.direction === "out" || data.direction === "debit") return true;
  if (data.direction === "in" || data.direction === "credit") return false;
  return (moneyValue(data.amount) ?? 0) < 0;
}

export function transactionAmount(data: Obj): string {
  const out = isOutgoing(data);
  const value = moneyValue(data.amount);
  const sign = out ? "-" : "+";
  if (value === undefined) return `${sign}${money(data.amount)}`;
  const abs = isObj(data.amount) ? { ...data.amount, value: Math.abs(value), amount: Math.abs(value) } : Math.abs(value);
  return `${sign}${money(abs)}`;
}

/** "All day" when an end is missing or the event lasts a day or more; "TBD" without a start. */
export function calendarWhen(data: Obj): { time: string; date: string } {
  const start = toMillis(data.start_ts);
  if (start === undefined) return { time: "TBD", date: "TBD" };
  const end = toMillis(data.end_ts);
  const d = new Date(start);
  const two = (n: number) => String(n).padStart(2, "0");
  const allDay = end === undefined || end - start >= 24 * 3600 * 1000;
  return {
    time: allDay ? rt("render.calendar.all_day") : `${two(d.getHours())}:${two(d.getMinutes())}`,
    date: d.toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" }),
  };
}

/** 45s, 12 min, 1h 5m. */
export function routeDuration(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min`;
  return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
}

/** 850 m, 12.3 km. */
export function distance(metres: number): string {
  return metres >= 1000 ? `${(metres / 1000).toFixed(1)} km` : `${Math.round(metres)} m`;
}

/** Host and path of a web address, at most 60 characters. */
export function shortAddress(url: string): string {
  try {
    const u = new URL(url);
    return (u.pathname === "/" ? u.host : u.host + u.pathname).slice(0, 60);
  } catch {
    return url.slice(0, 60);
  }
}

/** The first 300 characters of the object as indented JSON, or the error object. */
export function jsonOf(data: unknown): string {
  try {
    return JSON.stringify(data, null, 2) ?? "null";
  } catch {
    return JSON.stringify({ error: "Unable to serialize data" }, null, 2);
  }
}

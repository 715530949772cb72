// Numbers, money, dates and counts of KIVO objects, in the renderer locale. Every renderer and data
// view goes through these, so one instant given in seconds or in milliseconds reads the same.
import { isObj } from "../lib/read";
import { rendererLocale, rendererTranslate as rt } from "../i18n/renderer";

const MS_THRESHOLD = 1e12;

/** Unix seconds below 10^12, milliseconds from there on; anything not a finite number is no time. */
export function toMillis(ts: unknown): number | undefined {
  const n = typeof ts === "string" && ts.trim() !== "" ? Number(ts) : ts;
  if (typeof n !== "number" || !Number.isFinite(n)) return undefined;
  return n < MS_THRESHOLD ? n * 1000 : n;
}

export function relativeTime(ts: unknown, now = Date.now()): string {
  const ms = toMillis(ts);
  if (ms === undefined) return "";
  const s = Math.max(0, Math.floor((now - ms) / 1000));
  if (s < 60) return rt("render.time.seconds", { n: s });
  const m = Math.floor(s / 60);
  if (m < 60) return rt("render.time.minutes", { n: m });
  const h = Math.floor(m / 60);
  if (h < 24) return rt("render.time.hours", { n: h });
  const d = Math.floor(h / 24);
  if (d < 30) return rt("render.time.days", { n: d });
  const mo = Math.floor(d / 30);
  if (mo < 12) return rt("render.time.months", { n: mo });
  return rt("render.time.years", { n: Math.floor(mo / 12) });
}

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds as "0:07", "4:05" or "1h 5m". */
export function duration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `0:${two(s)}`;
  if (s < 3600) return `${Math.floor(s / 60)}:${two(s % 60)}`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export function localeNumber(n: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(rendererLocale(), options).format(n);
}

/** 999, 1.5K, 2.3M. */
export function compactCount(n: number): string {
  if (Math.abs(n) >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (Math.abs(n) >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  return localeNumber(n);
}


/** A number, or {value|amount, currency}; a code the locale refuses reads as the value and the code. */
export function money(v: unknown): string {
  if (typeof v === "number" && Number.isFinite(v)) return localeNumber(v);
  if (isObj(v)) {
    const value = typeof v.value === "number" ? v.value : typeof v.amount === "number" ? v.amount : undefined;
    if (value !== undefined && typeof v.currency === "string" && v.currency !== "") {
      try {
        return new Intl.NumberFormat(rendererLocale(), { style: "currency", currency: v.currency }).format(value);
      } catch {
        return `${value} ${v.currency}`;
      }
    }
    if (value !== undefined) return localeNumber(value);
  }
  if (v === undefined || v === null) return "";
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

/** The numeric value of a money field, or undefined. */
export function moneyValue(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (isObj(v)) {
    const value = v.value ?? v.amount;
    if (typeof value === "number" && Number.isFinite(value)) return value;
  }
  return undefined;
}

export function stars(rating: number): string {
  const n = Math.min(5, Math.max(0, Math.floor(rating)));
  return "★".repeat(n) + "☆".repeat(5 - n);
}

export function localeDateTime(ts: unknown): string {
  const ms = toMillis(ts);
  if (ms === undefined) return "";
  return new Date(ms).toLocaleString(rendererLocale(), { dateStyle: "medium", timeStyle: "short" });
}

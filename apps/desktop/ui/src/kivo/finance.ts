// The finance view's arithmetic: accounts and transactions out of a panel's items, spending and
// income, spending by category, and how amounts are written.
import { isObj, num, text, type Obj } from "../lib/read";

export interface Account {
  id: string;
  label?: string;
  balance: number;
  type?: string;
}

export interface Transaction {
  id: string;
  amount: number;
  out: boolean;
  category?: string;
  label?: string;
  day: string;
}

export const CATEGORY_COLOURS = ["#ef4444", "#f59e0b", "#3b82f6", "#8b5cf6", "#ec4899", "#14b8a6", "#f97316", "#6366f1"];

/** Numbers as the views read them: a number, a numeric text or {value|amount}; else 0. */
export function amountOf(v: unknown): number {
  if (isObj(v)) return amountOf(v.value ?? v.amount);
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export function accountsOf(objects: readonly unknown[]): Account[] {
  const seen = new Set<string>();
  const out: Account[] = [];
  for (const o of objects) {
    if (!isObj(o) || (o.balance === undefined && o.account_type === undefined)) continue;
    const id = String(o.id ?? `account-${out.length}`);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push({ id, label: text(o, "label", "name"), balance: amountOf(o.balance), type: text(o, "account_type", "type") });
  }
  return out;
}

/** A transaction goes out by its direction ("out"/"debit"), else by the sign of its amount. */
export function transactionOf(o: Obj, fallbackId: string): Transaction {
  const raw = amountOf(o.amount);
  const direction = typeof o.direction === "string" ? o.direction : "";
  const out = direction === "out" || direction === "debit" ? true : direction === "in" || direction === "credit" ? false : raw < 0;
  const merchant = isObj(o.merchant) ? text(o.merchant, "name") : text(o, "merchant");
  return {
    id: String(o.id ?? fallbackId),
    amount: Math.abs(raw),
    out,
    category: text(o, "category", "merchant_category"),
    label: text(o, "merchant_name") ?? merchant ?? text(o, "label"),
    day: (text(o, "date", "created_at", "timestamp") ?? "unknown").slice(0, 10),
  };
}

export function transactionsOf(objects: readonly unknown[], fetched: readonly unknown[] = []): Transaction[] {
  const seen = new Set<string>();
  const out: Transaction[] = [];
  [...objects, ...fetched].forEach((o, i) => {
    if (!isObj(o) || o.amount === undefined || o.balance !== undefined) return;
    const t = transactionOf(o, `tx-${i}`);
    if (seen.has(t.id)) return;
    seen.add(t.id);
    out.push(t);
  });
  return out;
}

export function totals(list: readonly Transaction[]) {
  const spending = list.filter((t) => t.out);
  const income = list.filter((t) => !t.out);
  const sum = (l: readonly Transaction[]) => l.reduce((s, t) => s + t.amount, 0);
  return { spending: sum(spending), income: sum(income), spendingCount: spending.length, incomeCount: income.length, net: sum(income) - sum(spending) };
}

/** Spending by category, largest first, coloured in the order categories first appear. */
export function spendingByCategory(list: readonly Transaction[], otherLabel: string) {
  const order: string[] = [];
  const sums = new Map<string, number>();
  for (const t of list) {
    if (!t.out) continue;
    const c = t.category ?? otherLabel;
    if (!sums.has(c)) order.push(c);
    sums.set(c, (sums.get(c) ?? 0) + t.amount);
  }
  const total = [...sums.values()].reduce((a, b) => a + b, 0);
  return order
    .map((c, i) => ({ category: c, total: sums.get(c)!, share: total > 0 ? sums.get(c)! / total : 0, colour: CATEGORY_COLOURS[i % CATEGORY_COLOURS.length]! }))
    .sort((a, b) => b.total - a.total);
}

/** "$" and two decimals in the interface language; hidden amounts are six bullets. */
export function dollars(value: number, locale: string, hidden = false): string {
  if (hidden) return "$••••••";
  return `$${value.toLocaleString(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

/** Spending per day, oldest day first; "unknown" stands for transactions without a date. */
export function dailySpending(list: readonly Transaction[]): { day: string; total: number }[] {
  const sums = new Map<string, number>();
  for (const t of list) if (t.out) sums.set(t.day, (sums.get(t.day) ?? 0) + t.amount);
  return [...sums].map(([day, total]) => ({ day, total })).sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
}

/** The month-day part of a day ("2026-05-02" → "05-02"); anything else as it is. */
export function monthDay(day: string): string {
  return /^\d{4}-\d{2}-\d{2}$/.test(day) ? day.slice(5) : day;
}

export const AXIS_PX = 12;
const EDGE_PX = 4;

/**
 * Where each daily total sits in a chart of the given size: the axis labels take the bottom strip,
 * the largest total reaches the top, zero sits on the baseline; `step` is the width per day.
 */
export function chartPoints(values: readonly number[], width: number, height: number) {
  const max = Math.max(0, ...values);
  const baseline = height - AXIS_PX;
  const span = baseline - EDGE_PX;
  const step = values.length > 1 ? (width - 2 * EDGE_PX) / (values.length - 1) : 0;
  const round = (v: number) => Math.round(v * 10) / 10;
  return {
    baseline,
    step,
    points: values.map((v, i) => ({
      x: round(values.length > 1 ? EDGE_PX + i * step : width / 2),
      y: round(max > 0 ? baseline - (Math.max(0, v) / max) * span : baseline),
    })),
  };
}

/** One bar per daily total across the width, a fifth of each slot left as the gap. */
export function barRects(values: readonly number[], width: number, height: number) {
  const max = Math.max(0, ...values);
  const baseline = height - AXIS_PX;
  const slot = values.length > 0 ? width / values.length : 0;
  const round = (v: number) => Math.round(v * 10) / 10;
  return values.map((v, i) => {
    const h = max > 0 ? (Math.max(0, v) / max) * (baseline - EDGE_PX) : 0;
    return { x: round(i * slot + slot * 0.1), y: round(baseline - h), width: round(slot * 0.8), height: round(h), centre: round(i * slot + slot / 2) };
  });
}

export { num };

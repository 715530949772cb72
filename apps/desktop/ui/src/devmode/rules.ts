// Rules of the Developer tab that need no page: group defaults, the scripts switch, number fields
// and disk sizes.
import type { DevSettings, GroupKey } from "../devmode-state/store";

export const GROUP_DEFAULTS: Record<GroupKey, boolean> = {
  read: true,
  navigate: true,
  interact: true,
  network: true,
  console: true,
  screenshot: true,
  evaluate: false,
  passwordFields: false,
  script: false,
  tests: true,
};

export const groupOn = (s: DevSettings, key: GroupKey) => s.groups?.[key] ?? GROUP_DEFAULTS[key];

/** Scripts off also turns compact mode off; scripts on leaves it as it was. */
export function withScripts(s: DevSettings, on: boolean): DevSettings {
  return { ...s, groups: { ...s.groups, script: on }, compactTools: on ? s.compactTools : false };
}

/** A whole number in range, or undefined. */
export function parseBounded(text: string, min: number, max: number): number | undefined {
  if (!/^\s*\d+\s*$/.test(text)) return undefined;
  const n = Number(text.trim());
  return n >= min && n <= max ? n : undefined;
}

/** 1024-based sizes: " GB" from 1 GiB (one decimal under 10), " MB", " KB", " B"; unknown is "—". */
export function formatSize(bytes: number | undefined): string {
  if (bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return "—";
  const gib = 1024 ** 3;
  if (bytes >= gib) return `${bytes >= 10 * gib ? Math.round(bytes / gib) : (bytes / gib).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${Math.round(bytes / 1024 ** 2)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}


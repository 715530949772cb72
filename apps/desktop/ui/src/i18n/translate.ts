import { en } from "./en";
import { es } from "./es";
import { language, type LanguageCode } from "./language";

export type TextKey = keyof typeof en;
export type TextParams = Record<string, string | number>;

export const DICTIONARIES: Record<LanguageCode, Record<string, string>> = { en, es };

/** Fills "{name}" placeholders; every occurrence, values as plain text, unknown ones left as written. */
export function fillPlaceholders(text: string, params?: TextParams): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) out = out.split(`{${name}}`).join(String(value));
  return out;
}

/**
 * The text of `key` in the current language, else in English, else the key itself. Reads the
 * language signal, so views that call it inside a reactive scope redraw when the language changes.
 */
export function translate(key: TextKey | (string & {}), params?: TextParams): string {
  const text = DICTIONARIES[language()]?.[key] ?? en[key as TextKey] ?? key;
  return fillPlaceholders(text, params);
}

export const t = translate;

/** Adds the texts of a feature that loads on demand; the start-up tables are left as they are. */
export function addTexts(tables: Record<LanguageCode, Record<string, string>>): void {
  for (const [code, table] of Object.entries(tables)) DICTIONARIES[code as LanguageCode] = { ...table, ...DICTIONARIES[code as LanguageCode] };
}

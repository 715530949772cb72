import { fillPlaceholders, type TextParams } from "./translate";

// The object renderers do not import the dictionaries: the main page installs the translation and
// keeps the locale in step with the interface language, so the renderers stay usable on their own.
type RendererTranslate = (key: string, params?: TextParams) => string;

let hook: RendererTranslate = (key, params) => fillPlaceholders(key, params);
let locale: string | undefined;

export function setRendererTranslate(fn: RendererTranslate | undefined): void {
  hook = fn ?? ((key, params) => fillPlaceholders(key, params));
}

export function rendererTranslate(key: string, params?: TextParams): string {
  return hook(key, params);
}

export function setRendererLocale(code: string | undefined): void {
  locale = code;
}

export function rendererLocale(): string | undefined {
  return locale;
}

import { createSignal } from "solid-js";
import { readStored, STORAGE_KEYS, writeStored } from "../lib/storage";

export type LanguageCode = "en" | "es";

export interface LanguageDef {
  code: LanguageCode;
  label: string;
  short: string;
  speechLang: string;
  ttsVoice: string;
  greeting: string;
  hint: string;
}

export const LANGUAGES: readonly LanguageDef[] = [
  {
    code: "en",
    label: "English",
    short: "EN",
    speechLang: "en-US",
    ttsVoice: "en-US-AriaNeural",
    greeting:
      "Hi, I'm Orvane. I can search your services, pull up news, music or video, and browse for you. What do you want to do?",
    hint: "Orvane listens, speaks and reads in English.",
  },
  {
    code: "es",
    label: "Español",
    short: "ES",
    speechLang: "es-ES",
    ttsVoice: "es-ES-ElviraNeural",
    greeting:
      "Hola, soy Orvane. Puedo buscar en tus servicios, mostrarte noticias, música o vídeos, y navegar por ti. ¿Qué quieres hacer?",
    hint: "Orvane escucha, habla y se muestra en español.",
  },
];

export const DEFAULT_LANGUAGE: LanguageCode = "en";

export function languageDefFor(code: unknown): LanguageDef {
  return (
    LANGUAGES.find((l) => l.code === code) ?? LANGUAGES.find((l) => l.code === DEFAULT_LANGUAGE) ?? LANGUAGES[0]!
  );
}

export function resolveLanguage(code: unknown): LanguageCode {
  return languageDefFor(code).code;
}

/** The stored choice; a code outside the table, none or unreadable storage give the default. */
export function storedLanguage(): LanguageCode {
  return resolveLanguage(readStored(STORAGE_KEYS.voiceLanguage));
}

// Read once when the module loads; each window reads the stored choice when it starts.
const [current, setCurrent] = createSignal<LanguageCode>(storedLanguage());
const stopCallbacks = new Set<() => void>();

/** The current interface language code (reactive). */
export const language = current;

export function setLanguage(code: unknown): void {
  const next = resolveLanguage(code);
  const previous = current();
  setCurrent(next);
  writeStored(STORAGE_KEYS.voiceLanguage, next);
  if (next === previous) return;
  for (const stop of [...stopCallbacks]) {
    try {
      stop();
    } catch {
      // A failing listener must not keep the others from stopping.
    }
  }
}

/** Registers a callback run when the language changes (speech output stops with it). */
export function stopOnLanguageChange(callback: () => void): () => void {
  stopCallbacks.add(callback);
  return () => {
    stopCallbacks.delete(callback);
  };
}

export function languageDef(): LanguageDef {
  return languageDefFor(current());
}

export function speechLang(): string {
  return languageDef().speechLang;
}

export function defaultTtsVoice(): string {
  return languageDef().ttsVoice;
}

export function voiceGreeting(): string {
  return languageDef().greeting;
}

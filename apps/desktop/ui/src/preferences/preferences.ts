// Application-wide preferences: each a reactive value written through to local storage; an
// unreadable or unknown stored value gives the default.
import { createSignal } from "solid-js";
import { readStored, STORAGE_KEYS, writeStored, type StorageKey } from "../lib/storage";

function choiceStore<T extends string>(key: StorageKey, values: readonly T[], fallback: T) {
  const read = (): T => {
    const v = readStored(key);
    return values.includes(v as T) ? (v as T) : fallback;
  };
  const [value, setValue] = createSignal<T>(read());
  const set = (next: T) => {
    setValue(() => next);
    writeStored(key, next);
  };
  return [value, set] as const;
}

export const TRANSLATE_CONTENT = ["never", "ask", "always"] as const;
export const LINK_OPEN = ["ask", "read", "browse"] as const;
export const SERVICE_THEME = ["full", "palette_only", "off"] as const;

export const [translateContent, setTranslateContent] = choiceStore(STORAGE_KEYS.translateContent, TRANSLATE_CONTENT, "ask");
export const [linkOpen, setLinkOpen] = choiceStore(STORAGE_KEYS.linkOpen, LINK_OPEN, "ask");
export const [serviceTheme, setServiceTheme] = choiceStore(STORAGE_KEYS.serviceTheme, SERVICE_THEME, "full");

const [demo, setDemo] = createSignal(readStored(STORAGE_KEYS.demoMode) !== "false");
export const demoMode = demo;
export function setDemoMode(on: boolean): void {
  setDemo(on);
  writeStored(STORAGE_KEYS.demoMode, on ? "true" : "false");
}

const [appReduceMotion, setAppReduceMotionValue] = createSignal(readStored(STORAGE_KEYS.reduceMotion) === "true");
export const reduceMotionSwitch = appReduceMotion;
export function setReduceMotion(on: boolean): void {
  setAppReduceMotionValue(on);
  writeStored(STORAGE_KEYS.reduceMotion, on ? "true" : "false");
}

const query = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : undefined;
const [systemReduce, setSystemReduce] = createSignal(query?.matches ?? false);
query?.addEventListener?.("change", (e) => setSystemReduce(e.matches));
export const systemAsksReducedMotion = systemReduce;
export const reducedMotion = () => appReduceMotion() || systemReduce();

const REDUCE_STYLE = `
.orvane-reduce-motion *, .orvane-reduce-motion *::before, .orvane-reduce-motion *::after {
  animation-duration: 1ms !important; animation-delay: 0s !important; animation-iteration-count: 1 !important;
  transition-duration: 1ms !important; transition-delay: 0s !important; scroll-behavior: auto !important;
}`;

/** Keeps the document's reduced-motion class in step; 1 ms rather than 0 so end events still fire. */
export function applyReducedMotion(on: boolean): void {
  if (typeof document === "undefined") return;
  if (!document.getElementById("__orvane-render-prefs")) {
    const style = document.createElement("style");
    style.id = "__orvane-render-prefs";
    style.textContent = REDUCE_STYLE;
    document.head.appendChild(style);
  }
  document.documentElement.classList.toggle("orvane-reduce-motion", on);
}

// Dark or light, from the system's preference at start; not stored.
import { createSignal } from "solid-js";

export type Theme = "dark" | "light";
const prefersLight = typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: light)").matches;
const [current, setCurrent] = createSignal<Theme>(prefersLight ? "light" : "dark");
export const theme = current;

export function applyTheme(value: Theme): void {
  if (typeof document === "undefined") return;
  if (value === "light") document.documentElement.setAttribute("data-theme", "light");
  else document.documentElement.removeAttribute("data-theme");
}

export function toggleTheme(): void {
  const next = current() === "dark" ? "light" : "dark";
  setCurrent(next);
  applyTheme(next);
}

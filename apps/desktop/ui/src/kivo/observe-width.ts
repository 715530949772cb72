// A reactive width of an element, rounded, that follows its resizes until the owner goes away.
import { createSignal, onCleanup, onMount, type Accessor } from "solid-js";

export function observeWidth(element: () => HTMLElement | undefined): Accessor<number> {
  const [width, setWidth] = createSignal(0);
  onMount(() => {
    const el = element();
    if (!el) return;
    setWidth(Math.round(el.getBoundingClientRect().width));
    const observer = new ResizeObserver(() => setWidth(Math.round(el.getBoundingClientRect().width)));
    observer.observe(el);
    onCleanup(() => observer.disconnect());
  });
  return width;
}

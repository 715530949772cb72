// A reactive width of an element, rounded, that follows its resizes until the owner goes away.
import { createSignal, onCleanup, onMount, type Accessor } from "solid-js";

// Inside a canvas panel the first width is taken from the panel's own size, which its style holds:
// measuring the element while its view is still being built would force a layout of the whole page
// for every panel that opens. The observer corrects it once the page is laid out, before it paints.
function firstWidth(el: HTMLElement): number {
  const panel = el.closest<HTMLElement>(".orvane-panel");
  const styled = panel ? Number.parseFloat(panel.style.width) : Number.NaN;
  return Number.isFinite(styled) ? Math.round(styled) : Math.round(el.getBoundingClientRect().width);
}

export function observeWidth(element: () => HTMLElement | undefined): Accessor<number> {
  const [width, setWidth] = createSignal(0);
  onMount(() => {
    const el = element();
    if (!el) return;
    setWidth(firstWidth(el));
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.borderBoxSize?.[0];
      setWidth(Math.round(box ? box.inlineSize : el.getBoundingClientRect().width));
    });
    observer.observe(el);
    onCleanup(() => observer.disconnect());
  });
  return width;
}

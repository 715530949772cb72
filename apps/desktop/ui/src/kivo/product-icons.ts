// The drawings of the product cards' icons, loaded when the first icon is shown: the main page's
// start-up load stays as it is, and the icon boxes keep their size until the drawings arrive.

// Line drawings on a 24 px grid, stroked; each becomes the mask of its icon box, painted in the card's ink.
export const ICON_PATHS: Record<string, string> = {
  sparkles: "M12 3l2 7 7 2-7 2-2 7-2-7-7-2 7-2z",
  speech: "M4 5h16v11H9l-5 4z",
  brain: "M12 4a5 5 0 0 0-8 6 5 5 0 0 0 8 9zM12 4a5 5 0 0 1 8 6 5 5 0 0 1-8 9z",
  globe: "M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0h18M12 3c5 5 5 13 0 18c-5-5-5-13 0-18",
  "globe-alt": "M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0M5 8h14M5 16h14",
  key: "M4 15a4 4 0 1 0 8 0a4 4 0 1 0-8 0M11 12l9-9M17 6l3 3",
  panels: "M4 4h7v7H4zm9 0h7v7h-7zM4 13h7v7H4zm9 0h7v7h-7z",
  link: "M9 15l6-6M11 6l2-2a4 4 0 0 1 6 6l-2 2M13 18l-2 2a4 4 0 0 1-6-6l2-2",
  fingerprint: "M6 11a6 6 0 0 1 12 0v3M9 20c1-3 1-6 1-9a2 2 0 0 1 4 0c0 4-1 7-2 9",
  feather: "M20 4C12 4 7 9 7 17v3M7 15h7M20 4c0 6-5 11-11 11",
  devices: "M3 5h12v9H3zM2 18h14M18 8h4v11h-4z",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
};

let sheet: CSSStyleSheet | undefined;

/** Writes one mask rule per drawing into a style sheet of its own, once per document. */
export function installIconSheet(): void {
  if (sheet?.ownerNode?.isConnected || typeof document === "undefined" || !document.head) return;
  const element = document.createElement("style");
  document.head.append(element);
  sheet = element.sheet!;
  for (const [name, d] of Object.entries(ICON_PATHS)) {
    const drawing = `<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' stroke-width='2' stroke-linecap='round'><path d='${d}'/></svg>`;
    const mask = `url("data:image/svg+xml,${encodeURIComponent(drawing)}") center / contain no-repeat`;
    sheet.insertRule(`.orvane-product-icon[data-icon="${name}"] { background-color: var(--kivo-a-ink, currentColor); -webkit-mask: ${mask}; mask: ${mask} }`, sheet.cssRules.length);
  }
}

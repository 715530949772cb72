// Colour arithmetic of service themes: parsing "#" colours, mixing in sRGB, relative luminance and
// contrast ratio, and pushing a text colour until it reads against its background.

export type Rgb = [number, number, number];

const HEX = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (alpha ignored); anything else is no colour. */
export function parseColour(text: unknown): Rgb | undefined {
  if (typeof text !== "string" || !HEX.test(text.trim())) return undefined;
  let hex = text.trim().slice(1);
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join("");
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
}

export function toHex(rgb: Rgb): string {
  return `#${rgb.map((c) => Math.round(Math.min(255, Math.max(0, c))).toString(16).padStart(2, "0")).join("")}`;
}

/** `a` moved toward `b` by `t` (0..1). */
export function mix(a: Rgb, b: Rgb, t: number): Rgb {
  return [0, 1, 2].map((i) => a[i]! + (b[i]! - a[i]!) * t) as Rgb;
}

export function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  }) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

export const BLACK: Rgb = [0, 0, 0];
export const WHITE: Rgb = [255, 255, 255];

/** Black or white, whichever contrasts better with `background`. */
export function pole(background: Rgb): Rgb {
  return contrast(BLACK, background) >= contrast(WHITE, background) ? BLACK : WHITE;
}

/**
 * `colour` unchanged when it reaches `minimum` against `background`; else mixed toward the better
 * pole in 5 % steps (at most 20), else that pole. `changed` says whether it had to move.
 */
export function enforceContrast(colour: Rgb, background: Rgb, minimum: number): { colour: Rgb; changed: boolean } {
  if (contrast(colour, background) >= minimum) return { colour, changed: false };
  const target = pole(background);
  for (let step = 1; step <= 20; step++) {
    // Rounded first, so that the colour measured is the one written out.
    const mixed = mix(colour, target, step * 0.05).map(Math.round) as Rgb;
    if (contrast(mixed, background) >= minimum) return { colour: mixed, changed: true };
  }
  return { colour: target, changed: true };
}

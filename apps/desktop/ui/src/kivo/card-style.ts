// What the product's cards share: the page colour, and their accent variables, worked out once per
// accent instead of once per card.
import { createSignal } from "solid-js";
import { enforceContrast, parseColour, toHex, type Rgb } from "./colour";

const DARK_PAGE: Rgb = [15, 17, 21];
// Service data may give every card an accent of its own: past this many the remembered ones are dropped.
const KEPT_ACCENTS = 256;


const [pageChanged, setPageChanged] = createSignal(0);
let page: Rgb | undefined;
let watching = false;

/**
 * The app's page colour (`--bg` of the document). Read once per change of the theme attribute, since
 * a computed-style read costs a style pass; a computation that reads it runs again on a switch.
 */
export function pageColour(): Rgb {
  pageChanged();
  if (page) return page;
  if (typeof document === "undefined") return DARK_PAGE;
  const read = parseColour(getComputedStyle(document.documentElement).getPropertyValue("--bg").trim()) ?? DARK_PAGE;
  if (!watching && typeof MutationObserver === "function") {
    watching = true;
    new MutationObserver(() => {
      page = undefined;
      setPageChanged((n) => n + 1);
    }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  }
  if (watching) page = read;
  return read;
}

const alpha = (rgb: Rgb, a: number) => `${toHex(rgb)}${a.toString(16).padStart(2, "0")}`;

/** The six variables of an accent on a page colour: the accent as given, its ink at 4.5 contrast, and their tints. */
export function accentVariables(given: string, rgb: Rgb, pageRgb: Rgb): [string, string][] {
  const ink = enforceContrast(rgb, pageRgb, 4.5).colour;
  return [
    ["--kivo-a-accent", given],
    ["--kivo-a-ink", toHex(ink)],
    ["--kivo-a-soft", alpha(rgb, 0x1f)],
    ["--kivo-a-soft-strong", alpha(rgb, 0x33)],
    ["--kivo-a-edge", alpha(ink, 0x5c)],
    ["--kivo-a-select", alpha(ink, 0x40)],
  ];
}

/** A card root's accent: its variables as one style text (written in one go), and the ink alone. */
export interface CardAccent {
  style: string;
  ink?: string;
}

const NONE: CardAccent = { style: "" };
let accentsPage: Rgb | undefined;
let accents = new Map<string, CardAccent>();

/** The accent of a card from its own accent, else its configuration's; none when neither is a colour. */
export function cardAccent(given: string | undefined): CardAccent {
  const rgb = parseColour(given);
  if (!given || !rgb) return NONE;
  const pageRgb = pageColour();
  if (accentsPage !== pageRgb || accents.size >= KEPT_ACCENTS) {
    accents = new Map();
    accentsPage = pageRgb;
  }
  let known = accents.get(given);
  if (!known) {
    const variables = accentVariables(given, rgb, pageRgb);
    // The given accent is a "#" colour (parseColour said so): it cannot end the declaration early.
    known = { style: variables.map(([property, value]) => `${property}: ${value}`).join("; "), ink: variables[1]![1] };
    accents.set(given, known);
  }
  return known;
}

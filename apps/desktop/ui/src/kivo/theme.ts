// Service themes: what a service declared about its panels' look, resolved into CSS variables and
// attributes for its frame, within rules that keep the panel readable and calm. A service paints
// its own background only after the frame attributed the data to it; every text colour is pushed to
// contrast 4.5 against the background it sits on; motion is capped and gone with reduced motion;
// only the fonts that ship with the app are used.
import { contrast, enforceContrast, luminance, mix, parseColour, pole, toHex, WHITE, BLACK, type Rgb } from "./colour";
import { LANDING_URL } from "../runtime/config";
import type { Ignored } from "./navigation";
import { isObj, type Obj } from "../lib/read";
import type { ProviderIdentity } from "../lib/provider-identity";
import { readServiceTheme } from "./theme-read";

export type Scheme = "dark" | "light";
export type ThemeLevel = "full" | "palette_only" | "off";
export type Density = "compact" | "comfortable" | "spacious";

export const TEXT_CONTRAST = 4.5;
export const DECORATION_CONTRAST = 3;

export const DEFAULT_SCHEMES: Record<Scheme, { surface: string; ink: string; accent: string }> = {
  dark: { surface: "#0a0a14", ink: "#ffffff", accent: "#FF7A3D" },
  light: { surface: "#f5f5f7", ink: "#202020", accent: "#C45B24" },
};

const DURATION_CAP: Record<string, number> = { short: 150, medium: 300, long: 500 };
const STAGGER: Record<string, number> = { none: 0, subtle: 20, cascade: 40 };
const EASING: Record<string, string> = {
  linear: "cubic-bezier(0, 0, 1, 1)",
  standard: "cubic-bezier(0.4, 0, 0.2, 1)",
  decelerate: "cubic-bezier(0.16, 1, 0.3, 1)",
  accelerate: "cubic-bezier(0.4, 0, 1, 1)",
  spring: "cubic-bezier(0.34, 1.56, 0.64, 1)",
};
const RADIUS: Record<string, [string, string]> = {
  none: ["0px", "0px"],
  small: ["6px", "0px"],
  medium: ["10px", "0px"],
  large: ["16px", "6px"],
  pill: ["999px", "999px"],
};
const BORDER_WIDTH: Record<string, string> = { none: "0px", hairline: "1px", regular: "2px", heavy: "3px" };
const SPACING: Record<string, [string, string]> = { compact: ["6px", "8px"], regular: ["9px", "12px"], airy: ["13px", "18px"] };
const DENSITY_SPACING: Record<Density, string> = { compact: "compact", comfortable: "regular", spacious: "airy" };
const SCALE_RATIO: Record<string, number> = { compact: 1.125, default: 1.2, generous: 1.25 };
const TRACKING: Record<string, string> = { tight: "-0.02em", normal: "0em", wide: "0.04em" };
const SHIPPED_FONTS: Record<string, string> = { "space grotesk": "var(--font-ui)", "jetbrains mono": "var(--font-mono)" };
const GENERIC_STACKS: Record<string, string> = {
  "sans-serif": "system-ui, sans-serif",
  serif: "Georgia, serif",
  monospace: "var(--font-mono)",
  "system-ui": "system-ui, sans-serif",
};

// Proofs are records this module issued; nothing else counts as one.
const proofs = new WeakSet<object>();
export type AttributionProof = Readonly<{ identity: ProviderIdentity }>;

/** A proof that `renderedText` (what the attribution line really shows) names the service and its domain. */
export function issueAttributionProof(identity: ProviderIdentity | undefined, renderedText: string): AttributionProof | undefined {
  if (!identity) return undefined;
  const text = renderedText.toLowerCase();
  const domain = identity.domain.toLowerCase();
  const name = identity.name.toLowerCase();
  if (!text.includes(domain)) return undefined;
  if (name !== domain && !text.split(domain).join(" ").includes(name)) return undefined;
  const proof = Object.freeze({ identity: Object.freeze({ ...identity }) });
  proofs.add(proof);
  return proof;
}

/** The maker's own domain (the landing site's, a build setting): only services published from it may call themselves by the product's name. */
export const MAKER_DOMAIN = new URL(LANDING_URL).hostname.replace(/^www\./, "");

export type InkTreatment = "solid" | "accent" | "gradient";
export type HaloStyle = "none" | "glow" | "rings" | "glow_rings";
const HALOS: readonly HaloStyle[] = ["none", "glow", "rings", "glow_rings"];

export interface Brand {
  wordmark?: string;
  neutralised: boolean;
  monogram: string;
  markSource: "proxy" | "monogram";
  /** How the wordmark is inked; always solid once neutralised. */
  ink: InkTreatment;
  /** Drawn around the mark or monogram; none once neutralised. */
  halo: HaloStyle;
}

/** A declared ink treatment, resolved to what the theme can carry: a gradient needs a ramp, an accent an accent. */
export function resolveInk(declared: unknown, has: { ramp: boolean; accent: boolean }): InkTreatment {
  if (declared === "gradient" && has.ramp) return "gradient";
  if ((declared === "gradient" || declared === "accent") && has.accent) return "accent";
  return "solid";
}

/**
 * The brand lockup a service may show: only at the full level and with an attribution proof. A
 * wordmark equal to the product's name from another domain is shown as plain text, without a mark.
 */
export function resolveBrand(
  theme: unknown,
  options: { level?: ThemeLevel; attribution?: AttributionProof; serviceName: string; markSrc?: string; ramp?: boolean; accent?: boolean },
): { brand?: Brand; refused?: "no_theme" | "level" | "no_attribution" | "not_declared" } {
  if (!isObj(theme)) return { refused: "no_theme" };
  if (!isObj(theme.brand)) return { refused: "not_declared" };
  if ((options.level ?? "full") !== "full") return { refused: "level" };
  if (!options.attribution || !proofs.has(options.attribution)) return { refused: "no_attribution" };
  const declared = isObj(theme.brand.wordmark) ? theme.brand.wordmark : undefined;
  const wordmark = typeof declared?.text === "string" && /^[\p{L}\p{N}][\p{L}\p{N} .&'+-]{0,23}$/u.test(declared.text) ? declared.text : undefined;
  const domain = options.attribution.identity.domain;
  const makers = domain === MAKER_DOMAIN || domain.endsWith(`.${MAKER_DOMAIN}`);
  const neutralised = !!wordmark && wordmark.trim().toLowerCase() === "orvane" && !makers;
  const monogram = (wordmark ?? options.serviceName).trim().charAt(0).toUpperCase();
  const markDeclared = isObj(theme.brand.mark);
  const markSource = !neutralised && markDeclared && options.markSrc && /^https?:\/\//i.test(options.markSrc) ? "proxy" : "monogram";
  const ink = neutralised || !wordmark ? "solid" : resolveInk(declared?.ink, { ramp: !!options.ramp, accent: !!options.accent });
  const halo = !neutralised && HALOS.includes(theme.brand.halo as HaloStyle) ? (theme.brand.halo as HaloStyle) : "none";
  return { brand: { ...(wordmark ? { wordmark } : {}), neutralised, monogram, markSource, ink, halo } };
}

export interface ThemeOptions {
  scheme?: Scheme;
  level?: ThemeLevel;
  attribution?: AttributionProof;
  reducedMotion?: boolean;
  chromeBackground?: string;
  density?: Density;
  baseFontPx?: number;
  /** Where the brand's mark may be loaded from (http or https); without one the monogram stands in. */
  markSrc?: string;
}

export type ContrastOverride = "ink" | "ink_muted" | "accent_as_text" | "accent_ink" | "accent_secondary_as_text" | "ramp";
export type AmbientWord = "still" | "breathe" | "pulse" | "shimmer" | "flow";

export interface ThemeIdentity {
  ink: { title: InkTreatment; section: InkTreatment };
  brand?: Brand;
  ambient: { mark: "still" | "breathe"; halo: "still" | "pulse"; wordmark: "still" | "shimmer"; connector: "still" | "flow" };
}

export interface ResolvedTheme {
  vars: Record<string, string>;
  attrs: Record<string, string>;
  report: {
    valid: boolean;
    surfacePainted: boolean;
    surfaceRefusedBecause?: "no_theme" | "level_off" | "no_attribution" | "not_declared";
    contrastOverrides: ContrastOverride[];
    substitutedFonts: string[];
    motionSuppressed: boolean;
    measuredAgainst: string;
    identityRefusedBecause?: "no_theme" | "level" | "no_attribution" | "not_declared";
    markSource?: "proxy" | "monogram";
    ambientSuppressed: boolean;
    /** What the tolerant reading dropped. */
    ignored: Ignored[];
  };
  identity: ThemeIdentity;
}

const SIX_HEX = /^#[0-9a-f]{6}$/i;
const colourOf = (palette: Obj | undefined, key: string): Rgb | undefined => {
  const v = palette?.[key];
  return typeof v === "string" && SIX_HEX.test(v) ? parseColour(v) : undefined;
};

/** Mixes `colour` toward `toward` in 5 % steps (at most `steps`) while it keeps `minimum` against `bg`. */
function fadeWhileReadable(colour: Rgb, toward: Rgb, bg: Rgb, minimum: number, steps: number): Rgb {
  let best = colour;
  for (let step = 1; step <= steps; step++) {
    const next = mix(colour, toward, step * 0.05).map(Math.round) as Rgb;
    if (contrast(next, bg) < minimum) break;
    best = next;
  }
  return best;
}

export const RAMP_SAMPLES_PER_SEGMENT = 16;
const round = (c: Rgb) => c.map(Math.round) as Rgb;

/** Colours along a ramp: 16 samples per segment between neighbouring stops, both ends included. */
export function rampSamples(stops: readonly Rgb[]): Rgb[] {
  const out: Rgb[] = [];
  for (let i = 0; i + 1 < stops.length; i++) {
    for (let k = 0; k <= RAMP_SAMPLES_PER_SEGMENT; k++) out.push(round(mix(stops[i]!, stops[i + 1]!, k / RAMP_SAMPLES_PER_SEGMENT)));
  }
  return out;
}

/**
 * A ramp every sample of which keeps decoration contrast against every fill it may be drawn on:
 * the declared stops, else the stops mixed toward `ink` in 5 % steps; none when even that fails.
 */
export function usableRamp(stops: readonly Rgb[], fills: readonly Rgb[], ink: Rgb): { stops: Rgb[]; adjusted: boolean } | undefined {
  for (let step = 0; step <= 20; step++) {
    const tried = stops.map((s) => (step === 0 ? s : round(mix(s, ink, step * 0.05))));
    if (rampSamples(tried).every((c) => fills.every((f) => contrast(c, f) >= DECORATION_CONTRAST))) return { stops: tried, adjusted: step > 0 };
  }
  return undefined;
}

function readRamp(palette: Obj | undefined): Rgb[] | undefined {
  const ramp = palette?.ramp;
  if (!Array.isArray(ramp) || ramp.length < 2 || ramp.length > 3 || !ramp.every((c) => typeof c === "string" && SIX_HEX.test(c))) return undefined;
  return ramp.map((c) => parseColour(c)!);
}

const STILL: ThemeIdentity["ambient"] = { mark: "still", halo: "still", wordmark: "still", connector: "still" };
const AMBIENT_MOVES = { mark: "breathe", halo: "pulse", wordmark: "shimmer", connector: "flow" } as const;

function identityAttrs(identity: ThemeIdentity): Record<string, string> {
  return {
    "data-kivo-ink-title": identity.ink.title,
    "data-kivo-ink-section": identity.ink.section,
    "data-kivo-ambient-mark": identity.ambient.mark,
    "data-kivo-ambient-halo": identity.ambient.halo,
    "data-kivo-ambient-wordmark": identity.ambient.wordmark,
    "data-kivo-ambient-connector": identity.ambient.connector,
  };
}

function defaultResult(measured: Rgb, reason: "no_theme", valid = true, ignored: Ignored[] = []): ResolvedTheme {
  const identity: ThemeIdentity = { ink: { title: "solid", section: "solid" }, ambient: { ...STILL } };
  return {
    vars: {},
    attrs: { "data-kivo-themed": "orvane", ...identityAttrs(identity) },
    report: {
      valid,
      surfacePainted: false,
      surfaceRefusedBecause: reason,
      contrastOverrides: [],
      substitutedFonts: [],
      motionSuppressed: false,
      measuredAgainst: toHex(measured),
      identityRefusedBecause: reason,
      ambientSuppressed: false,
      ignored,
    },
    identity,
  };
}

export function resolveServiceTheme(declared: unknown, options: ThemeOptions = {}): ResolvedTheme {
  const scheme: Scheme = options.scheme ?? "dark";
  const level: ThemeLevel = options.level ?? "full";
  let measured = parseColour(options.chromeBackground) ?? parseColour(DEFAULT_SCHEMES[scheme].surface)!;
  if (declared === undefined || declared === null) return defaultResult(measured, "no_theme");
  const reading = readServiceTheme(declared);
  if (!reading.ok || !isObj(reading.data?.palette)) return defaultResult(measured, "no_theme", false, reading.ignored);
  const theme = reading.data!;
  const palettes = theme.palette as Obj;
  const other: Scheme = scheme === "dark" ? "light" : "dark";
  const palette = isObj(palettes[scheme]) ? (palettes[scheme] as Obj) : undefined;
  const otherPalette = isObj(palettes[other]) ? (palettes[other] as Obj) : undefined;
  const vars: Record<string, string> = {};
  const attrs: Record<string, string> = { "data-kivo-themed": "service" };
  const overrides: ContrastOverride[] = [];
  const substitutedFonts: string[] = [];

  // Surface: painted only when allowed, declared and attributed.
  const surface = colourOf(palette, "surface");
  let surfaceRefusedBecause: ResolvedTheme["report"]["surfaceRefusedBecause"];
  if (level === "off") surfaceRefusedBecause = "level_off";
  else if (!surface) surfaceRefusedBecause = "not_declared";
  else if (!options.attribution || !proofs.has(options.attribution)) surfaceRefusedBecause = "no_attribution";
  const painted = surfaceRefusedBecause === undefined && surface !== undefined;
  let raised: Rgb | undefined;
  if (painted) {
    measured = surface;
    raised = colourOf(palette, "surface_raised") ?? round(mix(surface, luminance(surface) > 0.4 ? BLACK : WHITE, 0.06));
    const raised2 = mix(raised, luminance(raised) > 0.4 ? BLACK : WHITE, 0.06);
    Object.assign(vars, {
      "--kivo-t-surface": toHex(surface),
      "--kivo-t-surface-raised": toHex(raised),
      "--bg": toHex(surface),
      "--surface-1": toHex(raised),
      "--surface": toHex(raised),
      "--surface-2": toHex(raised2),
    });
  }

  let inkColour: Rgb | undefined;
  let accent: Rgb | undefined;
  let secondary: Rgb | undefined;
  if (level !== "off") {
    const declaredInk = colourOf(palette, "ink");
    const baseInk = declaredInk ?? (painted ? parseColour(DEFAULT_SCHEMES[scheme].ink) : undefined);
    if (baseInk) {
      const ink = enforceContrast(baseInk, measured, TEXT_CONTRAST);
      inkColour = ink.colour;
      if (declaredInk && ink.changed) overrides.push("ink");
      const declaredMuted = colourOf(palette, "ink_muted");
      let muted: Rgb;
      if (declaredMuted) {
        const m = enforceContrast(declaredMuted, measured, TEXT_CONTRAST);
        if (m.changed) overrides.push("ink_muted");
        muted = m.colour;
      } else muted = fadeWhileReadable(ink.colour, measured, measured, TEXT_CONTRAST, 16);
      const faint = fadeWhileReadable(muted, measured, measured, DECORATION_CONTRAST, 20);
      Object.assign(vars, {
        "--kivo-t-ink": toHex(ink.colour),
        "--kivo-t-ink-muted": toHex(muted),
        "--kivo-t-ink-faint": toHex(faint),
        "--text": toHex(ink.colour),
        "--text-primary": toHex(ink.colour),
        "--text-dim": toHex(muted),
        "--text-secondary": toHex(muted),
        "--text-muted": toHex(faint),
      });
    }

    accent = colourOf(palette, "accent") ?? colourOf(otherPalette, "accent");
    if (accent) {
      const asText = enforceContrast(accent, measured, TEXT_CONTRAST);
      if (asText.changed) overrides.push("accent_as_text");
      const declaredAccentInk = colourOf(palette, "accent_ink");
      const accentInk = enforceContrast(declaredAccentInk ?? (luminance(accent) > 0.4 ? BLACK : WHITE), accent, TEXT_CONTRAST);
      if (declaredAccentInk && accentInk.changed) overrides.push("accent_ink");
      Object.assign(vars, {
        "--kivo-t-accent": toHex(accent),
        "--kivo-t-accent-text": toHex(asText.colour),
        "--kivo-t-accent-ink": toHex(accentInk.colour),
        "--kivo-t-accent-soft": `${toHex(accent)}1f`,
        "--accent": toHex(accent),
        "--accent-default": toHex(asText.colour),
        "--accent-text": toHex(asText.colour),
        "--accent-bg": `${toHex(accent)}1a`,
      });
    }
    secondary = colourOf(palette, "accent_secondary");
    if (secondary) {
      const asText = enforceContrast(secondary, measured, TEXT_CONTRAST);
      if (asText.changed) overrides.push("accent_secondary_as_text");
      vars["--kivo-t-accent-secondary"] = toHex(secondary);
      vars["--kivo-t-accent-secondary-text"] = toHex(asText.colour);
    }
    const declaredBorder = colourOf(palette, "border");
    if (declaredBorder || painted) {
      const inkForBorder = parseColour(vars["--kivo-t-ink"]) ?? parseColour(DEFAULT_SCHEMES[scheme].ink)!;
      let border = declaredBorder ?? mix(measured, inkForBorder, 0.14);
      if (contrast(border, measured) < 1.2) border = mix(measured, inkForBorder, 0.18);
      vars["--kivo-t-border"] = toHex(border);
      vars["--kivo-t-border-strong"] = toHex(mix(border, inkForBorder, 0.35));
      vars["--border"] = toHex(border);
      vars["--border-subtle"] = toHex(border);
      vars["--border-default"] = vars["--kivo-t-border-strong"];
    }
  }

  // Type, shape and motion belong to the full level only.
  const full = level === "full";
  const typography = full && isObj(theme.typography) ? theme.typography : undefined;
  if (typography) {
    for (const role of ["body", "display", "mono"] as const) {
      const face = typography[role];
      if (!isObj(face) || typeof face.family !== "string") continue;
      const shipped = SHIPPED_FONTS[face.family.trim().toLowerCase()];
      if (!shipped) substitutedFonts.push(face.family);
      vars[`--kivo-t-font-${role}`] = shipped ?? GENERIC_STACKS[String(face.generic)] ?? GENERIC_STACKS["sans-serif"]!;
    }
    const bodyWeight = typeof typography.body_weight === "number" ? typography.body_weight : undefined;
    if (bodyWeight !== undefined) {
      vars["--kivo-t-weight-body"] = String(bodyWeight);
      vars["--kivo-t-weight-body-small"] = String(Math.max(400, bodyWeight));
    }
    if (typeof typography.display_weight === "number") vars["--kivo-t-weight-display"] = String(typography.display_weight);
    const tracking = TRACKING[String(typography.display_tracking)];
    if (tracking) vars["--kivo-t-tracking-display"] = tracking;
    if (typography.label_case === "uppercase" || typography.label_case === "normal") vars["--kivo-t-label-case"] = typography.label_case === "uppercase" ? "uppercase" : "none";
    if (typography.figures === "tabular" || typography.figures === "proportional") vars["--kivo-t-figures"] = typography.figures === "tabular" ? "tabular-nums" : "proportional-nums";
    const ratio = SCALE_RATIO[String(typography.scale)];
    if (ratio) {
      const base = options.baseFontPx ?? 14;
      ["caption", "small", "body", "h2", "h1", "display"].forEach((name, i) => {
        const px = Math.min(34, Math.max(10, Math.round(base * ratio ** (i - 2) * 10) / 10));
        vars[`--font-${name}`] = `${px}px`;
      });
    }
  }

  const shape = full && isObj(theme.shape) ? theme.shape : undefined;
  const spacing = options.density ? DENSITY_SPACING[options.density] : shape ? String(shape.spacing) : undefined;
  const gapPad = spacing ? SPACING[spacing] : undefined;
  if (gapPad) [vars["--kivo-t-gap"], vars["--kivo-t-pad"]] = gapPad;
  if (shape) {
    const radius = RADIUS[String(shape.radius)];
    if (radius) [vars["--kivo-t-radius"], vars["--kivo-t-radius-sm"]] = radius;
    const width = BORDER_WIDTH[String(shape.border)];
    if (width) vars["--kivo-t-border-width"] = width;
    if (shape.elevation === "soft") vars["--kivo-t-shadow"] = "0 2px 10px rgba(0, 0, 0, 0.18)";
    if (shape.elevation === "glass") {
      vars["--kivo-t-shadow"] = "0 4px 18px rgba(0, 0, 0, 0.22)";
      vars["--kivo-t-backdrop"] = "blur(12px) saturate(140%)";
    }
    if (typeof shape.elevation === "string") attrs["data-kivo-elevation"] = shape.elevation;
  }

  const motion = full && isObj(theme.motion) ? theme.motion : undefined;
  const motionSuppressed = !!motion && !!options.reducedMotion;
  if (motion && !options.reducedMotion) {
    const cap = DURATION_CAP[String(motion.duration)] ?? DURATION_CAP.medium!;
    vars["--kivo-t-duration"] = `${Math.min(cap, 500)}ms`;
    vars["--kivo-t-duration-fast"] = `${Math.min(cap, 150)}ms`;
    vars["--kivo-t-easing"] = EASING[String(motion.easing)] ?? EASING.standard!;
    vars["--kivo-t-stagger"] = `${STAGGER[String(motion.stagger)] ?? 0}ms`;
    vars["--kivo-t-stagger-max"] = "8";
    const moves = motion.entrance === "rise" || motion.entrance === "slide" || motion.hover === "lift";
    vars["--kivo-t-translate"] = moves ? "8px" : "0px";
    vars["--kivo-t-entrance-scale"] = motion.entrance === "scale" ? "0.96" : "1";
    vars["--kivo-t-press-scale"] = motion.press === "scale" ? "0.96" : "1";
    vars["--kivo-t-hover-scale"] = motion.hover === "lift" ? "1.03" : "1";
    for (const [attr, key] of [["entrance", "entrance"], ["hover", "hover"], ["press", "press"], ["state-change", "state_change"]] as const) {
      attrs[`data-kivo-${attr}`] = typeof motion[key] === "string" ? (motion[key] as string) : "none";
    }
  } else if (options.reducedMotion) {
    Object.assign(vars, {
      "--kivo-t-duration": "0ms",
      "--kivo-t-duration-fast": "0ms",
      "--kivo-t-stagger": "0ms",
      "--kivo-t-translate": "0px",
      "--kivo-t-entrance-scale": "1",
      "--kivo-t-press-scale": "1",
      "--kivo-t-hover-scale": "1",
    });
    for (const attr of ["entrance", "hover", "press", "state-change"]) attrs[`data-kivo-${attr}`] = "none";
    attrs["data-kivo-reduced-motion"] = "true";
  }

  // Identity: ink treatments, the brand lockup with its halo, and ambient animation.
  const identity: ThemeIdentity = { ink: { title: "solid", section: "solid" }, ambient: { ...STILL } };
  const declaredInks = isObj(theme.ink) ? theme.ink : {};
  const declaredAmbient = isObj(theme.ambient) ? theme.ambient : {};
  const ambientDeclared = (Object.keys(AMBIENT_MOVES) as (keyof typeof AMBIENT_MOVES)[]).some((k) => declaredAmbient[k] === AMBIENT_MOVES[k]);
  const attributed = !!options.attribution && proofs.has(options.attribution);
  let identityRefusedBecause: ResolvedTheme["report"]["identityRefusedBecause"];
  let markSource: Brand["markSource"] | undefined;
  let ambientSuppressed = false;
  if (level === "off") identityRefusedBecause = "level";
  else if (!attributed) {
    // Unattributed data may colour its titles with its accent, nothing more.
    const treat = (v: unknown): InkTreatment => ((v === "accent" || v === "gradient") && accent ? "accent" : "solid");
    identity.ink = { title: treat(declaredInks.title), section: treat(declaredInks.section) };
    identityRefusedBecause = "no_attribution";
  } else {
    const stops = readRamp(palette) ?? readRamp(otherPalette);
    const fills = painted ? [measured, raised!] : [measured];
    const usable = stops ? usableRamp(stops, fills, inkColour ?? pole(measured)) : undefined;
    if (usable) {
      if (usable.adjusted) overrides.push("ramp");
      vars["--kivo-t-ramp"] = `linear-gradient(90deg, ${usable.stops.map(toHex).join(", ")})`;
    }
    const has = { ramp: !!usable, accent: !!accent };
    identity.ink = { title: resolveInk(declaredInks.title, has), section: resolveInk(declaredInks.section, has) };
    const { brand } = resolveBrand(theme, { level, attribution: options.attribution, serviceName: options.attribution!.identity.name, markSrc: options.markSrc, ...has });
    if (brand) {
      identity.brand = brand;
      markSource = brand.markSource;
      if (brand.halo !== "none" && accent) {
        vars["--kivo-t-halo-core"] = `${toHex(accent)}3d`;
        vars["--kivo-t-halo-edge"] = `${toHex(secondary ?? accent)}1f`;
        vars["--kivo-t-halo-ring"] = `${toHex(accent)}2e`;
      }
    }
    if (full && options.reducedMotion) ambientSuppressed = ambientDeclared;
    else if (full) {
      const visible = brand && !brand.neutralised;
      identity.ambient = {
        mark: declaredAmbient.mark === "breathe" && visible ? "breathe" : "still",
        halo: declaredAmbient.halo === "pulse" && visible && brand.halo !== "none" ? "pulse" : "still",
        wordmark: declaredAmbient.wordmark === "shimmer" && brand?.ink === "gradient" ? "shimmer" : "still",
        connector: declaredAmbient.connector === "flow" ? "flow" : "still",
      };
    }
    if (!full && (isObj(theme.brand) || ambientDeclared)) identityRefusedBecause = "level";
    else if (!brand && !ambientDeclared) identityRefusedBecause = "not_declared";
  }
  Object.assign(attrs, identityAttrs(identity));

  return {
    vars,
    attrs,
    report: {
      valid: true,
      surfacePainted: painted,
      surfaceRefusedBecause,
      contrastOverrides: overrides,
      substitutedFonts,
      motionSuppressed,
      measuredAgainst: toHex(measured),
      identityRefusedBecause,
      markSource,
      ambientSuppressed,
      ignored: reading.ignored,
    },
    identity,
  };
}

// Reading a service's declared theme tolerantly: every object is strict (a `$comment` is allowed),
// but a key this build does not know, or a word outside a field's list, is dropped and recorded
// instead of failing the whole theme. Any other problem means the theme does not read.
import type { Ignored, Reading } from "./navigation";
import { isObj, type Obj } from "../lib/read";

interface Ctx {
  issues: string[];
  ignored: Ignored[];
}

/** Reads one field; `undefined` leaves it out. `parent` and `key` locate it for the records. */
type Field = (value: unknown, ctx: Ctx, parent: string, key: string) => unknown;

const WORD = /^[a-z0-9_-]{1,24}$/i;
const SIX_HEX = /^#[0-9a-f]{6}$/i;
const at = (parent: string, key: string) => (parent ? `${parent}.${key}` : key);

function object(fields: Record<string, Field>, required: string[] = []): Field {
  return (raw, ctx, parent, key) => {
    const path = at(parent, key);
    if (!isObj(raw)) {
      ctx.issues.push(`${path || "theme"}: expected an object`);
      return undefined;
    }
    const out: Obj = {};
    for (const [name, value] of Object.entries(raw)) {
      if (name === "$comment") continue;
      const field = fields[name];
      if (!field) {
        ctx.ignored.push({ path, key: name });
        continue;
      }
      const read = field(value, ctx, path, name);
      if (read !== undefined) out[name] = read;
    }
    // A required field that was there but failed its own check has been reported already.
    for (const name of required) if (!(name in out) && !(name in raw)) ctx.issues.push(`${at(path, name)} is required`);
    return out;
  };
}

function oneOf(...words: string[]): Field {
  return (value, ctx, parent, key) => {
    if (typeof value === "string" && words.includes(value)) return value;
    ctx.ignored.push({ path: parent, key, ...(typeof value === "string" && WORD.test(value) ? { word: value } : {}) });
    return undefined;
  };
}

function checked(test: (value: unknown) => boolean, message: string): Field {
  return (value, ctx, parent, key) => {
    if (test(value)) return value;
    ctx.issues.push(`${at(parent, key)}: ${message}`);
    return undefined;
  };
}

const colour = checked((v) => typeof v === "string" && SIX_HEX.test(v), "expected a six-digit hex colour like #FF7A3D");
const ramp = checked((v) => Array.isArray(v) && v.length >= 2 && v.length <= 3 && v.every((c) => typeof c === "string" && SIX_HEX.test(c)), "a ramp is 2 or 3 six-digit hex colours like #FF7A3D");
const weight = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 100 && v <= 900 && v % 100 === 0;
const weights = checked((v) => Array.isArray(v) && v.length === 2 && weight(v[0]) && weight(v[1]) && v[0] <= v[1], "weights must be [min, max] of 100 to 900 in steps of 100");
const family = checked((v) => typeof v === "string" && v.length >= 1 && v.length <= 64 && /^[\p{L}\p{N}][\p{L}\p{N} _-]*$/u.test(v), "family must be a plain name, not a URL or CSS");

const schemePalette = object({
  surface: colour,
  surface_raised: colour,
  ink: colour,
  ink_muted: colour,
  accent: colour,
  accent_ink: colour,
  accent_secondary: colour,
  border: colour,
  ramp,
});

const face = object(
  { provider: oneOf("google", "system"), family, weights, generic: oneOf("sans-serif", "serif", "monospace", "system-ui") },
  ["family"],
);

const treatment = oneOf("solid", "accent", "gradient");

const THEME = object(
  {
    palette: object({ light: schemePalette, dark: schemePalette }),
    typography: object({
      body: face,
      display: face,
      mono: face,
      scale: oneOf("compact", "default", "generous"),
      body_weight: checked(weight, "body_weight must be 100 to 900 in steps of 100"),
      display_weight: checked(weight, "display_weight must be 100 to 900 in steps of 100"),
      display_tracking: oneOf("tight", "normal", "wide"),
      label_case: oneOf("normal", "uppercase"),
      figures: oneOf("proportional", "tabular"),
    }),
    shape: object({
      radius: oneOf("none", "small", "medium", "large", "pill"),
      border: oneOf("none", "hairline", "regular", "heavy"),
      spacing: oneOf("compact", "regular", "airy"),
      elevation: oneOf("flat", "soft", "glass"),
    }),
    motion: object({
      easing: oneOf("linear", "standard", "decelerate", "accelerate", "spring"),
      duration: oneOf("short", "medium", "long"),
      entrance: oneOf("none", "fade", "rise", "scale", "slide"),
      stagger: oneOf("none", "subtle", "cascade"),
      hover: oneOf("none", "tint", "lift", "glow"),
      press: oneOf("none", "dim", "scale"),
      state_change: oneOf("none", "crossfade", "morph"),
    }),
    ink: object({ title: treatment, section: treatment }),
    brand: object({
      wordmark: object(
        {
          text: checked((v) => typeof v === "string" && /^[\p{L}\p{N}][\p{L}\p{N} .&'+-]{0,23}$/u.test(v), "wordmark must be a plain word, not markup or a URL"),
          ink: treatment,
        },
        ["text"],
      ),
      mark: object(
        {
          path: checked(
            (v) => typeof v === "string" && v.length >= 6 && v.length <= 512 && v.startsWith("/") && !v.includes("..") && /\.(svg|png|webp)$/i.test(v),
            "mark.path must be an absolute path on the service ending in .svg, .png or .webp",
          ),
          shape: oneOf("square", "round", "free"),
        },
        ["path"],
      ),
      halo: oneOf("none", "glow", "rings", "glow_rings"),
    }),
    ambient: object({
      mark: oneOf("still", "breathe"),
      halo: oneOf("still", "pulse"),
      wordmark: oneOf("still", "shimmer"),
      connector: oneOf("still", "flow"),
    }),
  },
  ["palette"],
);

const within = (w: unknown, range: unknown) => typeof w !== "number" || !Array.isArray(range) || (w >= range[0] && w <= range[1]);

/** The theme as this build can use it, with what it dropped; `ok` false when it does not read. */
export function readServiceTheme(value: unknown): Reading<Obj> {
  const ctx: Ctx = { issues: [], ignored: [] };
  const theme = THEME(value, ctx, "", "") as Obj | undefined;
  if (theme) {
    const palette = isObj(theme.palette) ? theme.palette : undefined;
    if (palette && !palette.light && !palette.dark) ctx.issues.push("palette must declare at least one of light, dark");
    const typography = isObj(theme.typography) ? theme.typography : {};
    const bodyRange = isObj(typography.body) ? typography.body.weights : undefined;
    const displayRange = (isObj(typography.display) ? typography.display.weights : undefined) ?? bodyRange;
    if (!within(typography.body_weight, bodyRange)) ctx.issues.push("body_weight must lie within body.weights");
    if (!within(typography.display_weight, displayRange)) ctx.issues.push("display_weight must lie within display.weights");
    const inks = isObj(theme.ink) ? theme.ink : {};
    const wordmark = isObj(theme.brand) && isObj(theme.brand.wordmark) ? theme.brand.wordmark : {};
    const gradient = inks.title === "gradient" || inks.section === "gradient" || wordmark.ink === "gradient";
    const hasRamp = palette && [palette.light, palette.dark].some((p) => isObj(p) && p.ramp !== undefined);
    if (gradient && !hasRamp) ctx.issues.push("a gradient ink treatment needs palette.<scheme>.ramp in at least one scheme");
  }
  const ok = ctx.issues.length === 0 && theme !== undefined;
  return { ok, ...(ok ? { data: theme } : {}), issues: ctx.issues, ignored: ctx.ignored };
}

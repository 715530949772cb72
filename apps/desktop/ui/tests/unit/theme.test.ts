import { describe, expect, it } from "vitest";
import { providerIdentity } from "../../src/lib/provider-identity";
import { issueAttributionProof, resolveBrand, resolveServiceTheme } from "../../src/kivo/theme";
import { readServiceTheme } from "../../src/kivo/theme-read";

const attribution = issueAttributionProof({ name: "Dailo", domain: "dailo.example" }, "Data from Dailo · dailo.example");

// WCAG 2 contrast, written out here from the definition and not taken from the module under test.
function wcag(fg: string, bg: string): number {
  const lum = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  };
  const a = lum(fg);
  const b = lum(bg);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

describe("the independent contrast computation", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#777777", "#ffffff", 4.48],
    ["#0000ff", "#ffffff", 8.59],
  ])("%s on %s is %d", (fg, bg, ratio) => expect(wcag(fg, bg)).toBeCloseTo(ratio, 1));
});

const themed = (dark: Record<string, string>, extra: Record<string, unknown> = {}) =>
  resolveServiceTheme({ palette: { dark }, ...extra }, { scheme: "dark", attribution });

describe("attribution", () => {
  it.each([
    ["dailo.example", { name: "dailo.example", domain: "dailo.example" }],
    [{ name: " Dailo ", domain: "HTTPS://Dailo.Example./news" }, { name: "Dailo", domain: "dailo.example" }],
    ["user@dailo.example", undefined],
    ["dailo.example:8080", undefined],
    ["localhost", undefined],
    [{ name: "  ", domain: "dailo.example" }, undefined],
    [{ name: "<b>x</b>" }, undefined],
  ])("identity of %j", (provider, identity) => expect(providerIdentity(provider)).toEqual(identity));

  it("a proof needs the name and the domain in the rendered line; a look-alike record is not one", () => {
    const id = { name: "Dailo", domain: "dailo.example" };
    expect(issueAttributionProof(id, "Data from Dailo · dailo.example")).toBeDefined();
    expect(issueAttributionProof(id, "Data from dailo.example")).toBeUndefined();
    expect(issueAttributionProof(id, "Data from Dailo")).toBeUndefined();
    const fake = Object.freeze({ identity: id });
    const theme = { palette: { dark: { surface: "#ffffff", accent: "#ff0000" } } };
    expect(resolveServiceTheme(theme, { attribution: fake }).report.surfaceRefusedBecause).toBe("no_attribution");
    expect(resolveServiceTheme(theme, { attribution }).report.surfacePainted).toBe(true);
  });
});

describe("contrast pushes of a service theme", () => {
  // Surface, declared colour, variable holding its text form, override name.
  it.each([
    ["#0a0a14", "ink", "#9a9aa0", "--kivo-t-ink", "ink"],
    ["#0a0a14", "ink", "#333344", "--kivo-t-ink", "ink"],
    ["#0a0a14", "ink", "#000000", "--kivo-t-ink", "ink"],
    ["#f5f5f7", "ink", "#aaaaaa", "--kivo-t-ink", "ink"],
    ["#f5f5f7", "ink", "#202020", "--kivo-t-ink", "ink"],
    ["#1e3a8a", "ink", "#3b82f6", "--kivo-t-ink", "ink"],
    ["#0a0a14", "ink_muted", "#444455", "--kivo-t-ink-muted", "ink_muted"],
    ["#0a0a14", "accent", "#5b21b6", "--kivo-t-accent-text", "accent_as_text"],
    ["#ffffff", "accent", "#ffd400", "--kivo-t-accent-text", "accent_as_text"],
    ["#ffffff", "accent", "#0b5fff", "--kivo-t-accent-text", "accent_as_text"],
    ["#111111", "accent_secondary", "#222222", "--kivo-t-accent-secondary-text", "accent_secondary_as_text"],
  ])("on %s, %s %s reaches 4.5 with the fewest 5 %% steps", (surface, key, colour, variable, override) => {
    const palette: Record<string, string> = { surface, accent: "#FF7A3D", [key]: colour };
    const { vars, report } = themed(palette);
    const shown = vars[variable]!;
    const before = wcag(colour, surface);
    expect(wcag(shown, surface)).toBeGreaterThanOrEqual(4.5);
    expect(report.measuredAgainst).toBe(surface);
    if (before >= 4.5) {
      expect(shown).toBe(colour);
      expect(report.contrastOverrides).not.toContain(override);
    } else {
      expect(shown).not.toBe(colour);
      expect(report.contrastOverrides).toContain(override);
    }
  });

  it.each([
    // surface, declared raised surface → raised, raised again
    ["#0a0a14", undefined, "#191922", "#27272f"],
    ["#f5f5f7", undefined, "#e6e6e8", "#d8d8da"],
    ["#0a0a14", "#202030", "#202030", "#2d2d3c"],
  ])("on %s, with %s declared as raised, the app's surfaces step 6 per cent at a time", (surface, surfaceRaised, raised, raisedAgain) => {
    const { vars } = themed({ surface, accent: "#FF7A3D", ...(surfaceRaised ? { surface_raised: surfaceRaised } : {}) });
    expect([vars["--bg"], vars["--kivo-t-surface-raised"], vars["--surface-1"], vars["--surface-2"]]).toEqual([surface, raised, raised, raisedAgain]);
  });

  it("pushes an accent's ink against the accent itself", () => {
    const { vars, report } = themed({ surface: "#0a0a14", accent: "#ff7a3d", accent_ink: "#ff9966" });
    expect(wcag(vars["--kivo-t-accent-ink"]!, "#ff7a3d")).toBeGreaterThanOrEqual(4.5);
    expect(report.contrastOverrides).toContain("accent_ink");
  });

  it("a mid-grey ink that already reads on #0a0a14 stays; a dark grey one moves in steps to just past 4.5", () => {
    expect(themed({ surface: "#0a0a14", accent: "#FF7A3D", ink: "#8a8a8a" }).vars["--kivo-t-ink"]).toBe("#8a8a8a");
    const dark = themed({ surface: "#0a0a14", accent: "#FF7A3D", ink: "#404040" }).vars["--kivo-t-ink"]!;
    expect(wcag(dark, "#0a0a14")).toBeGreaterThanOrEqual(4.5);
    // One step less would not have been enough: the push stops at the first step that reads.
    const step = (t: number) => `#${Math.round(0x40 + (255 - 0x40) * t).toString(16).padStart(2, "0").repeat(3)}`;
    const steps = [...Array(21).keys()].map((k) => step(k * 0.05));
    const k = steps.indexOf(dark);
    expect(k).toBeGreaterThan(0);
    expect(wcag(steps[k - 1]!, "#0a0a14")).toBeLessThan(4.5);
  });

  it("muted and faint inks keep 4.5 and 3 against the measured background", () => {
    const { vars } = themed({ surface: "#fafafa", accent: "#C45B24", ink: "#111111" });
    expect(wcag(vars["--kivo-t-ink-muted"]!, "#fafafa")).toBeGreaterThanOrEqual(4.5);
    expect(wcag(vars["--kivo-t-ink-faint"]!, "#fafafa")).toBeGreaterThanOrEqual(3);
  });

  it("without attribution the surface is not painted and colours are measured on the app's background", () => {
    const r = resolveServiceTheme({ palette: { dark: { surface: "#ffffff", accent: "#ffd400", ink: "#eeeeee" } } }, { scheme: "dark", chromeBackground: "#0f1115" });
    expect(r.report.surfacePainted).toBe(false);
    expect(r.report.surfaceRefusedBecause).toBe("no_attribution");
    expect(r.vars["--kivo-t-surface"]).toBeUndefined();
    expect(r.report.measuredAgainst).toBe("#0f1115");
    expect(wcag(r.vars["--kivo-t-ink"]!, "#0f1115")).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    [undefined, "no_theme", true],
    [{ palette: {} }, "no_theme", false],
    [{ palette: { dark: { accent: "#ff0000" } } }, "not_declared", true],
  ])("theme %j: surface refused as %s", (theme, reason, valid) => {
    const r = resolveServiceTheme(theme, { scheme: "dark", attribution });
    expect(r.report.surfaceRefusedBecause).toBe(reason);
    expect(r.report.valid).toBe(valid);
  });

  it("level off paints nothing; palette only applies colours but no type, shape or motion", () => {
    const theme = { palette: { dark: { surface: "#101020", accent: "#ff0000", ink: "#ffffff" } }, typography: { body: { provider: "google", family: "Lobster", weights: [400, 700], generic: "serif" } }, shape: { radius: "pill" }, motion: { duration: "long", entrance: "rise" } };
    const off = resolveServiceTheme(theme, { scheme: "dark", attribution, level: "off" });
    expect(off.report.surfaceRefusedBecause).toBe("level_off");
    expect(off.vars["--kivo-t-ink"]).toBeUndefined();
    const palette = resolveServiceTheme(theme, { scheme: "dark", attribution, level: "palette_only" });
    expect(palette.vars["--kivo-t-surface"]).toBe("#101020");
    expect(Object.keys(palette.vars).filter((k) => /font|radius|duration/.test(k))).toEqual([]);
    const full = resolveServiceTheme(theme, { scheme: "dark", attribution });
    expect(full.vars["--kivo-t-font-body"]).toBe("Georgia, serif");
    expect(full.report.substitutedFonts).toEqual(["Lobster"]);
    expect(full.vars["--kivo-t-radius"]).toBe("999px");
    expect(full.vars["--kivo-t-duration"]).toBe("500ms");
    expect(full.vars["--kivo-t-translate"]).toBe("8px");
  });

  it("reduced motion zeroes every duration, stagger and translation whatever the theme declares", () => {
    const theme = { palette: { dark: { surface: "#101020", accent: "#ff0000" } }, motion: { duration: "long", stagger: "cascade", entrance: "scale", hover: "lift", press: "scale" } };
    const r = resolveServiceTheme(theme, { scheme: "dark", attribution, reducedMotion: true });
    expect([r.vars["--kivo-t-duration"], r.vars["--kivo-t-duration-fast"], r.vars["--kivo-t-stagger"], r.vars["--kivo-t-translate"]]).toEqual(["0ms", "0ms", "0ms", "0px"]);
    expect([r.vars["--kivo-t-entrance-scale"], r.vars["--kivo-t-press-scale"], r.vars["--kivo-t-hover-scale"]]).toEqual(["1", "1", "1"]);
    expect(r.attrs["data-kivo-reduced-motion"]).toBe("true");
    expect(r.attrs["data-kivo-entrance"]).toBe("none");
    expect(r.report.motionSuppressed).toBe(true);
  });

  it("the shipped fonts are used by name, case-insensitively", () => {
    const r = resolveServiceTheme({ palette: { dark: { surface: "#101020", accent: "#ff0000" } }, typography: { body: { family: "space GROTESK" }, mono: { family: "JetBrains Mono" } } }, { attribution });
    expect(r.vars["--kivo-t-font-body"]).toBe("var(--font-ui)");
    expect(r.vars["--kivo-t-font-mono"]).toBe("var(--font-mono)");
    expect(r.report.substitutedFonts).toEqual([]);
  });
});

describe("brand lockup", () => {
  const proofFor = (domain: string) => issueAttributionProof({ name: "Svc", domain }, `Data from Svc · ${domain}`);
  const theme = (text: string, mark = true) => ({ palette: { dark: { surface: "#000000", accent: "#ff0000" } }, brand: { wordmark: { text }, ...(mark ? { mark: { path: "/m.svg", shape: "round" } } : {}) } });

  it.each([
    ["ORVANE", "fake.example", true],
    ["Orvane", "orvane.app", false],
    ["orvane", "news.orvane.app", false],
    ["orvane", "notorvane.app", true],
    ["Dailo", "fake.example", false],
  ])("wordmark %s from %s is neutralised: %s", (text, domain, neutralised) => {
    const { brand } = resolveBrand(theme(text), { attribution: proofFor(domain), serviceName: "Svc", markSrc: "https://gw.example/mark" });
    expect(brand?.neutralised).toBe(neutralised);
    expect(brand?.markSource).toBe(neutralised ? "monogram" : "proxy");
  });

  it("refuses a brand below the full level or without attribution, and draws the monogram without a mark source", () => {
    expect(resolveBrand(theme("Dailo"), { level: "palette_only", attribution: proofFor("d.example"), serviceName: "Svc" }).refused).toBe("level");
    expect(resolveBrand(theme("Dailo"), { serviceName: "Svc" }).refused).toBe("no_attribution");
    expect(resolveBrand({ palette: {} }, { attribution: proofFor("d.example"), serviceName: "Svc" }).refused).toBe("not_declared");
    expect(resolveBrand(theme("dailo"), { attribution: proofFor("d.example"), serviceName: "Svc" }).brand).toEqual({ wordmark: "dailo", neutralised: false, monogram: "D", markSource: "monogram", ink: "solid", halo: "none" });
    expect(resolveBrand(theme("<b>x</b>", false), { attribution: proofFor("d.example"), serviceName: "svc" }).brand).toEqual({ neutralised: false, monogram: "S", markSource: "monogram", ink: "solid", halo: "none" });
  });
});

describe("ramps and ink treatments", () => {
  // Samples a ramp independently: sRGB interpolation, 16 per segment, both ends.
  const samples = (gradient: string) => {
    const stops = gradient.match(/#[0-9a-f]{6}/g)!;
    const out: string[] = [];
    for (let i = 0; i + 1 < stops.length; i++) {
      const [a, b] = [stops[i]!, stops[i + 1]!].map((h) => [1, 3, 5].map((k) => parseInt(h.slice(k, k + 2), 16)));
      for (let k = 0; k <= 16; k++) out.push(`#${a!.map((c, j) => Math.round(c + (b![j]! - c) * (k / 16)).toString(16).padStart(2, "0")).join("")}`);
    }
    return out;
  };

  // Surface, declared ramp, whether it had to be pushed.
  it.each([
    ["#0a0a14", ["#ff7a3d", "#ffd400"], false],
    ["#0a0a14", ["#3a0ca3", "#7209b7"], true],
    ["#ffffff", ["#ffd400", "#ffe066"], true],
    ["#0a0a14", ["#ff7a3d", "#1a1a40", "#ffd400"], true],
    // Both ends read on mid-grey; the middle of the segment does not.
    ["#777777", ["#000000", "#ffffff"], true],
  ])("on %s the ramp %j keeps 3 against both fills at every sample (pushed: %s)", (surface, ramp, pushed) => {
    const r = resolveServiceTheme({ palette: { dark: { surface, accent: "#FF7A3D", ramp } }, ink: { title: "gradient" } }, { scheme: "dark", attribution });
    const gradient = r.vars["--kivo-t-ramp"]!;
    expect(gradient).toMatch(/^linear-gradient\(90deg, /);
    const raised = r.vars["--kivo-t-surface-raised"]!;
    for (const c of samples(gradient)) {
      expect(wcag(c, surface)).toBeGreaterThanOrEqual(3);
      expect(wcag(c, raised)).toBeGreaterThanOrEqual(3);
    }
    expect(r.report.contrastOverrides.includes("ramp")).toBe(pushed);
    if (!pushed) expect(gradient).toBe(`linear-gradient(90deg, ${ramp.join(", ")})`);
    expect(r.identity.ink.title).toBe("gradient");
    expect(r.attrs["data-kivo-ink-title"]).toBe("gradient");
  });

  it.each([
    // declared title ink, ramp declared, accent declared, attributed, level → resolved title ink
    ["gradient", true, true, true, "full", "gradient"],
    // Without any ramp a gradient does not read: the whole theme is dropped.
    ["gradient", false, true, true, "full", "solid"],
    ["gradient", false, false, true, "full", "solid"],
    ["accent", true, true, true, "palette_only", "accent"],
    ["gradient", true, true, false, "full", "accent"],
    ["solid", true, true, false, "full", "solid"],
    ["gradient", true, true, true, "off", "solid"],
  ] as const)("title ink %s (ramp %s, accent %s, attributed %s, level %s) resolves to %s", (title, ramp, accent, attributed, level, expected) => {
    const dark: Record<string, unknown> = { surface: "#0a0a14", ...(ramp ? { ramp: ["#ff7a3d", "#ffd400"] } : {}), ...(accent ? { accent: "#ff7a3d" } : {}) };
    const r = resolveServiceTheme({ palette: { dark }, ink: { title, section: "solid" } }, { scheme: "dark", level, attribution: attributed ? attribution : undefined });
    expect(r.identity.ink).toEqual({ title: expected, section: "solid" });
  });

  it("takes the other scheme's ramp when the current one declares none", () => {
    const r = resolveServiceTheme({ palette: { dark: { surface: "#0a0a14", accent: "#ff7a3d" }, light: { surface: "#ffffff", accent: "#c45b24", ramp: ["#ff7a3d", "#ffd400"] } }, ink: { section: "gradient" } }, { scheme: "dark", attribution });
    expect(r.identity.ink.section).toBe("gradient");
    expect(r.vars["--kivo-t-ramp"]).toBe("linear-gradient(90deg, #ff7a3d, #ffd400)");
  });
});

describe("identity: brand, halo and ambient", () => {
  const base = { palette: { dark: { surface: "#0a0a14", accent: "#ff7a3d", accent_secondary: "#22d3ee", ramp: ["#ff7a3d", "#ffd400"] } } };
  const brandOf = (text: string, halo = "glow_rings", ink = "gradient") => ({ wordmark: { text, ink }, mark: { path: "/m.svg", shape: "round" }, halo });
  const allMoving = { mark: "breathe", halo: "pulse", wordmark: "shimmer", connector: "flow" };

  it("a visible halo takes the accent's alphas, the edge from the secondary accent", () => {
    const r = resolveServiceTheme({ ...base, brand: brandOf("Dailo") }, { scheme: "dark", attribution, markSrc: "https://gw.example/mark" });
    expect([r.vars["--kivo-t-halo-core"], r.vars["--kivo-t-halo-edge"], r.vars["--kivo-t-halo-ring"]]).toEqual(["#ff7a3d3d", "#22d3ee1f", "#ff7a3d2e"]);
    expect(r.identity.brand).toMatchObject({ wordmark: "Dailo", ink: "gradient", halo: "glow_rings", markSource: "proxy" });
    expect(r.report.markSource).toBe("proxy");
  });

  // brand, ambient, options → ambient, identity refusal, suppressed
  it.each([
    ["full motion with a gradient wordmark and a halo", brandOf("Dailo"), allMoving, {}, allMoving, undefined, false],
    ["no halo, solid wordmark", brandOf("Dailo", "none", "solid"), allMoving, {}, { mark: "breathe", halo: "still", wordmark: "still", connector: "flow" }, undefined, false],
    ["neutralised wordmark", brandOf("ORVANE"), allMoving, {}, { mark: "still", halo: "still", wordmark: "still", connector: "flow" }, undefined, false],
    ["no brand", undefined, allMoving, {}, { mark: "still", halo: "still", wordmark: "still", connector: "flow" }, undefined, false],
    ["reduced motion", brandOf("Dailo"), allMoving, { reducedMotion: true }, { mark: "still", halo: "still", wordmark: "still", connector: "still" }, undefined, true],
    ["palette only", brandOf("Dailo"), allMoving, { level: "palette_only" }, { mark: "still", halo: "still", wordmark: "still", connector: "still" }, "level", false],
    ["level off", brandOf("Dailo"), allMoving, { level: "off" }, { mark: "still", halo: "still", wordmark: "still", connector: "still" }, "level", false],
    ["no attribution", brandOf("Dailo"), allMoving, { attribution: undefined }, { mark: "still", halo: "still", wordmark: "still", connector: "still" }, "no_attribution", false],
    ["nothing declared", undefined, undefined, {}, { mark: "still", halo: "still", wordmark: "still", connector: "still" }, "not_declared", false],
  ] as const)("%s", (_, brand, ambient, options, expected, refused, suppressed) => {
    const theme = { ...base, ...(brand ? { brand } : {}), ...(ambient ? { ambient } : {}) };
    const r = resolveServiceTheme(theme, { scheme: "dark", attribution, ...options });
    expect(r.identity.ambient).toEqual(expected);
    expect(r.attrs["data-kivo-ambient-mark"]).toBe(expected.mark);
    expect(r.attrs["data-kivo-ambient-connector"]).toBe(expected.connector);
    expect(r.report.identityRefusedBecause).toBe(refused);
    expect(r.report.ambientSuppressed).toBe(suppressed);
  });
});

describe("reading a declared theme", () => {
  const dark = { surface: "#101020", accent: "#ff7a3d" };
  // theme → issues (empty when it reads), ignored entries
  it.each([
    ["unknown keys and comments", { $comment: "x", palette: { dark: { ...dark, $comment: "y", glow: "#ffffff" } }, sparkle: true }, [], [{ path: "palette.dark", key: "glow" }, { path: "", key: "sparkle" }]],
    ["words outside a list", { palette: { dark }, shape: { radius: "blob", border: 3 }, typography: { body: { family: "Inter", generic: "cursive" } } }, [], [
      { path: "shape", key: "radius", word: "blob" },
      { path: "shape", key: "border" },
      { path: "typography.body", key: "generic", word: "cursive" },
    ]],
    ["a short colour", { palette: { dark: { ...dark, ink: "#fff" } } }, ["palette.dark.ink: expected a six-digit hex colour like #FF7A3D"], []],
    ["no scheme", { palette: { $comment: "none yet" } }, ["palette must declare at least one of light, dark"], []],
    ["no palette", { shape: { radius: "pill" } }, ["palette is required"], []],
    ["a font given as CSS", { palette: { dark }, typography: { body: { family: "x; src: url(https://t.example/f)" } } }, ["typography.body.family: family must be a plain name, not a URL or CSS"], []],
    ["a body weight outside the face's weights", { palette: { dark }, typography: { body: { family: "Inter", weights: [300, 600] }, body_weight: 800 } }, ["body_weight must lie within body.weights"], []],
    ["a display weight checked against the body's when display has none", { palette: { dark }, typography: { body: { family: "Inter", weights: [300, 600] }, display: { family: "Inter" }, display_weight: 700 } }, ["display_weight must lie within display.weights"], []],
    ["markup as a wordmark", { palette: { dark }, brand: { wordmark: { text: "<b>x</b>" } } }, ["brand.wordmark.text: wordmark must be a plain word, not markup or a URL"], []],
    ["a mark path climbing out", { palette: { dark }, brand: { mark: { path: "/a/../../x.svg", shape: "round" } } }, ["brand.mark.path: mark.path must be an absolute path on the service ending in .svg, .png or .webp"], []],
    ["a mark that is not an image path", { palette: { dark }, brand: { mark: { path: "https://x.example/logo.svg" } } }, ["brand.mark.path: mark.path must be an absolute path on the service ending in .svg, .png or .webp"], []],
    ["a gradient without a ramp", { palette: { dark }, brand: { wordmark: { text: "Dailo", ink: "gradient" } } }, ["a gradient ink treatment needs palette.<scheme>.ramp in at least one scheme"], []],
    ["a gradient with the other scheme's ramp", { palette: { dark, light: { surface: "#ffffff", accent: "#c45b24", ramp: ["#c45b24", "#7c3aed"] } }, ink: { title: "gradient" } }, [], []],
  ])("%s", (_, theme, issues, ignored) => {
    const reading = readServiceTheme(theme);
    expect(reading.issues).toEqual(issues);
    expect(reading.ignored).toEqual(ignored);
    expect(reading.ok).toBe(issues.length === 0);
  });

  it("a theme that reads is resolved without what it dropped; one that does not is no theme at all", () => {
    const kept = resolveServiceTheme({ palette: { dark }, shape: { radius: "blob", border: "heavy" } }, { scheme: "dark", attribution });
    expect(kept.report.valid).toBe(true);
    expect(kept.report.ignored).toEqual([{ path: "shape", key: "radius", word: "blob" }]);
    expect(kept.vars["--kivo-t-radius"]).toBeUndefined();
    expect(kept.vars["--kivo-t-border-width"]).toBe("3px");
    const dropped = resolveServiceTheme({ palette: { dark: { ...dark, ink: "red" } }, sparkle: 1 }, { scheme: "dark", attribution });
    expect(dropped.report).toMatchObject({ valid: false, surfacePainted: false, surfaceRefusedBecause: "no_theme", ignored: [{ path: "", key: "sparkle" }] });
    expect(dropped.attrs["data-kivo-themed"]).toBe("orvane");
  });
});

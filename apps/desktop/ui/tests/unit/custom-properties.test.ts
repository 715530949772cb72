// Every custom property a style reads is one that something sets: a property nobody sets falls back to
// its literal in every theme (a white drawer in the dark theme), or to nothing at all. A property the
// window's themes set counts as set only where each theme sets it: a copy of it elsewhere, a service's
// themed frame or a name merely listed in the code does not stand in for a theme.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { chromeTokensSheet } from "../../src/kivo/frame-styles";

const SRC = join(__dirname, "../../src");

function files(dir: string, ends: string[]): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return files(path, ends);
    return ends.some((end) => e.name.endsWith(end)) ? [path] : [];
  });
}

/**
 * The window's themes, each as the rules it is made of: the dark one is the root's properties, the
 * light one the root's with its own over them (lib/theme.ts sets the attribute on the document).
 */
const THEMES: Record<string, string[]> = { dark: [":root"], light: [":root", '[data-theme="light"]'] };
const THEME_RULES = new Set(Object.values(THEMES).flat());

/** A style sheet; code (styles in strings, objects and calls); a service's themed frame, whose settings hold inside it only. */
type Source = { sheet: string } | { code: string } | { frame: string };
const textOf = (s: Source) => ("sheet" in s ? s.sheet : "code" in s ? s.code : s.frame);

/** The properties a text reads with var(). */
const readNames = (text: string) => [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]!);
/** Declarations, in a sheet or a style string. */
const declaredNames = (text: string) => [...text.matchAll(/(?<![\w-])(--[\w-]+)\s*:/g)].map((m) => m[1]!);
/** What code sets beside style strings: object keys, [name, value] entries and setProperty; not a list of names. */
const codeSetNames = (text: string) => [
  ...[...text.matchAll(/["'`](--[\w-]+)["'`]\s*:/g)].map((m) => m[1]!),
  ...[...text.matchAll(/\[\s*["'`](--[\w-]+)["'`]\s*,(?!\s*["'`]--)/g)].map((m) => m[1]!),
  ...[...text.matchAll(/setProperty\(\s*["'`](--[\w-]+)["'`]/g)].map((m) => m[1]!),
];

/** A sheet's theme rules (what each sets) and the rest of it. */
function splitThemes(sheet: string): { themes: Map<string, string[]>; rest: string } {
  const themes = new Map<string, string[]>();
  const rest = sheet.replace(/\/\*[\s\S]*?\*\//g, "").replace(/([^{};]*)\{([^{}]*)\}/g, (whole, selector: string, body: string) => {
    const rule = selector.trim();
    if (!THEME_RULES.has(rule)) return whole;
    themes.set(rule, [...(themes.get(rule) ?? []), ...declaredNames(body)]);
    return "";
  });
  return { themes, rest };
}

/** Each property read that nothing sets ("--x"), or that a theme leaves out ("--x (dark)"). */
function unset(sources: Source[]): string[] {
  const byRule = new Map<string, Set<string>>();
  const elsewhere = new Set<string>();
  for (const source of sources) {
    if ("frame" in source) continue;
    if ("code" in source) {
      for (const name of [...declaredNames(source.code), ...codeSetNames(source.code)]) elsewhere.add(name);
      continue;
    }
    const { themes, rest } = splitThemes(source.sheet);
    for (const [rule, names] of themes) byRule.set(rule, new Set([...(byRule.get(rule) ?? []), ...names]));
    for (const name of declaredNames(rest)) elsewhere.add(name);
  }
  const perTheme = Object.entries(THEMES).map(([theme, rules]) => ({
    theme,
    sets: new Set(rules.flatMap((rule) => [...(byRule.get(rule) ?? [])])),
  }));
  const themed = new Set(perTheme.flatMap((t) => [...t.sets]));
  const out: string[] = [];
  for (const name of new Set(sources.flatMap((s) => readNames(textOf(s))))) {
    // What the themes set counts only as each theme sets it; anything else may be set by any rule or code.
    if (themed.has(name)) {
      for (const { theme, sets } of perTheme) if (!sets.has(name)) out.push(`${name} (${theme})`);
    } else if (!elsewhere.has(name)) {
      out.push(name);
    }
  }
  return out.sort();
}

/** The window's own sources as the check reads them. */
function windowSources(): Source[] {
  const frames = new Set(["kivo/theme.ts"]);
  return [
    ...files(SRC, [".css", ".ts", ".tsx"]).map((path): Source => {
      const text = readFileSync(path, "utf8");
      if (path.endsWith(".css")) return { sheet: text };
      return frames.has(relative(SRC, path)) ? { frame: text } : { code: text };
    }),
    { sheet: chromeTokensSheet() },
  ];
}

describe("custom properties", () => {
  const themes = ':root { --text: #fff; --surface: #111; } [data-theme="light"] { --surface: #fff; }';

  it("finds a property read that nothing sets, in each form a style takes", () => {
    expect(unset([{ sheet: ".a { background: var(--nope, #fff); color: var(--text); }" }, { sheet: ":root { --text: #000; }" }])).toEqual(["--nope"]);
    expect(unset([{ code: 'el.style.setProperty("--h", "3px");' }, { sheet: ".a { height: var(--h); }" }])).toEqual([]);
    expect(unset([{ code: '<div style={{ "--chip": c }} />' }, { sheet: ".a { color: var( --chip ); }" }])).toEqual([]);
    expect(unset([{ code: "style={`--step-delay: ${n}ms`}" }, { sheet: ".a { animation-delay: var(--step-delay); }" }])).toEqual([]);
    expect(unset([{ code: 'const entries = [["--ink", toHex(ink)]];' }, { sheet: ".a { color: var(--ink); }" }])).toEqual([]);
    // A property that only reads another is no setter of the one it reads.
    expect(unset([{ sheet: ".a { --x: var(--y); }" }])).toEqual(["--y"]);
  });

  it("counts a property that code only names, or a service's frame sets, as set by nobody", () => {
    expect(unset([{ code: 'const OWN = [\n  "--panel",\n  "--panel-2",\n];' }, { sheet: ".a { color: var(--panel); }" }])).toEqual(["--panel"]);
    expect(unset([{ code: 'const names = ["--panel", "--panel-2"];' }, { sheet: ".a { color: var(--panel); }" }])).toEqual(["--panel"]);
    expect(unset([{ frame: 'Object.assign(vars, { "--panel": toHex(raised) });' }, { sheet: ".a { color: var(--panel); }" }])).toEqual(["--panel"]);
  });

  it("counts a property the themes set only where each theme sets it", () => {
    expect(unset([{ sheet: `${themes} .a { color: var(--text); background: var(--surface); }` }])).toEqual([]);
    // The light theme keeps what the root sets; the dark one has nothing under it.
    expect(unset([{ sheet: ':root { --text: #fff; } [data-theme="light"] { --surface: #fff; } .a { background: var(--surface); }' }]))
      .toEqual(["--surface (dark)"]);
    // A copy of it in another rule, or in a service's frame, is no theme's.
    expect(unset([
      { sheet: ':root { --text: #fff; } [data-theme="light"] { --surface: #fff; } .chrome { --surface: #222; }' },
      { frame: '{ "--surface": toHex(raised) }' },
      { sheet: ".a { background: var(--surface); }" },
    ])).toEqual(["--surface (dark)"]);
  });

  it("every property the window's styles read is set by each theme, a sheet or the code", () => {
    expect(unset(windowSources())).toEqual([]);
  });
});

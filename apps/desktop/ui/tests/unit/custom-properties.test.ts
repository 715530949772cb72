// Every custom property a style reads is one that something sets: a property nobody sets falls back to
// its literal in every theme (a white drawer in the dark theme), or to nothing at all.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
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

/** The properties a text reads with var(). */
const readNames = (text: string) => [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]!);
/** The properties a text sets: declarations (in a sheet or a style string), object keys, setProperty. */
const setNames = (text: string) => [
  ...[...text.matchAll(/(?<![\w-])(--[\w-]+)\s*:/g)].map((m) => m[1]!),
  ...[...text.matchAll(/["'`](--[\w-]+)["'`]/g)].map((m) => m[1]!),
];

function unset(sources: string[]): string[] {
  const set = new Set(sources.flatMap(setNames));
  return [...new Set(sources.flatMap(readNames))].filter((name) => !set.has(name)).sort();
}

describe("custom properties", () => {
  it("finds a property read that nothing sets, in each form a style takes", () => {
    expect(unset([".a { background: var(--nope, #fff); color: var(--text); }", ":root { --text: #000; }"])).toEqual(["--nope"]);
    expect(unset(['el.style.setProperty("--h", "3px");', ".a { height: var(--h); }"])).toEqual([]);
    expect(unset(['<div style={{ "--chip": c }} />', ".a { color: var( --chip ); }"])).toEqual([]);
    expect(unset(["style={`--step-delay: ${n}ms`}", ".a { animation-delay: var(--step-delay); }"])).toEqual([]);
    // A property that only reads another is no setter of the one it reads.
    expect(unset([".a { --x: var(--y); }"])).toEqual(["--y"]);
  });

  it("every property the window's styles read is set by a theme, a sheet or the code", () => {
    const sources = [...files(SRC, [".css", ".ts", ".tsx"]).map((f) => readFileSync(f, "utf8")), chromeTokensSheet()];
    expect(unset(sources)).toEqual([]);
  });
});

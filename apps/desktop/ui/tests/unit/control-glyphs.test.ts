// Control icons come from the UI's own SVG set (src/icons/icons.tsx): a symbol typed as text needs a
// font that has it, and on a system without one the control shows an empty box. The sources are
// scanned for such symbols; the ones that are content (a rating's star, a like count's heart, a
// travel mode's emoji, a speed's "×") are listed here with the exact text they stand in.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const root = resolve(__dirname, "../../src");

function sources(dir: string, ext: RegExp): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path, ext) : ext.test(name) ? [path] : [];
  });
}

// Symbols that read as icons: arrows, technical and geometric shapes, dingbats, emoji, and the few
// Latin look-alikes that were used as buttons (×, ‹ ›, •, −, ⋯ ⋮).
const GLYPH = /[\u00d7\u2022\u2039\u203a\u2190-\u21ff\u2212\u22ee\u22ef\u2300-\u23ff\u25a0-\u27bf\u27f0-\u27ff\u2900-\u297f\u2b00-\u2bff\u{1f300}-\u{1faff}]/gu;

// Where a symbol in a component is content, the exact source text around it, by file.
const CONTENT: Record<string, string[]> = {
  "cart/CartOverlay.tsx": ['aria-hidden="true">🛍</span>'], // a product without a picture
  "devtools/IssueCard.tsx": ["×{issue().count}", "` → ${r().status}`"],
  "devtools/PerfView.tsx": ['"↓" : "↑"}${c.pct}%', "{type.count}×"],
  "kivo/ChatFoodViews.tsx": ["`★ ${num(d, \"rating\")}`"],
  "kivo/Inspector.tsx": ['"🛡 "'],
  "kivo/MediaViews.tsx": [
    '★ {num(d, "rating")}',
    "▶ {t(\"pulse.video\")}",
    "📍 {l()}",
    "♥ {v()}",
    "💬 {v()}",
    "🔖 {v()}",
    "▶ {v()}",
    "♥ {pulseCount(",
    "▶ {pulseCount(",
    '"🚘" : ["pool", "shared"].includes(String(type)) ? "👥" : "🚗"',
    "`★ ${num(dr(), \"rating\")}`",
    "`★ ${num(d.driver, \"rating\")}`",
    "{placeName(d.origin)} → {placeName(d.destination)}",
  ],
  "kivo/NavViews.tsx": ["● {c().label}"],
  "kivo/SocialView.tsx": ['<span title="✓">✓</span>', 'count("♥"', 'count("⟲"', 'count("👁"', "💬 {compactCount("],
  "kivo/renderers.tsx": [
    "♥ {compactCount(",
    "⟲ {compactCount(",
    "💬 {compactCount(",
    "🏦</span>",
    "•••• {text(",
    "📎 {attachments()}",
    "🔕</span>",
    "📍 {l()}",
    '{ driving: "🚗", car: "🚗", walking: "🚶", walk: "🚶", cycling: "🚲", bike: "🚲", transit: "🚌", bus: "🚌" }',
    '?? "📍"',
    "<span>→</span>",
    '{ bus: "🚌", train: "🚆", flight: "✈" }',
  ],
  "minitv/MiniTvPlayer.tsx": ["{r}×", "{rate()}×"],
  // Keyboard shortcuts are text.
  "browser/DevMenu.tsx": ['"⌘⇧R"'],
  "bookmarks/Star.tsx": ['"⌘D"'],
  // The marks the set draws in their place.
  "icons/icons.tsx": ['{ "▶": "play", "←": "back", "→": "chevronRight", "↑": "arrowUp", "↓": "arrowDown" }', "/\\s*([▶←→↑↓])\\s*/u"],
};

// Comments may name symbols freely.
const withoutComments = (code: string) =>
  code.replace(/\{?\/\*[\s\S]*?\*\/\}?/g, (c) => c.replace(/[^\n]/g, " ")).replace(/(^|\s)\/\/[^\n]*/g, (c) => c.replace(/[^\n]/g, " "));

describe("control icons", () => {
  it("no component types an icon symbol as text, except the content listed", () => {
    const unexpected: string[] = [];
    const unused = new Set(Object.entries(CONTENT).flatMap(([file, texts]) => texts.map((text) => `${file}: ${text}`)));
    for (const path of sources(root, /\.tsx$/)) {
      const file = relative(root, path);
      const code = withoutComments(readFileSync(path, "utf8"));
      const allowed = (CONTENT[file] ?? []).flatMap((text) => {
        const spans: [number, number][] = [];
        for (let at = code.indexOf(text); at >= 0; at = code.indexOf(text, at + 1)) spans.push([at, at + text.length]);
        if (spans.length > 0) unused.delete(`${file}: ${text}`);
        return spans;
      });
      for (const m of code.matchAll(GLYPH)) {
        if (allowed.some(([from, to]) => m.index! >= from && m.index! < to)) continue;
        const line = code.slice(0, m.index).split("\n").length;
        unexpected.push(`${file}:${line}: ${m[0]} in ${code.split("\n")[line - 1]!.trim().slice(0, 120)}`);
      }
    }
    expect(unexpected).toEqual([]);
    // An entry that no longer matches would let a new symbol in beside it unseen.
    expect([...unused]).toEqual([]);
  });

  it("a text that opens or closes with a mark is drawn through IconText and keeps the whole text as the control's name", () => {
    const marked: string[] = [];
    for (const path of sources(join(root, "i18n"), /\.ts$/)) {
      for (const m of readFileSync(path, "utf8").matchAll(/^\s*"([\w.]+)":\s*"((?:[^"\\]|\\.)*)"/gm)) {
        const value = m[2]!.trim();
        const glyphs = [...value.matchAll(GLYPH)].map((g) => g.index!);
        if (glyphs[0] === 0 || glyphs.at(-1) === value.length - 1) marked.push(m[1]!);
      }
    }
    // The Tests panel's Play and back link, a data view's back and "read more" buttons.
    expect(new Set(marked)).toEqual(
      new Set(["common.back_arrow", "common.read_more", "common.show_less", "tests.back", "tests.play", "tests.collection_play_named"]),
    );
    const uses: string[] = [];
    for (const path of sources(root, /\.tsx$/)) {
      const lines = readFileSync(path, "utf8").split("\n");
      lines.forEach((line, i) => {
        for (const key of new Set(marked)) {
          if (!line.includes(`"${key}"`)) continue;
          uses.push(key);
          if (!/<IconText\b|aria-label=/.test(line)) throw new Error(`${relative(root, path)}:${i + 1}: "${key}" shown without IconText: ${line.trim()}`);
        }
      });
    }
    expect(new Set(uses)).toEqual(new Set(marked));
  });
});

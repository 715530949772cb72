// The interface's fonts carry no left or right arrow, and a system without fonts of its own then
// draws the "→" of texts such as "Settings → Services" as an empty box. These two glyphs are written
// here as a small TrueType font that joins the interface's font families for just those characters.

type Point = readonly [number, number];

const UNITS_PER_EM = 1000;
const ASCENT = 800;
const DESCENT = 200;
const ADVANCE = 620;

// A right arrow at the height of the text's middle: a shaft and a chevron, one clockwise outline.
const RIGHT: readonly Point[] = [
  [60, 225], [60, 295], [426, 295], [310, 410], [360, 460], [560, 260], [360, 60], [310, 110], [426, 225],
];
// The left arrow is its mirror image, traced the other way round to stay clockwise.
const LEFT: readonly Point[] = RIGHT.map(([x, y]): Point => [ADVANCE - x, y]).reverse();

/** Characters the font maps, with their outlines, in code order. */
export const ARROW_GLYPHS: readonly { code: number; outline: readonly Point[] }[] = [
  { code: 0x2190, outline: LEFT },
  { code: 0x2192, outline: RIGHT },
];

class Writer {
  private bytes: number[] = [];
  u8(v: number) { this.bytes.push(v & 0xff); return this; }
  u16(v: number) { return this.u8(v >> 8).u8(v); }
  i16(v: number) { return this.u16(v < 0 ? v + 0x10000 : v); }
  u32(v: number) { return this.u16(Math.floor(v / 0x10000) & 0xffff).u16(v & 0xffff); }
  tag(s: string) { for (const c of s) this.u8(c.charCodeAt(0)); return this; }
  raw(b: readonly number[]) { this.bytes.push(...b); return this; }
  pad4() { while (this.bytes.length % 4 !== 0) this.u8(0); return this; }
  get length() { return this.bytes.length; }
  done(): number[] { return this.bytes; }
}

const checksum = (b: readonly number[]): number => {
  let sum = 0;
  for (let i = 0; i < b.length; i += 4) sum = (sum + ((b[i]! << 24) >>> 0) + ((b[i + 1] ?? 0) << 16) + ((b[i + 2] ?? 0) << 8) + (b[i + 3] ?? 0)) >>> 0;
  return sum;
};

function bounds(outline: readonly Point[]) {
  const xs = outline.map((p) => p[0]), ys = outline.map((p) => p[1]);
  return { xMin: Math.min(...xs), yMin: Math.min(...ys), xMax: Math.max(...xs), yMax: Math.max(...ys) };
}

function glyph(outline: readonly Point[]): number[] {
  const b = bounds(outline);
  const w = new Writer().i16(1).i16(b.xMin).i16(b.yMin).i16(b.xMax).i16(b.yMax).u16(outline.length - 1).u16(0);
  for (let i = 0; i < outline.length; i++) w.u8(0x01); // on the curve; both coordinates as 16-bit steps
  let last = 0;
  for (const [x] of outline) { w.i16(x - last); last = x; }
  last = 0;
  for (const [, y] of outline) { w.i16(y - last); last = y; }
  return w.pad4().done();
}

function nameTable(family: string): number[] {
  const names: [number, string][] = [[1, family], [2, "Regular"], [4, family], [6, family.replace(/\s+/g, "")]];
  const strings = names.map(([, s]) => [...s].flatMap((c) => [c.charCodeAt(0) >> 8, c.charCodeAt(0) & 0xff]));
  const w = new Writer().u16(0).u16(names.length).u16(6 + names.length * 12);
  let offset = 0;
  names.forEach(([id], i) => {
    w.u16(3).u16(1).u16(0x409).u16(id).u16(strings[i]!.length).u16(offset);
    offset += strings[i]!.length;
  });
  for (const s of strings) w.raw(s);
  return w.done();
}

function cmapTable(): number[] {
  // Format 4: one segment per character, then the closing 0xFFFF segment.
  const segs = [...ARROW_GLYPHS.map((g, i) => ({ code: g.code, delta: (i + 1 - g.code + 0x10000) % 0x10000 })), { code: 0xffff, delta: 1 }];
  const n = segs.length;
  const range = 2 * 2 ** Math.floor(Math.log2(n));
  const w = new Writer().u16(0).u16(1).u16(3).u16(1).u32(12);
  w.u16(4).u16(16 + 8 * n).u16(0).u16(2 * n).u16(range).u16(Math.log2(range / 2)).u16(2 * n - range);
  for (const s of segs) w.u16(s.code);
  w.u16(0);
  for (const s of segs) w.u16(s.code);
  for (const s of segs) w.u16(s.delta);
  for (let i = 0; i < n; i++) w.u16(0);
  return w.done();
}

/** The font file's bytes (TrueType outlines). */
export function arrowFontBytes(family = "Orvane Arrows"): Uint8Array<ArrayBuffer> {
  const glyphs = [[], ...ARROW_GLYPHS.map((g) => glyph(g.outline))];
  const numGlyphs = glyphs.length;
  const all = ARROW_GLYPHS.map((g) => bounds(g.outline));
  const box = { xMin: Math.min(...all.map((b) => b.xMin)), yMin: Math.min(...all.map((b) => b.yMin)), xMax: Math.max(...all.map((b) => b.xMax)), yMax: Math.max(...all.map((b) => b.yMax)) };
  const maxPoints = Math.max(...ARROW_GLYPHS.map((g) => g.outline.length));

  const glyf = glyphs.flat();
  const loca = new Writer();
  let at = 0;
  for (const g of glyphs) { loca.u16(at / 2); at += g.length; }
  loca.u16(at / 2);

  const head = new Writer().u32(0x00010000).u32(0x00010000).u32(0).u32(0x5f0f3cf5).u16(0x000b).u16(UNITS_PER_EM)
    .u32(0).u32(0).u32(0).u32(0).i16(box.xMin).i16(box.yMin).i16(box.xMax).i16(box.yMax)
    .u16(0).u16(8).i16(2).i16(0).i16(0);
  const hhea = new Writer().u32(0x00010000).i16(ASCENT).i16(-DESCENT).i16(0).u16(ADVANCE)
    .i16(box.xMin).i16(ADVANCE - box.xMax).i16(box.xMax).i16(1).i16(0).i16(0)
    .i16(0).i16(0).i16(0).i16(0).i16(0).u16(numGlyphs);
  const maxp = new Writer().u32(0x00010000).u16(numGlyphs).u16(maxPoints).u16(1).u16(0).u16(0).u16(2)
    .u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0);
  const os2 = new Writer().u16(4).i16(ADVANCE).u16(400).u16(5).u16(0)
    .i16(650).i16(600).i16(0).i16(75).i16(650).i16(600).i16(0).i16(350).i16(50).i16(260)
    .i16(0).raw(new Array(10).fill(0)).u32(0).u32(0).u32(0).u32(0).tag("ORVN")
    .u16(0x0040).u16(ARROW_GLYPHS[0]!.code).u16(ARROW_GLYPHS[ARROW_GLYPHS.length - 1]!.code)
    .i16(ASCENT).i16(-DESCENT).i16(0).u16(ASCENT).u16(DESCENT).u32(1).u32(0)
    .i16(500).i16(700).u16(0).u16(32).u16(1);
  const hmtx = new Writer().u16(ADVANCE).i16(0);
  for (const b of ARROW_GLYPHS.map((g) => bounds(g.outline))) hmtx.u16(ADVANCE).i16(b.xMin);
  const post = new Writer().u32(0x00030000).u32(0).i16(-100).i16(50).u32(0).u32(0).u32(0).u32(0).u32(0);

  const tables: [string, number[]][] = ([
    ["OS/2", os2.done()], ["cmap", cmapTable()], ["glyf", glyf], ["head", head.done()], ["hhea", hhea.done()],
    ["hmtx", hmtx.done()], ["loca", loca.done()], ["maxp", maxp.done()], ["name", nameTable(family)], ["post", post.done()],
  ] as [string, number[]][]).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

  const n = tables.length;
  const range = 16 * 2 ** Math.floor(Math.log2(n));
  const out = new Writer().u32(0x00010000).u16(n).u16(range).u16(Math.log2(range / 16)).u16(n * 16 - range);
  let offset = 12 + 16 * n;
  for (const [tag, data] of tables) {
    out.tag(tag).u32(checksum(data)).u32(offset).u32(data.length);
    offset += Math.ceil(data.length / 4) * 4;
  }
  let headAt = 0;
  for (const [tag, data] of tables) {
    if (tag === "head") headAt = out.length;
    out.raw(data).pad4();
  }
  // The head table's checkSumAdjustment makes the whole file sum to the format's magic number.
  const bytes = out.done();
  const adjust = (0xb1b0afba - checksum(bytes) + 0x100000000) % 0x100000000;
  bytes.splice(headAt + 8, 4, (adjust >>> 24) & 0xff, (adjust >>> 16) & 0xff, (adjust >>> 8) & 0xff, adjust & 0xff);
  return new Uint8Array(bytes);
}

/** The unicode-range the faces cover. */
export const ARROW_RANGE = ARROW_GLYPHS.map((g) => `U+${g.code.toString(16).toUpperCase()}`).join(",");

/** Adds the arrows to the interface's families, for every weight they are used in. */
export function installArrowFont(families: readonly string[] = ["Space Grotesk", "JetBrains Mono"]): void {
  if (typeof FontFace !== "function" || typeof document === "undefined" || !document.fonts) return;
  const bytes = arrowFontBytes();
  for (const family of families) {
    const face = new FontFace(family, bytes, { unicodeRange: ARROW_RANGE, weight: "100 900" });
    document.fonts.add(face);
    void face.load().catch((err) => console.warn("[fonts] the arrow glyphs did not load:", err));
  }
}

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { importCircles, importGraph, mutualFolders } from "./import-graph";

const ui = join(__dirname, "../..");

// Feature folders import one way: two folders that import each other are one feature split in two, and
// the next change copies the tie. The pairs still tied, each with why; a pair undone leaves this list.
const allowedMutualFolders: Record<string, string> = {
};

describe("the UI's modules", () => {
  it("import one another without a circle", () => {
    const graph = importGraph(join(ui, "src"), join(ui, "tsconfig.json"));
    // The graph is really read: the app root reaches the canvas, the top bar and the API module.
    expect([...graph.get("app/App.tsx")!]).toEqual(expect.arrayContaining(["canvas/Canvas.tsx", "topbar/TopBar.tsx"]));
    expect(graph.size).toBeGreaterThan(100);
    expect(importCircles(graph)).toEqual([]);
  });

  it("tie no two feature folders to each other but the listed ones", () => {
    const pairs = mutualFolders(importGraph(join(ui, "src"), join(ui, "tsconfig.json")));
    const unlisted = [...pairs].filter(([pair]) => !(pair in allowedMutualFolders)).map(([pair, ways]) => `${pair}: ${ways.join(", ")}`);
    expect(unlisted).toEqual([]);
    // A pair undone must leave the list too, so the list stays the count of what is left.
    expect(Object.keys(allowedMutualFolders).filter((pair) => !pairs.has(pair))).toEqual([]);
  });
});

describe("the circle check", () => {
  const folder = mkdtempSync(join(tmpdir(), "orvane-imports-"));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const write = (path: string, text: string) => {
    mkdirSync(dirname(join(folder, path)), { recursive: true });
    writeFileSync(join(folder, path), text);
  };
  write("tsconfig.json", JSON.stringify({ compilerOptions: { moduleResolution: "bundler", module: "esnext", jsx: "preserve" } }));
  // A circle through a type-only import, a re-export and a folder's index.
  write("src/a.ts", 'import type { B } from "./b";\nexport type A = B;\n');
  write("src/b.ts", 'export * from "./lib";\nexport type B = number;\n');
  write("src/lib/index.ts", 'import { c } from "../c";\nexport const lib = c;\n');
  write("src/c.tsx", 'import type { A } from "./a";\nexport const c = 1 as A;\n');
  // A circle through a lazy import.
  write("src/lazy.ts", 'export const load = () => import("./back");\n');
  write("src/back.ts", 'import { load } from "./lazy";\nexport const again = load;\n');
  // A file importing itself, and one outside any circle importing a missing file and a package.
  write("src/self.ts", 'import * as me from "./self";\nexport const x = me;\n');
  write("src/leaf.ts", 'import "./missing";\nimport { createSignal } from "solid-js";\nimport { c } from "./c";\nexport const l = [c, createSignal];\n');

  it("finds every circle and nothing else", () => {
    const graph = importGraph(join(folder, "src"), join(folder, "tsconfig.json"));
    expect(graph.get("leaf.ts")).toEqual(new Set(["c.tsx"]));
    const circles = importCircles(graph).sort((x, y) => x[0]!.localeCompare(y[0]!));
    expect(circles).toEqual([
      ["a.ts", "b.ts", "c.tsx", "lib/index.ts"],
      ["back.ts", "lazy.ts"],
      ["self.ts"],
    ]);
  });

  it("finds the folders that import each other", () => {
    const graph = importGraph(join(folder, "src"), join(folder, "tsconfig.json"));
    // lib/ imports the top-level c.tsx: a top-level file is no folder, so no pair.
    expect([...mutualFolders(graph).keys()]).toEqual([]);
    const tied = new Map([
      ["x/one.ts", new Set(["y/two.ts", "x/three.ts"])],
      ["y/two.ts", new Set(["z/four.ts"])],
      ["z/four.ts", new Set(["y/five.ts"])],
      ["y/five.ts", new Set(["x/one.ts"])],
    ]);
    expect(mutualFolders(tied)).toEqual(
      new Map([
        ["x ↔ y", ["x/one.ts → y/two.ts", "y/five.ts → x/one.ts"]],
        ["y ↔ z", ["y/two.ts → z/four.ts", "z/four.ts → y/five.ts"]],
      ]),
    );
  });

  it("walks a long chain without running out of stack", () => {
    const graph = new Map<string, Set<string>>();
    const n = 50_000;
    for (let i = 0; i < n; i++) graph.set(`m${i}`, new Set([`m${(i + 1) % n}`]));
    const circles = importCircles(graph);
    expect(circles).toHaveLength(1);
    expect(circles[0]).toHaveLength(n);
  });
});

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { floorBreaks, folderLoops, importCircles, importGraph, type Floor } from "./import-graph";

const ui = join(__dirname, "../..");

// The floors of src/, lowest first. Imports run downhill only: a folder imports its own floor's
// folders and the floors below it, never one above.
// - Shared helpers (lib, icons) at the ground; the texts (i18n) above them, and the runtime (the
//   core's API, events, platform) above those, since the agent API sends the chosen language.
// - App-wide state and services: the panels with their tabs and browser profiles, preferences,
//   developer-mode state, the agent's status, the link router, overlays and media, the resource
//   monitor, and the shared components (the dialog frame, model picker, rich text, music card). Any
//   feature may use them; they use no feature and not the canvas.
// - The canvas, which draws the panels; each feature registers its panel kinds with it.
// - The features. Two features that need each other share what they need a floor down; one that
//   uses another is listed below with its reason.
// - At the top the composition sites: the top bar, the settings overlay, the app and the entry files
//   at the top of src/. They put the features together.
const FLOORS: Floor[] = [
  { name: "shared helpers", folders: ["lib", "icons"] },
  { name: "texts", folders: ["i18n"] },
  { name: "the runtime", folders: ["runtime"] },
  {
    name: "app-wide state and services",
    folders: ["panels", "preferences", "devmode-state", "agent", "links", "overlays", "media", "resources", "shared"],
  },
  { name: "the canvas", folders: ["canvas"] },
  {
    name: "features",
    folders: ["bookmarks", "browser", "cart", "chat", "devmode", "devtools", "kivo", "minitv", "notes", "plugins", "recorded-tests", "speech", "streaming", "synthesis"],
    apart: true,
  },
  { name: "composition sites", folders: ["topbar", "settings", "app", ""] },
];

// The features that use another, each with why. A use undone leaves this list.
const FEATURE_USES: Record<string, string> = {
  "browser → bookmarks": "a page panel's header shows the bookmark star",
  "browser → devtools": "a page panel holds its DevTools drawer and error badge",
  "chat → kivo": "a chat turn adds the data it brings to the service panels",
  "chat → speech": "a reply is read aloud",
  "chat → synthesis": "the input bar runs an agent action on the chosen items",
  "devmode → chat": "a tab an agent opens for a chat joins that chat",
  "devtools → recorded-tests": "the drawer opens the Tests panel",
  "kivo → cart": "product and food views add to the cart",
  "kivo → minitv": "the video view embeds the players the Mini TV knows",
  "kivo → speech": "an article is read aloud",
  "kivo → synthesis": "the data view runs agent actions, and service data opens chart panels",
  "notes → speech": "a note is read aloud",
  "notes → synthesis": "notes run agent actions and stream their completions",
  "plugins → kivo": "a plugin panel draws its objects with the service views' renderers",
  "streaming → minitv": "the streaming menu offers the embed providers the Mini TV knows",
  "synthesis → speech": "a synthesis is read aloud",
};

describe("the UI's modules", () => {
  const graph = importGraph(join(ui, "src"), join(ui, "tsconfig.json"));

  it("import one another without a circle", () => {
    // The graph is really read: the app root reaches the canvas, the top bar and the API module.
    expect([...graph.get("app/App.tsx")!]).toEqual(expect.arrayContaining(["canvas/Canvas.tsx", "topbar/TopBar.tsx"]));
    expect(graph.size).toBeGreaterThan(100);
    expect(importCircles(graph)).toEqual([]);
  });

  it("keep to their floors, and a feature uses another only as listed", () => {
    expect(floorBreaks(graph, FLOORS, FEATURE_USES)).toEqual([]);
    // The canvas draws every kind of panel without importing one.
    const features = FLOORS.find((floor) => floor.apart)!.folders;
    expect([...graph.get("canvas/PanelFrame.tsx")!].filter((file) => features.some((f) => file.startsWith(`${f}/`)))).toEqual([]);
  });

  it("form no loop of folders, however long", () => {
    expect(folderLoops(graph)).toEqual([]);
    // A probe that closes a loop of three app-wide folders breaks no floor and ties no two folders
    // to each other (rich text routes links, the router spawns browser panels), but it is a loop.
    const probed = new Map(graph).set("panels/probe.ts", new Set(["shared/RichText.tsx"]));
    expect(floorBreaks(probed, FLOORS, FEATURE_USES)).toEqual([]);
    expect(folderLoops(probed)).toEqual([["links", "panels", "shared"]]);
  });
});

describe("the import checks", () => {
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
  // Three folders in a loop with no two of them importing each other: x → y → z → x.
  write("src/x/one.ts", 'import { two } from "../y/two";\nexport const one = two;\n');
  write("src/y/two.ts", 'export const two = 2;\nexport const four = () => import("../z/three");\n');
  write("src/z/three.ts", 'import type { one } from "../x/one";\nexport type Three = typeof one;\n');
  const graph = importGraph(join(folder, "src"), join(folder, "tsconfig.json"));

  it("finds every circle and nothing else", () => {
    expect(graph.get("leaf.ts")).toEqual(new Set(["c.tsx"]));
    const circles = importCircles(graph).sort((x, y) => x[0]!.localeCompare(y[0]!));
    expect(circles).toEqual([
      ["a.ts", "b.ts", "c.tsx", "lib/index.ts"],
      ["back.ts", "lazy.ts"],
      ["self.ts"],
      ["x/one.ts", "y/two.ts", "z/three.ts"],
    ]);
  });

  it("finds loops of folders of any length, and only those", () => {
    // lib/ and the top-level files import each other; x, y and z close a loop of three.
    expect(folderLoops(graph)).toEqual([["", "lib"], ["x", "y", "z"]]);
    const tied = new Map([
      ["p/one.ts", new Set(["q/two.ts", "p/three.ts"])],
      ["q/two.ts", new Set(["r/four.ts"])],
      ["r/four.ts", new Set(["q/five.ts"])],
      ["q/five.ts", new Set(["p/one.ts"])],
      ["s/six.ts", new Set(["p/one.ts"])],
    ]);
    expect(folderLoops(tied)).toEqual([["p", "q", "r"]]);
    expect(folderLoops(new Map([["p/one.ts", new Set(["q/two.ts"])], ["q/two.ts", new Set<string>()]]))).toEqual([]);
  });

  it("fails an import up a floor, an unlisted one between apart folders and a stale listing", () => {
    const floors: Floor[] = [
      { name: "the ground", folders: ["lib"] },
      { name: "features", folders: ["x", "y", "z"], apart: true },
      { name: "the top", folders: [""] },
    ];
    expect(floorBreaks(graph, floors, { "x → y": "x needs y", "y → z": "y loads z", "z → y": "no longer" })).toEqual([
      "lib/index.ts → c.tsx: up from the ground to the top",
      "z/three.ts → x/one.ts: between features, not listed",
      "z → y is listed but not imported",
    ]);
    // A folder without a floor is named, whatever it imports.
    expect(floorBreaks(new Map([["w/one.ts", new Set<string>()]]), floors, {})).toEqual(["w is on no floor"]);
  });

  it("walks a long chain without running out of stack", () => {
    const chain = new Map<string, Set<string>>();
    const n = 50_000;
    for (let i = 0; i < n; i++) chain.set(`m${i}`, new Set([`m${(i + 1) % n}`]));
    const circles = importCircles(chain);
    expect(circles).toHaveLength(1);
    expect(circles[0]).toHaveLength(n);
  });
});

import { describe, expect, it } from "vitest";
import { buildServiceMenu, linksForItem, readLinks, readNavigation } from "../../src/kivo/navigation";

const node = (id: string, extra: Record<string, unknown> = {}) => ({ id, label: id.replace(/.*\//, "").toUpperCase(), endpoint: `/kivo/v1/${id}`, ...extra });
const map = (extra: Record<string, unknown> = {}) => ({
  home: "home",
  nodes: [
    node("home"),
    node("news", { parent: "home", short_label: "News" }),
    node("sport", { parent: "home" }),
    { id: "sections", label: "Sections", parent: "home" },
    node("sections/tech", { parent: "sections" }),
    node("sections/tech/ai", { parent: "sections/tech" }),
  ],
  ...extra,
});

describe("reading a navigation map", () => {
  it("reads a good map; an unknown key inside a node is listed as ignored", () => {
    const r = readNavigation({ ...map(), nodes: [...map().nodes.slice(0, 1).map((n) => ({ ...n, colour: "red" })), ...map().nodes.slice(1)] });
    expect(r.ok).toBe(true);
    expect(r.ignored).toEqual([{ path: "nodes[0]", key: "colour" }]);
  });

  it.each([
    ["a node id with a capital", { nodes: [node("home"), node("News", { parent: "home" })] }, "slug path"],
    ["a node id with a blank", { nodes: [node("home"), node("a b", { parent: "home" })] }, "slug path"],
    ["a home without an endpoint", { nodes: [{ id: "home", label: "Home" }, node("a", { parent: "home" })] }, "home must have an endpoint"],
    ["a missing home", { home: "nowhere" }, "home nowhere is not a node"],
    ["a parent that is no node", { nodes: [node("home"), node("a", { parent: "b" })] }, "parent b is not a node"],
    ["a cycle", { nodes: [node("home"), node("a", { parent: "b" }), node("b", { parent: "a" })] }, "cycle through"],
    ["a duplicate id", { nodes: [node("home"), node("a"), node("a")] }, "duplicate node id a"],
    ["a node with neither endpoint nor children", { nodes: [node("home"), { id: "empty", label: "Empty" }] }, "empty has neither an endpoint nor children"],
    ["an endpoint with a query", { nodes: [node("home", { endpoint: "/x?y=1" })] }, "absolute path on the service"],
    ["too deep", { nodes: [node("home"), node("a", { parent: "home" }), node("b", { parent: "a" }), node("c", { parent: "b" }), node("d", { parent: "c" }), node("e", { parent: "d" })] }, "deeper than 4"],
  ])("refuses %s", (_, extra, issue) => {
    const r = readNavigation({ ...map(), ...extra });
    expect(r.ok).toBe(false);
    expect(r.issues.join("; ")).toContain(issue);
  });

  it("a primary list with two calls to action is dropped on its own", () => {
    const r = readNavigation(map({ primary: [{ node: "news", emphasis: "call_to_action" }, { node: "sport", emphasis: "call_to_action" }] }));
    expect(r.ok).toBe(true);
    expect(r.data!.primary).toBeUndefined();
    expect(r.ignored.map((i) => i.issue)).toEqual(["a menu has at most one call to action; news already is"]);
  });
});

describe("links", () => {
  it("drops what does not fit and keeps at most 16", () => {
    const links = [
      { rel: "alternate", href: "/a" },
      { rel: "alternate", href: "/a", hreflang: "de" },
      { rel: "next", href: "//evil.example/x" },
      { rel: "next", href: "javascript:alert(1)" },
      { rel: "up", href: "/with space" },
      { rel: "jump", href: "/x" },
      ...Array.from({ length: 20 }, (_, i) => ({ rel: "item", href: `/i/${i}` })),
    ];
    const read = readLinks(links);
    expect(read[0]).toEqual({ rel: "alternate", href: "/a", hreflang: "de" });
    expect(read.filter((l) => l.rel === "item")).toHaveLength(10);
    expect(readLinks(Array.from({ length: 17 }, (_, i) => ({ rel: "item", href: `/i/${i}` })))).toHaveLength(16);
  });

  it("the links bar orders kinds, marks external ones and names an unlabelled node", () => {
    const items = linksForItem(
      [
        { rel: "canonical", href: "https://site.example/a" },
        { rel: "next", href: "/n", node: "sections/next-page_two" },
        { rel: "detail", href: "/d", label: "Full" },
        { rel: "detail", href: "/d", label: "Again" },
      ],
      "en",
    );
    expect(items.map((i) => [i.rel, i.label, i.external])).toEqual([
      ["detail", "Full", false],
      ["next", "Next Page Two", false],
      ["canonical", "https://site.example/a", true],
    ]);
  });
});

describe("the service menu", () => {
  it("groups runs and sections, puts home first when elsewhere, and takes out the current place", () => {
    const menu = buildServiceMenu({ navigation: map(), userLanguage: "en", currentNode: "sport" });
    expect(menu.groups.map((g) => [g.key, g.label, g.items.map((i) => [i.node, i.depth])])).toEqual([
      ["home", undefined, [["home", 0]]],
      ["run-0", undefined, [["news", 0]]],
      ["sections", "Sections", [["sections/tech", 0], ["sections/tech/ai", 1]]],
    ]);
    expect(menu.current?.node).toBe("sport");
    expect(menu.count).toBe(4);
    expect(menu.primary.declared).toBe(false);
    expect(menu.primary.entries.map((e) => e.label)).toEqual(["News", "Sections"]);
    expect(menu.primary.current?.node).toBe("sport");
  });

  it("a map that does not read leaves only the links group", () => {
    const menu = buildServiceMenu({
      navigation: { home: "home", nodes: [{ id: "home", label: "Home" }] },
      userLanguage: "en",
      responseLinks: [{ rel: "up", href: "/kivo/v1/all", node: "all-stories" }, { rel: "next", href: "/n" }],
    });
    expect(menu.mapped).toBe(false);
    expect(menu.groups).toEqual([{ key: "links", items: [expect.objectContaining({ label: "All Stories", rel: "up" })] }]);
  });

  it("a place served only in German is unreadable for a Spanish reader; the overlay relabels it", () => {
    const menu = buildServiceMenu({
      navigation: map({ nodes: [node("home"), node("news", { parent: "home", languages: ["de"] }), node("sport", { parent: "home", languages: ["es", "en"] })] }),
      i18n: { $comment: "x", es: { navigation: { sport: { label: "Deportes" } } } },
      contentLanguages: ["de", "es", "en"],
      userLanguage: "es",
    });
    const items = menu.groups.flatMap((g) => g.items);
    expect(items.find((i) => i.node === "news")).toMatchObject({ readable: false, servedLanguage: "de" });
    expect(items.find((i) => i.node === "sport")).toMatchObject({ readable: true, label: "Deportes" });
  });
});

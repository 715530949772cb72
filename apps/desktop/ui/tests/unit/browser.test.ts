// Browser panels without a browser: the address rules, where a surface goes, and the history a tab
// keeps from the pages it really loads.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { normalizeAddress, SEARCH_URL, START_PAGE } from "../../src/lib/address";
import { projectIdFromName } from "../../src/browser/devmenu";
import { placeSurface, type PlacementInput } from "../../src/canvas/placement";
import { spawnBrowserPanel } from "../../src/panels/browser";
import { clear as clearCanvas, getPanelOf } from "../../src/panels/panels";
import * as tabs from "../../src/panels/tabs";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";
import { placeTip } from "../../src/topbar/tooltips";

describe("the address field", () => {
  it.each([
    ["", START_PAGE],
    ["   ", START_PAGE],
    ["  example.com  ", "https://example.com"],
    ["example.com/a b", "https://example.com/a b"],
    ["a b.test", `${SEARCH_URL}a%20b.test`],
    ["http://localhost:3000", "http://localhost:3000"],
    ["HTTP://example.com", "HTTP://example.com"],
    ["localhost:3000", "http://localhost:3000"],
    ["127.0.0.1:8080/x", "http://127.0.0.1:8080/x"],
    ["[::1]:3000", "http://[::1]:3000"],
    ["shop.test:8443/cart", "https://shop.test:8443/cart"],
    ["weather in st. louis", `${SEARCH_URL}weather%20in%20st.%20louis`],
    ["café", `${SEARCH_URL}caf%C3%A9`],
    ["a+b", `${SEARCH_URL}a%2Bb`],
    ["file:///data/test-runs/r/report.html", "file:///data/test-runs/r/report.html"],
  ])("%j → %s", (typed, expected) => {
    expect(normalizeAddress(typed)).toBe(expected);
  });
});

describe("a project profile's id from its name", () => {
  it.each([
    ["Mi Proyecto Ñandú", "mi-proyecto-nandu"],
    ["My App 2.0", "my-app-2.0"],
    ["  --Shop__2024!!  ", "shop__2024"],
    ["Ça va? Très bien.", "ca-va-tres-bien"],
    ["!!!", null],
    ["", null],
    ["日本語", null],
    ["a".repeat(70), "a".repeat(64)],
    [`${"b".repeat(63)}.x`, "b".repeat(63)],
  ])("%j gives %j", (name, id) => {
    expect(projectIdFromName(name)).toBe(id);
  });
});

describe("surface placement", () => {
  const canvas = { x: 100, y: 50, width: 1000, height: 700 };
  const base: PlacementInput = {
    minimized: false,
    blocked: false,
    body: { x: 200, y: 100, width: 400, height: 300 },
    canvas,
    above: [],
    popupCovers: [],
  };
  const cases: [string, Partial<PlacementInput>, ReturnType<typeof placeSurface>][] = [
    ["inside the canvas: shown where the body is", {}, { show: true, rect: { x: 200, y: 100, width: 400, height: 300 } }],
    ["fractions are rounded", { body: { x: 200.4, y: 100.6, width: 399.5, height: 300.2 } },
      { show: true, rect: { x: 200, y: 101, width: 400, height: 300 } }],
    ["minimised", { minimized: true }, { show: false, rect: null }],
    ["an overlay blocker", { blocked: true }, { show: false, rect: null }],
    ["a panel above overlaps it", { above: [{ x: 590, y: 390, width: 100, height: 100 }] }, { show: false, rect: null }],
    ["a panel above only touches it", { above: [{ x: 600, y: 100, width: 100, height: 100 }] },
      { show: true, rect: { x: 200, y: 100, width: 400, height: 300 } }],
    ["8 px out on the left: kept, not clipped sideways", { body: { x: 92, y: 100, width: 400, height: 300 } },
      { show: true, rect: { x: 92, y: 100, width: 400, height: 300 } }],
    ["9 px out on the left", { body: { x: 91, y: 100, width: 400, height: 300 } }, { show: false, rect: null }],
    ["9 px out on the right", { body: { x: 709, y: 100, width: 400, height: 300 } }, { show: false, rect: null }],
    ["partly above the canvas: clipped to its top", { body: { x: 200, y: 0, width: 400, height: 300 } },
      { show: true, rect: { x: 200, y: 50, width: 400, height: 250 } }],
    ["partly below: clipped to its bottom", { body: { x: 200, y: 600, width: 400, height: 300 } },
      { show: true, rect: { x: 200, y: 600, width: 400, height: 150 } }],
    ["entirely below the canvas", { body: { x: 200, y: 800, width: 400, height: 300 } }, { show: false, rect: null }],
    ["no width left", { body: { x: 200, y: 100, width: 0, height: 300 } }, { show: false, rect: null }],
    ["a popup over it: hidden, still reported", { popupCovers: [{ x: 150, y: 90, width: 80, height: 40 }] },
      { show: false, rect: { x: 200, y: 100, width: 400, height: 300 } }],
    ["a popup elsewhere", { popupCovers: [{ x: 700, y: 90, width: 80, height: 40 }] },
      { show: true, rect: { x: 200, y: 100, width: 400, height: 300 } }],
  ];
  it.each(cases)("%s", (_, change, expected) => {
    expect(placeSurface({ ...base, ...change })).toEqual(expected);
  });
});

describe("a tab's history", () => {
  let fake: FakeIpc;
  const store = new Map<string, string>();
  beforeEach(() => {
    fake = installFakeIpc();
    fake.handle("browser_tab_open", null);
    fake.handle("browser_tab_navigate", null);
    fake.handle("browser_tab_close", null);
    Object.assign(globalThis, {
      localStorage: {
        getItem: (k: string) => store.get(k) ?? null,
        setItem: (k: string, v: string) => void store.set(k, v),
      },
    });
  });
  afterEach(() => {
    tabs.close("t");
    store.clear();
  });
  const history = () => ({ list: [...tabs.getPanel("t")!.history], at: tabs.getPanel("t")!.current });
  // A load, and what the core says to keep of it when nothing is masked.
  const loaded = (url: string) => {
      tabs.onPageLoaded({tab_id: 't', url});
      tabs.onPageSaved({tab_id: 't', url, savedUrl: url, savedTitle: ''});
  };

  it("follows links, redirects and the page's own back and forward", async () => {
    await tabs.mount("t", "a.test", { x: 0, y: 0, w: 10, h: 10 });
    expect(fake.calls.at(-1)).toEqual({ cmd: "browser_tab_open", args: { tabId: "t", url: "https://a.test", x: 0, y: 0, w: 10, h: 10 } });
    loaded("https://a.test/");  // the same page, as the engine writes it
    expect(history()).toEqual({ list: ["https://a.test/"], at: 0 });
    expect(tabs.getPanel("t")!.title).toBe("a.test");

    tabs.navigate("t", "b.test");
    loaded("https://b.test/login?next=1");  // a redirect while loading replaces the entry
    expect(history()).toEqual({ list: ["https://a.test/", "https://b.test/login?next=1"], at: 1 });

    loaded("https://c.test/");  // a link the user followed inside the page
    expect(history()).toEqual({ list: ["https://a.test/", "https://b.test/login?next=1", "https://c.test/"], at: 2 });
    loaded("https://b.test/login?next=1#");  // the page went back by itself
    expect(history().at).toBe(1);
    loaded("https://c.test");  // and forward again
    expect(history().at).toBe(2);

    tabs.back("t");
    expect(fake.calls.at(-1)).toEqual({ cmd: "browser_tab_navigate", args: { tabId: "t", url: "https://b.test/login?next=1" } });
    tabs.navigate("t", "d.test");  // a new address cuts the forward entries
    expect(history()).toEqual({ list: ["https://a.test/", "https://b.test/login?next=1", "https://d.test"], at: 2 });

    expect(JSON.parse(store.get(tabs.VISITED_KEY)!).map((e: { host: string }) => e.host)).toEqual(["c.test", "b.test", "a.test"]);
  });

  it.each([
    ["Example Domain", "Example Domain"],
    ["  ", "a.test"],
    [undefined, "a.test"],
  ])("a page titled %j is named %j", async (title, name) => {
    await tabs.mount("t", "a.test", { x: 0, y: 0, w: 10, h: 10 });
    tabs.onPageLoaded({ tab_id: "t", url: "https://a.test/", ...(title === undefined ? {} : { title }) });
    expect(tabs.getPanel("t")!.title).toBe(name);
  });

  it('saves the address and title the core says to keep of a load, and nothing of it before', async () => {
      spawnBrowserPanel("http://shop.test/login", "t");
      await tabs.mount("t", "http://shop.test/login", {x: 0, y: 0, w: 10, h: 10});
      const before = {...getPanelOf('t', 'browser')!};
      // Until the core knows every secret to mask (a restored tab's are read back at start), the load
      // moves the tab on and names it, but the panel and the visited sites keep what they had.
      tabs.onPageLoaded({tab_id: 't', url: 'http://shop.test/account?pw=Lc3%21Hd6', title: 'Account Lc3!Hd6'});
      expect(tabs.getPanel('t')!.title).toBe('Account Lc3!Hd6');
      expect(getPanelOf('t', 'browser')?.browserUrl).toBe(before.browserUrl);
      expect(getPanelOf('t', 'browser')?.title).toBe(before.title);
      expect(store.get(tabs.VISITED_KEY) ?? '').not.toContain('Lc3');
      tabs.onPageSaved({
          tab_id: 't',
          url: 'http://shop.test/account?pw=Lc3%21Hd6',
          savedUrl: 'http://shop.test/account?pw=%E2%80%A2%E2%80%A2',
          savedTitle: 'Account ••••••',
      });
      expect(getPanelOf("t", "browser")?.browserUrl).toBe("http://shop.test/account?pw=%E2%80%A2%E2%80%A2");
      expect(getPanelOf("t", "browser")?.title).toBe("Account ••••••");
      expect(store.get(tabs.VISITED_KEY)).not.toContain("Lc3");
      // The tab itself goes on with the real address: back, forward and reload load what the page loaded.
      expect(tabs.currentUrl("t")).toBe("http://shop.test/account?pw=Lc3%21Hd6");
      // A page without a title of its own is kept under its host.
      tabs.onPageLoaded({tab_id: 't', url: 'http://shop.test/home'});
      tabs.onPageSaved({tab_id: 't', url: 'http://shop.test/home', savedUrl: 'http://shop.test/home', savedTitle: ' '});
      expect(getPanelOf("t", "browser")?.browserUrl).toBe("http://shop.test/home");
      expect(getPanelOf('t', 'browser')?.title).toBe('shop.test');
      clearCanvas();
  });

  it.each([
    ["its own title", "Typed form", "Typed form"],
    ["no title", "  ", "a.test"],
  ])("a tab that kept its page while this page came back shows that page, with %s", async (_, title, name) => {
    // The panel's saved address is older than where its page is now.
    fake.handle("browser_tab_open", { kept: true, url: "https://a.test/form?step=2", title });
    await tabs.mount("t", "a.test", { x: 0, y: 0, w: 10, h: 10 });
    expect(tabs.isOpen("t")).toBe(true);
    expect(history()).toEqual({ list: ["https://a.test/form?step=2"], at: 0 });
    expect(tabs.getPanel("t")).toMatchObject({ title: name, isLoading: false });
    tabs.reload("t");
    expect(fake.calls.at(-1)).toEqual({ cmd: "browser_tab_navigate", args: { tabId: "t", url: "https://a.test/form?step=2" } });
  });

  it("a failed open is shown, and the tab counts as not open", async () => {
    fake.fail("browser_tab_open", "Failed to add child webview: no");
    await tabs.mount("t", "", { x: 0, y: 0, w: 10, h: 10 });
    expect(tabs.isOpen("t")).toBe(false);
    expect(tabs.getPanel("t")!.openError).toBe("Failed to add child webview: no");
    expect(tabs.getPanel("t")!.isLoading).toBe(false);
  });
});

describe("a tab's placement", () => {
  let fake: FakeIpc;
  let release: (() => void)[];
  beforeEach(() => {
    fake = installFakeIpc();
    release = [];
    // Each call stays unanswered until the test lets it go, as a busy shell would.
    const held = () => new Promise<null>((done) => release.push(() => done(null)));
    fake.handle("browser_tab_open", held);
    fake.handle("browser_tab_set_bounds", held);
    fake.handle("browser_tab_hide", held);
    fake.handle("browser_tab_close", null);
  });
  afterEach(() => tabs.close("p"));
  const placements = () => fake.calls.filter((c) => c.cmd !== "browser_tab_open").map((c) => c.cmd === "browser_tab_hide" ? "hide" : `${c.args.x}`);
  const answerAll = async () => {
    for (let i = 0; i < 20; i++) {
      release.splice(0).forEach((go) => go());
      await new Promise((r) => setTimeout(r, 0));
    }
  };

  it("waits for the open, sends one call at a time, and the newest placement is the one that lands last", async () => {
    void tabs.mount("p", "a.test", { x: 0, y: 0, w: 10, h: 10 });
    tabs.setBounds("p", { x: 1, y: 0, w: 10, h: 10 });
    await new Promise((r) => setTimeout(r, 0));
    expect(placements()).toEqual([]);  // the webview does not exist until the open is answered

    release.splice(0).forEach((go) => go());
    await new Promise((r) => setTimeout(r, 0));
    expect(placements()).toEqual(["1"]);
    // While that move is in flight: a hide, then two moves. Only the last is still wanted.
    tabs.hide("p");
    tabs.setBounds("p", { x: 2, y: 0, w: 10, h: 10 });
    tabs.setBounds("p", { x: 3, y: 0, w: 10, h: 10 });
    expect(placements()).toEqual(["1"]);
    await answerAll();
    expect(placements()).toEqual(["1", "3"]);

    // Two in one task: the hide replaces the move before anything is sent.
    tabs.setBounds("p", { x: 4, y: 0, w: 10, h: 10 });
    tabs.hide("p");
    await answerAll();
    expect(placements()).toEqual(["1", "3", "hide"]);
  });
});

describe("a tooltip near page views", () => {
  const view = { width: 1000, height: 700 };
  const tip = { width: 80, height: 24 };
  // A toolbar button at (100, 100) 30×30; page views are the areas a tip must keep off.
  const anchor = { left: 100, top: 100, right: 130, bottom: 130, width: 30, height: 30, x: 100, y: 100 } as DOMRect;
  const below = { x: 0, y: 132, width: 1000, height: 568 };
  const above = { x: 0, y: 0, width: 1000, height: 99 };
  it.each([
    ["nothing in the way: below", [], { left: 75, top: 138, covers: false }],
    ["a page below: above", [below], { left: 75, top: 68, covers: false }],
    ["pages above and below: beside", [below, above], { left: 138, top: 103, covers: false }],
    ["pages all around: below, over the page", [{ x: 0, y: 0, width: 1000, height: 700 }], { left: 75, top: 138, covers: true }],
  ])("%s", (_name, avoid, spot) => {
    expect(placeTip(anchor, tip, view, avoid)).toEqual(spot);
  });
});

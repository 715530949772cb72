import { describe, expect, it } from "vitest";
import { accountsOf, amountOf, barRects, chartPoints, dailySpending, dollars, monthDay, spendingByCategory, totals, transactionsOf } from "../../src/kivo/finance";
import { genres, geoPointOf, mediaSlides, productImages, productSpecs, rideMap, soldOut, minutesText, pulseCommentCount, pulseComments, pulseCount, ratingColour } from "../../src/kivo/grid-views";
import { cycleRepeat, nextIndex, prevIndex, progressOf, soundcloudWidgetUrl } from "../../src/kivo/music-player";

describe("finance charts", () => {
  it("totals spending per day, oldest first, income and undated spending apart", () => {
    const list = transactionsOf([
      { id: "a", amount: -5, date: "2026-05-03T09:00:00Z" },
      { id: "b", amount: -7.5, created_at: "2026-05-01" },
      { id: "c", amount: 100, date: "2026-05-02" },
      { id: "d", amount: 2, direction: "out", timestamp: "2026-05-03" },
      { id: "e", amount: -1 },
    ]);
    expect(dailySpending(list)).toEqual([
      { day: "2026-05-01", total: 7.5 },
      { day: "2026-05-03", total: 7 },
      { day: "unknown", total: 1 },
    ]);
    expect(["2026-05-01", "unknown"].map(monthDay)).toEqual(["05-01", "unknown"]);
  });

  it.each([
    // values, width, height → points (x, y)
    [[0, 10, 5], 280, 60, [{ x: 4, y: 48 }, { x: 140, y: 4 }, { x: 276, y: 26 }]],
    [[0, 0], 280, 60, [{ x: 4, y: 48 }, { x: 276, y: 48 }]],
    [[3], 280, 80, [{ x: 140, y: 4 }]],
    [[-2, 4], 100, 40, [{ x: 4, y: 28 }, { x: 96, y: 4 }]],
  ])("places %j in a %d × %d line chart", (values, w, h, points) => {
    const g = chartPoints(values, w, h);
    expect(g.points).toEqual(points);
    expect(g.baseline).toBe(h - 12);
  });

  it("draws one bar per day, the largest full height and zero flat", () => {
    expect(barRects([0, 8, 4, 2], 280, 80)).toEqual([
      { x: 7, y: 68, width: 56, height: 0, centre: 35 },
      { x: 77, y: 4, width: 56, height: 64, centre: 105 },
      { x: 147, y: 36, width: 56, height: 32, centre: 175 },
      { x: 217, y: 52, width: 56, height: 16, centre: 245 },
    ]);
    expect(barRects([], 280, 80)).toEqual([]);
  });
});

describe("finance arithmetic", () => {
  it.each([
    [12, 12],
    ["12.5", 12.5],
    [{ value: 3 }, 3],
    [{ amount: "4" }, 4],
    ["abc", 0],
    [null, 0],
  ])("amount %j is %d", (v, n) => expect(amountOf(v)).toBe(n));

  it("a transaction of −20 without a direction is spending of 20; directions win over signs", () => {
    const list = transactionsOf([
      { id: "a", amount: -20 },
      { id: "b", amount: 30, direction: "debit" },
      { id: "c", amount: { value: 50 }, direction: "credit", date: "2026-05-04T10:00:00Z" },
      { id: "acct", balance: 10, amount: 5 },
      { id: "a", amount: -99 },
    ]);
    expect(list.map((t) => [t.id, t.amount, t.out, t.day])).toEqual([
      ["a", 20, true, "unknown"],
      ["b", 30, true, "unknown"],
      ["c", 50, false, "2026-05-04"],
    ]);
    expect(totals(list)).toMatchObject({ spending: 50, income: 50, net: 0, spendingCount: 2, incomeCount: 1 });
  });

  it("accounts are those with a balance or a type, one per id", () => {
    expect(accountsOf([{ id: "1", balance: "10.5" }, { id: "1", balance: 3 }, { id: "2", account_type: "savings" }, { amount: 3 }]).map((a) => [a.id, a.balance])).toEqual([
      ["1", 10.5],
      ["2", 0],
    ]);
  });

  it("spending by category: largest first, colours in order of appearance, unnamed as other", () => {
    const byCat = spendingByCategory(transactionsOf([
      { id: "1", amount: -5, category: "food" },
      { id: "2", amount: -15 },
      { id: "3", amount: -5, category: "food" },
      { id: "4", amount: 100 },
    ]), "Other");
    expect(byCat.map((c) => [c.category, c.total, c.colour, Math.round(c.share * 100)])).toEqual([
      ["Other", 15, "#f59e0b", 60],
      ["food", 10, "#ef4444", 40],
    ]);
  });

  it.each([
    [1234.5, "en", false, "$1,234.50"],
    [1234.5, "es", false, "$1234,50"],
    [1234.5, "en", true, "$••••••"],
  ])("%d in %s (hidden %s) reads %s", (v, locale, hidden, shown) => expect(dollars(v, locale, hidden)).toBe(shown));
});

describe("media and ride figures", () => {
  it.each([
    [999, "likes", "999"],
    [1000, "likes", "1000"],
    [1500, "likes", "1.5K"],
    [1500, "views", "2K"],
    [23_400, "views", "23K"],
  ] as const)("%d %s read %s", (n, kind, shown) => expect(pulseCount(n, kind)).toBe(shown));

  it.each([
    [8, "#22c55e"],
    [7.9, "#eab308"],
    [6, "#eab308"],
    [5.9, "#ef4444"],
  ])("a rating of %d is %s", (r, colour) => expect(ratingColour(r)).toBe(colour));

  it.each([
    ["media_items of addresses and objects", { media_items: ["https://a/1.jpg", "https://a/2.mp4", { type: "video", thumbnail_url: "https://a/3.jpg", url: "https://a/3.mp4" }, { url: "https://a/4.png" }, 5, {}] },
      [{ src: "https://a/1.jpg", video: false }, { src: "https://a/2.mp4", video: true }, { src: "https://a/3.jpg", video: true }, { src: "https://a/4.png", video: false }]],
    ["no media_items: the post's own image", { image_url: "https://a/p.jpg" }, [{ src: "https://a/p.jpg", video: false }]],
    ["a video post without an image", { media_type: "video", video_url: "https://a/v.mp4" }, [{ src: undefined, video: true }]],
    ["empty media_items", { media_items: [], thumbnail_url: "https://a/t.jpg" }, [{ src: "https://a/t.jpg", video: false }]],
  ])("slides: %s", (_, post, slides) => expect(mediaSlides(post)).toEqual(slides));

  it("comments: up to six shown from a list, counted from the count, the list or a number", () => {
    const list = [
      { author: { name: "Ana" }, text: "one" },
      { user: "bo", body: "two" },
      "three",
      { author: "cy" },
      ...["4", "5", "6", "7"].map((text) => ({ text })),
    ];
    expect(pulseComments({ comments: list })).toEqual([
      { author: "Ana", text: "one" },
      { author: "bo", text: "two" },
      { author: "", text: "three" },
      { author: "", text: "4" },
      { author: "", text: "5" },
      { author: "", text: "6" },
    ]);
    expect(pulseComments({ comments: 12 })).toEqual([]);
    expect([pulseCommentCount({ comments_count: 3, comments: list }), pulseCommentCount({ comments: list }), pulseCommentCount({ comments: 12 }), pulseCommentCount({})])
      .toEqual([3, 8, 12, undefined]);
  });

  it.each([
    [{ lat: 19.4, lng: -99.1 }, { lat: 19.4, lng: -99.1 }],
    [{ lat: "19.4", lng: "-99.1" }, { lat: 19.4, lng: -99.1 }],
    [{ lat: 91, lng: 0 }, undefined],
    [{ lat: 0, lng: 181 }, undefined],
    [{ lat: 10 }, undefined],
    [{ lat: "", lng: "" }, undefined],
    ["Home", undefined],
  ])("the ride end %j is at %j", (place, point) => expect(geoPointOf(place)).toEqual(point));

  it("frames pick-up and drop-off with their margins, north up", () => {
    const map = rideMap({ lat: 19.43, lng: -99.13 }, { lat: 19.41, lng: -99.17 }, 320, 180);
    expect(map.box.west).toBeCloseTo(-99.18, 9);
    expect(map.box.east).toBeCloseTo(-99.12, 9);
    expect(map.box.south).toBeCloseTo(19.405, 9);
    expect(map.box.north).toBeCloseTo(19.435, 9);
    // Pick-up: 0.05 of 0.06 east of the west edge, 0.005 of 0.03 below the north edge.
    expect(map.pickup).toEqual({ x: 266.7, y: 30 });
    expect(map.dropoff).toEqual({ x: 53.3, y: 150 });
    // The same place at both ends still has a box to draw in.
    expect(rideMap({ lat: 0, lng: 0 }, { lat: 0, lng: 0 }, 320, 180).pickup).toEqual({ x: 160, y: 90 });
  });

  it("products: pictures once each, specifications from an object or a list, stock", () => {
    expect(productImages({ images: ["a", "b", 3, ""], image_url: "a", cover_url: "c" })).toEqual(["a", "b", "c"]);
    expect(productSpecs({ specifications: { Weight: "1 kg", Cores: 8, Nested: { x: 1 }, Wifi: true } })).toEqual([["Weight", "1 kg"], ["Cores", "8"], ["Wifi", "true"]]);
    expect(productSpecs({ attributes: [{ name: "Colour", value: "red" }, { label: "Size", value: 42 }, { value: "no name" }, "x"] })).toEqual([["Colour", "red"], ["Size", "42"]]);
    expect(productSpecs({ specs: "plain text" })).toEqual([]);
    expect([soldOut({ in_stock: false }), soldOut({ availability: "out_of_stock" }), soldOut({}), soldOut({ in_stock: true, availability: "preorder" })])
      .toEqual([true, true, false, false]);
  });

  it("runtimes and genres", () => {
    expect([minutesText(45), minutesText(60), minutesText(105)]).toEqual(["45m", "1h 0m", "1h 45m"]);
    expect(genres("Drama, Sci-Fi/Thriller")).toEqual(["Drama", "Sci-Fi", "Thriller"]);
  });
});

describe("music player rules", () => {
  it.each([
    ["https://soundcloud.com/artist/track", "#FF7A3D", "url=https%3A%2F%2Fsoundcloud.com%2Fartist%2Ftrack&auto_play=true&hide_related=true&show_comments=false&show_user=false&show_reposts=false&visual=false&color=%23FF7A3D"],
    [" https://soundcloud.com/a?b=1&c=2 ", undefined, "url=https%3A%2F%2Fsoundcloud.com%2Fa%3Fb%3D1%26c%3D2&auto_play=true&hide_related=true&show_comments=false&show_user=false&show_reposts=false&visual=false"],
    ["https://soundcloud.com/a", "var(--accent)", "url=https%3A%2F%2Fsoundcloud.com%2Fa&auto_play=true&hide_related=true&show_comments=false&show_user=false&show_reposts=false&visual=false"],
    ["javascript:alert(1)", "#FF7A3D", undefined],
    ["soundcloud.com/a", "#FF7A3D", undefined],
    [42, "#FF7A3D", undefined],
  ])("the widget for %j in %s", (track, accent, query) =>
    expect(soundcloudWidgetUrl(track, accent)).toBe(query === undefined ? undefined : `https://w.soundcloud.com/player/?${query}`));

  it("next: the following track; after the last the first with repeat all, else stay; shuffle picks at random", () => {
    expect(nextIndex(0, 3, false, "off")).toBe(1);
    expect(nextIndex(2, 3, false, "all")).toBe(0);
    expect(nextIndex(2, 3, false, "off")).toBe(2);
    expect(nextIndex(2, 3, false, "one")).toBe(2);
    expect(nextIndex(0, 3, true, "off", () => 0.99)).toBe(2);
    expect(nextIndex(-1, 0, false, "all")).toBe(-1);
    expect([prevIndex(2), prevIndex(0)]).toEqual([1, 0]);
  });

  it("repeat cycles off, all, one; progress stops at the end", () => {
    expect([cycleRepeat("off"), cycleRepeat("all"), cycleRepeat("one")]).toEqual(["all", "one", "off"]);
    expect([progressOf(30, 120), progressOf(200, 120), progressOf(5, undefined)]).toEqual([0.25, 1, 0]);
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { addToCart, cartByShop, cartCount, cartItems, cartTotal, clearCart, formatCartPrice, setQuantity } from "../../src/cart/store";
import { formatCpu, formatMemory, HEAVY_PROCESS_BYTES, sortProcesses, tabChip } from "../../src/resources/format";

const MIB = 1024 * 1024;

describe("resource figures", () => {
  it.each([
    [undefined, "—"],
    [-1, "—"],
    [512, "512 B"],
    [1536, "2 KB"],
    [499 * MIB, "499 MB"],
    [3.25 * 1024 * MIB, "3.3 GB"],
    [12.6 * 1024 * MIB, "13 GB"],
  ])("memory %s reads %s", (bytes, shown) => expect(formatMemory(bytes)).toBe(shown));

  it.each([
    [undefined, "—"],
    [3.14159, "3.1 %"],
    [12.6, "13 %"],
  ])("cpu %s reads %s", (cpu, shown) => expect(formatCpu(cpu)).toBe(shown));

  it("a process of exactly 750 MiB is heavy", () => {
    expect(750 * MIB >= HEAVY_PROCESS_BYTES).toBe(true);
    expect(750 * MIB - 1 >= HEAVY_PROCESS_BYTES).toBe(false);
  });

  it("sorts by memory then id, or by cpu with missing values last", () => {
    const rows = [
      { pid: 3, kind: "ui", footprintBytes: 10, webviews: [] },
      { pid: 1, kind: "gpu", footprintBytes: 10, cpuPercent: 5, webviews: [] },
      { pid: 2, kind: "webcontent", footprintBytes: 50, webviews: [] },
    ];
    expect(sortProcesses(rows, "memory").map((r) => r.pid)).toEqual([2, 1, 3]);
    expect(sortProcesses(rows, "cpu").map((r) => r.pid)).toEqual([1, 2, 3]);
  });
});

describe("the cart", () => {
  beforeEach(() => clearCart());

  it("the same product of the same shop twice is one line with quantity 2; another shop is another line", () => {
    addToCart({ id: "p1", title: "Mug", price: { value: 10, currency: "EUR" } }, "shopio", "Shopio");
    addToCart({ id: "p1", title: "Mug", price: { value: 10, currency: "EUR" } }, "shopio", "Shopio");
    addToCart({ id: "p1", title: "Mug", price: 4 }, "munchy", "Munchy");
    expect(cartItems()).toHaveLength(2);
    expect(cartItems()[0]).toMatchObject({ productId: "p1", quantity: 2, price: 10, currency: "EUR", name: "Mug" });
    expect(cartItems()[1]).toMatchObject({ currency: "MXN", price: 4 });
    expect(cartCount()).toBe(3);
    expect(cartTotal()).toBe(24);
    expect(cartByShop().map((s) => [s.shopName, s.subtotal])).toEqual([["Shopio", 20], ["Munchy", 4]]);
  });

  it("decreasing a quantity of 1 removes the line", () => {
    addToCart({ sku: "s-1", name: "Pen", price: 2 }, "shopio", "Shopio");
    setQuantity(cartItems()[0]!.id, 0);
    expect(cartItems()).toEqual([]);
  });

  it.each([
    [["EUR"], "de-DE", "12,50 €"],
    [["EUR", "USD"], "en", "12.50"],
    [["EURO"], "en", "12.50 EURO"],
  ])("prices in %j read %s", (currencies, locale, shown) => expect(formatCartPrice(12.5, currencies, locale).replace(/\u00a0/g, " ")).toBe(shown));
});

describe("a browser panel's resource chip", () => {
  const MIB = 1024 * 1024;
  const snapshot = {
    platformSupported: true,
    tabs: [
      { label: "orvane-tab-p1", tabId: "p1", pid: 7, footprintBytes: 499 * MIB, cpuPercent: 3.25, sharedWith: [] },
      { label: "orvane-tab-p2", pid: 8, footprintBytes: 500 * MIB, cpuPercent: 12, sharedWith: ["orvane-tab-p3", "main"] },
    ],
  };
  const name = (label: string) => ({ "orvane-tab-p3": "News", main: "Orvane window" })[label] ?? label;
  it.each([
    ["a tab found by id", snapshot, "p1", { visible: true, measured: true, memory: "499 MB", cpu: "3.3 %", heavy: false, sharedWith: [] }],
    ["a tab found by label, heavy and shared", snapshot, "p2", { visible: true, measured: true, memory: "500 MB", cpu: "12 %", heavy: true, sharedWith: ["News", "Orvane window"] }],
    ["a tab not measured yet", snapshot, "p9", { visible: true, measured: false, memory: "…", cpu: "—", heavy: false, sharedWith: [] }],
    ["no snapshot yet", null, "p1", { visible: true, measured: false, memory: "…", cpu: "—", heavy: false, sharedWith: [] }],
    ["a platform that cannot be measured", { platformSupported: false, tabs: [] }, "p1", { visible: false, measured: false, memory: "…", cpu: "—", heavy: false, sharedWith: [] }],
  ])("%s", (_, snap, id, chip) => expect(tabChip(snap, id, name)).toEqual(chip));
});

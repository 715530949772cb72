import { describe, expect, it } from "vitest";
import { asContentLanguageReport } from "../../src/kivo/content-language";
import { chooserTargets, claimUnsupportedBanner } from "../../src/kivo/language-choice";

describe("the target-language chooser", () => {
  // served, the service's languages, interface language → choices
  it.each([
    ["de", ["de", "fr"], "en", [{ tag: "fr", via: "service" }, { tag: "es", via: "machine" }]],
    ["de", ["de", "fr"], "es", [{ tag: "fr", via: "service" }, { tag: "en", via: "machine" }]],
    // The service's own English stays: asking it is better than a machine translation.
    ["es", ["es", "en-GB"], "en", [{ tag: "en-GB", via: "service" }]],
    ["es", [], "en", []],
    ["es-419", ["es-ES", "ES"], "en", []],
    [undefined, undefined, "en", [{ tag: "es", via: "machine" }]],
  ] as const)("served %s, service has %j, reader in %s", (served, contentLanguages, ui, expected) => {
    expect(chooserTargets({ served, contentLanguages }, ui)).toEqual(expected);
  });
});

describe("the unsupported banner", () => {
  const unsupported = asContentLanguageReport({ state: "unsupported", served: "de", requested: ["en"] });
  const fallback = asContentLanguageReport({ state: "fallback", served: "de", requested: ["en"] });

  it("shows on the first showing of a service only, and only for an unsupported report", () => {
    const shown = new Set<string>();
    expect(claimUnsupportedBanner("dailo", unsupported, shown)).toBe(true);
    expect(claimUnsupportedBanner("dailo", unsupported, shown)).toBe(false);
    expect(claimUnsupportedBanner("tunely", fallback, shown)).toBe(false);
    expect(claimUnsupportedBanner("tunely", unsupported, shown)).toBe(false);
    expect(claimUnsupportedBanner("vidora", undefined, shown)).toBe(false);
    expect(claimUnsupportedBanner("shoply", unsupported, shown)).toBe(true);
  });
});

// Service themes as drawn: the app's chrome inside a painted frame, gradient titles, the brand's
// halo, one frame of ambient motion at a time, reduced motion, and the language line's choices.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const provider = (name: string) => ({ name, domain: `${name.toLowerCase()}.example` });
const route = (id: string) => ({
  kivo_type: "kivo:route",
  id,
  origin: "Home",
  destination: "Work",
  steps: [{ instruction: "Left" }, { instruction: "Right" }],
});
const result = { kivo_type: "kivo:search_result", id: "s1", title: "Timetables", url: "https://ridely.example/t" };

/** Adds a themed panel of `service` and waits until its frame has painted the service's surface. */
async function addThemed(service: string, theme: unknown, items: unknown[] = [route(`${service}-r1`), result]) {
  await page.evaluate(
    ({ service, theme, items, provider }) => {
      (window as any).__orvane.store.addRawData(service, { items }, {}, { rendering: { theme } }, undefined, provider);
    },
    { service, theme, items, provider: provider(service[0]!.toUpperCase() + service.slice(1)) },
  );
  const frame = page.locator(".orvane-service-frame", { has: page.locator(`.orvane-item[data-item-id^="${service}-"]`) });
  await frame.locator(".orvane-kivo-chip", { hasText: "Styled by" }).waitFor();
  return frame;
}

const dark = { surface: "#ffffff", ink: "#eeeeee", accent: "#ffd400", accent_secondary: "#22d3ee", ramp: ["#ffd400", "#ff7a3d"] };

describe("themed frames", () => {
  it("the app's chrome keeps the app's background and text inside a painted frame; the width is marked", async () => {
    ({ page } = await harness.open());
    const frame = await addThemed("ridely", { palette: { dark, light: dark } });
    const look = await frame.evaluate((el) => {
      const line = el.querySelector(".orvane-attribution")!;
      const root = getComputedStyle(document.documentElement);
      const rgb = (hex: string) => {
        const probe = document.createElement("i");
        probe.style.color = hex;
        document.body.appendChild(probe);
        const out = getComputedStyle(probe).color;
        probe.remove();
        return out;
      };
      return {
        frame: getComputedStyle(el).backgroundColor,
        line: getComputedStyle(line).backgroundColor,
        lineText: getComputedStyle(line).color,
        appBg: rgb(root.getPropertyValue("--bg").trim()),
        appText: rgb(root.getPropertyValue("--text").trim()),
        sheets: document.querySelectorAll("#__orvane-chrome-tokens").length,
      };
    });
    expect(look.frame).toBe("rgb(255, 255, 255)");
    expect(look.line).toBe(look.appBg);
    expect(look.lineText).toBe(look.appText);
    expect(look.sheets).toBe(1);

    await frame.evaluate((el) => (el.style.width = "300px"));
    await page.locator('.orvane-service-frame[data-kivo-width="narrow"]').waitFor();
    await frame.evaluate((el) => (el.style.width = "640px"));
    await page.locator('.orvane-service-frame[data-kivo-width="regular"]').waitFor();
  });

  it("gradient titles draw the pushed ramp, and the attributed brand carries its halo", async () => {
    ({ page } = await harness.open());
    const theme = {
      palette: { dark, light: dark },
      ink: { title: "gradient" },
      brand: { wordmark: { text: "Ridely", ink: "gradient" }, halo: "glow_rings" },
      typography: { scale: "generous", display: { provider: "google", family: "JetBrains Mono", weights: [400, 700], generic: "monospace" } },
      shape: { spacing: "airy", border: "heavy" },
    };
    const frame = await addThemed("ridely", theme);
    const drawn = await frame.evaluate((el) => {
      const title = getComputedStyle(el.querySelector(".orvane-kivo-title")!);
      const halo = el.querySelector(".orvane-brand-halo");
      return {
        image: title.backgroundImage,
        fill: title.webkitTextFillColor,
        ramp: getComputedStyle(el).getPropertyValue("--kivo-t-ramp").trim(),
        halo: halo ? getComputedStyle(halo).boxShadow : "none",
        wordmark: el.querySelector(".orvane-brand-wordmark")?.getAttribute("data-ink"),
        titleSize: title.fontSize,
        titleFace: title.fontFamily,
        card: [getComputedStyle(el.querySelector(".orvane-kivo-card")!).paddingTop, getComputedStyle(el.querySelector(".orvane-kivo-card")!).borderTopWidth],
      };
    });
    // Yellow to orange does not read on white: the stops were pushed toward the ink.
    expect(drawn.ramp).toMatch(/^linear-gradient\(90deg, #[0-9a-f]{6}, #[0-9a-f]{6}\)$/);
    expect(drawn.ramp).not.toContain("#ffd400");
    expect(drawn.image).toContain("linear-gradient");
    expect(drawn.fill).toBe("rgba(0, 0, 0, 0)");
    expect(drawn.halo).not.toBe("none");
    expect(drawn.wordmark).toBe("gradient");
    // The cards follow the theme's type and shape without knowing about themes: 14 px × 1.25.
    expect(drawn.titleSize).toBe("17.5px");
    expect(drawn.titleFace).toContain("JetBrains Mono");
    expect(drawn.card).toEqual(["18px", "3px"]);
  });

  it("only the frame touched last runs its ambient motion", async () => {
    ({ page } = await harness.open());
    const theme = { palette: { dark, light: dark }, brand: { wordmark: { text: "Svc" } }, ambient: { mark: "breathe", connector: "flow" } };
    const running = () => page.locator('.orvane-service-frame[data-kivo-ambient-run="on"]');
    const first = await addThemed("ridely", theme);
    // In view before the second comes: on a loaded machine both could otherwise arrive in one update.
    await first.and(running()).waitFor();
    const second = await addThemed("tripo", theme, [route("tripo-r1")]);
    const monogramAnimation = (frame: typeof first) =>
      frame.evaluate((el) => getComputedStyle(el.querySelector(".orvane-brand-monogram")!).animationName);

    // Both came into view; the one added last came last.
    await second.and(running()).waitFor();
    expect(await running().count()).toBe(1);
    expect(await monogramAnimation(second)).toBe("orvane-kivo-breathe");
    expect(await monogramAnimation(first)).toBe("none");

    await first.dispatchEvent("pointerdown");
    await first.and(running()).waitFor();
    expect(await running().count()).toBe(1);
    expect(await monogramAnimation(second)).toBe("none");
    expect(await first.evaluate((el) => getComputedStyle(el.querySelector("ol.orvane-kivo-list > li")!, "::before").animationName)).toBe("orvane-kivo-flow");
  });

  it("with the system's reduced motion nothing moves, whatever the theme declares", async () => {
    ({ page } = await harness.open());
    await page.emulateMedia({ reducedMotion: "reduce" });
    const theme = {
      palette: { dark, light: dark },
      motion: { duration: "long", entrance: "rise", stagger: "cascade", hover: "lift" },
      brand: { wordmark: { text: "Svc" } },
      ambient: { mark: "breathe" },
    };
    const frame = await addThemed("ridely", theme);
    const state = await frame.evaluate((el) => ({
      // The engine may write a zero time as "0s".
      duration: parseFloat(getComputedStyle(el).getPropertyValue("--kivo-t-duration")),
      stagger: parseFloat(getComputedStyle(el).getPropertyValue("--kivo-t-stagger")),
      reduced: el.getAttribute("data-kivo-reduced-motion"),
      entrance: getComputedStyle(el.querySelector(".orvane-item")!).animationName,
      mark: getComputedStyle(el.querySelector(".orvane-brand-monogram")!).animationName,
      ambient: el.getAttribute("data-kivo-ambient-mark"),
    }));
    expect(state).toEqual({ duration: 0, stagger: 0, reduced: "true", entrance: "none", mark: "none", ambient: "still" });
  });
});

describe("the page's theme", () => {
  it("a frame without a background of its own measures its text colours on the page the theme switch shows", async () => {
    ({ page } = await harness.open("/harness/"));
    // No provider: the frame may not paint, so the page is its background.
    const theme = { palette: { dark: { surface: "#101010", accent: "#ffd400" }, light: { surface: "#ffffff", accent: "#ffd400" } } };
    await page.evaluate(({ theme, items }) => {
      (window as any).__orvane.store.addRawData("ridely", { items }, {}, { rendering: { theme } });
    }, { theme, items: [route("ridely-r1"), result] });
    const frame = page.locator(".orvane-service-frame").first();
    await frame.waitFor();
    // Contrast of the frame's accent text on the page's background, as both are drawn now.
    const contrast = () =>
      frame.evaluate((el) => {
        const rgb = (colour: string) => {
          const probe = document.createElement("i");
          probe.style.color = colour;
          document.body.appendChild(probe);
          const parts = getComputedStyle(probe).color.match(/\d+(\.\d+)?/g)!.slice(0, 3).map(Number);
          probe.remove();
          return parts;
        };
        const lum = (c: number[]) =>
          c.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i]!, 0);
        const text = lum(rgb(getComputedStyle(el).getPropertyValue("--kivo-t-accent-text").trim()));
        const page = lum(rgb(getComputedStyle(document.documentElement).getPropertyValue("--bg").trim()));
        return (Math.max(text, page) + 0.05) / (Math.min(text, page) + 0.05);
      });
    const themeButton = page.locator('.orvane-topbar [data-tour="theme"]');
    const start = await page.evaluate(() => document.documentElement.getAttribute("data-theme") ?? "dark");
    for (const shown of start === "light" ? ["dark", "light", "dark"] : ["light", "dark", "light"]) {
      await themeButton.click();
      await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-theme") ?? "dark")).toBe(shown);
      await expect.poll(contrast, { message: `accent text on the ${shown} page` }).toBeGreaterThanOrEqual(4.5);
    }
  });
});

describe("language line", () => {
  it("says once that a service lacks the reader's language, and offers the service's and machine languages", async () => {
    ({ page } = await harness.open());
    const add = () =>
      page.evaluate(() => {
        const store = (window as any).__orvane.store;
        return store.addRawData("dailo", { items: [{ id: "n1", title: "Hallo Welt" }] }, {}, undefined, { state: "unsupported", served: "de", requested: ["en"] }, undefined, {
          contentLanguages: ["de", "fr"],
        }).panelId as string;
      });
    const panelId = await add();
    const banner = page.locator(".orvane-language-banner");
    await banner.getByText("This service only publishes in German; it has nothing in English.").waitFor();

    const asked: unknown[] = [];
    await page.exposeFunction("__asked", (detail: unknown) => asked.push(detail));
    await page.evaluate(() => window.addEventListener("orvane:submit-query", (e) => (window as any).__asked((e as CustomEvent).detail)));
    const notice = page.locator(".orvane-language-notice");
    await notice.getByRole("button", { name: "Other languages" }).click();
    const menu = page.getByRole("menu");
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["French, from the service", "Spanish, machine translation"]);
    await menu.getByRole("menuitem", { name: "French, from the service" }).click();
    await expect.poll(() => asked.length).toBe(1);
    expect(asked[0]).toMatchObject({ language: "fr" });
    expect((asked[0] as { text: string }).text).toContain("French");

    let translated: any;
    await page.route(`${harness.base}/gateway/v1/kivo/translate`, async (r) => {
      translated = r.request().postDataJSON();
      await r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ objects: [{ id: "n1", title: "Hola mundo" }], translation: { translated: 1, candidates: 1, cached: 0 } }) });
    });
    await notice.getByRole("button", { name: "Other languages" }).click();
    await menu.getByRole("menuitem", { name: "Spanish, machine translation" }).click();
    await expect.poll(() => translated).toMatchObject({ service_id: "dailo", from: "de", to: "es" });

    // Shown again in this run, the service's panel keeps its line but not the banner.
    await page.evaluate((id) => (window as any).__orvane.store.closePanel(id), panelId);
    await banner.waitFor({ state: "detached" });
    await add();
    await notice.waitFor();
    expect(await banner.count()).toBe(0);
  });
});

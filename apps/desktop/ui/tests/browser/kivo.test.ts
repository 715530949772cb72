// Service data in the main window: hostile HTML from a service never runs, whether or not the page
// policy is there to stop it, and the object renderers draw the cards the data asks for.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { HOSTILE_HTML, HOSTILE_LINKS } from "./hostile";
import { drawnBox, useHarness } from "./harness";

const harness = useHarness();
let page: Page;

const ran = () => page.evaluate(() => (window as any).__ran as string[]);

/** Answers /pixel-N.png on the page's own origin with a one-pixel image. */
const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");
const servePixels = () => page.route(/\/pixel-\d\.png$/, (route) => route.fulfill({ status: 200, contentType: "image/png", body: PIXEL }));

/**
 * Answers the core's fetch of KIVO documents in the page's fake shell: each path under the KIVO base
 * gets its document as JSON text, any other address the core's 404.
 */
function serveDocuments(docs: Record<string, unknown>) {
  return page.evaluate(({ base, docs }) => {
    (window as any).__orvane.fake.handle("fetch_url", (args: { url: string }) => {
      const path = args.url.startsWith(base) ? args.url.slice(base.length) : "";
      if (!Object.hasOwn(docs, path)) throw "HTTP 404 Not Found";
      return JSON.stringify(docs[path]);
    });
  }, { base: `${harness.base}/kivo`, docs });
}

/** The core fetches the page asked for so far, as {url, language}. */
const documentFetches = () =>
  page.evaluate(() => ((window as any).__orvane.fake.calls as { cmd: string; args: unknown }[]).filter((c) => c.cmd === "fetch_url").map((c) => c.args));

/** Checks the DOM under `root` holds nothing that can run: no active elements, handlers or script links. */
function liveDanger(root: string) {
  return page.evaluate((root) => {
    const host = document.querySelector(root)!;
    const found: string[] = [];
    for (const el of host.querySelectorAll("*")) {
      if (/^(script|iframe|object|embed|svg|math|form|input|button|style|video|source|details)$/i.test(el.localName)) found.push(el.localName);
      for (const a of el.attributes) {
        if (/^on/i.test(a.name)) found.push(`${el.localName}[${a.name}]`);
        if (/^(href|src|action|srcdoc|data)$/i.test(a.name) && !/^(https?:|#$)/.test(a.value)) found.push(`${el.localName}[${a.name}=${a.value}]`);
      }
    }
    for (const img of host.querySelectorAll("img")) if (img.getAttribute("loading") !== "lazy") found.push("eager img");
    return found;
  }, root);
}

/** Clicks every hostile link by its text; none may navigate the page. */
async function clickLinks(root: string) {
  const url = page.url();
  for (const { label } of HOSTILE_LINKS) {
    await page.locator(`${root} a`, { hasText: new RegExp(`^${label}$`) }).click({ modifiers: [] });
  }
  expect(page.url()).toBe(url);
}

/** Waits until an image placed after the content has reported its error, then two frames more. */
async function settle() {
  await page.evaluate(() => {
    const img = document.createElement("img");
    img.addEventListener("error", () => (window as any).__ran.push("canary"));
    img.src = ""; // fails at once, without a request
    document.body.appendChild(img);
  });
  await page.waitForFunction(() => (window as any).__ran.includes("canary"));
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

describe("hostile service HTML", () => {
  it("the sanitiser alone keeps every vector from running, in a page without a policy", async () => {
    ({ page } = await harness.open());
    // Serve the page again without its policy, so that only the sanitiser stands in the way.
    await page.route(/\/harness\/(\?canvas)?$/, async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers() };
      delete headers["content-security-policy"];
      await route.fulfill({ response, headers });
    });
    await page.reload();
    await page.waitForFunction(() => "__orvane" in window);
    // Without the policy an inline handler does run here, so the checks below could see one.
    await page.evaluate(() => {
      (window as any).__ran = [];
      const probe = document.createElement("div");
      probe.innerHTML = `<img src="" onerror="window.__ran.push('inline')">`;
      document.body.append(probe);
    });
    await page.waitForFunction(() => (window as any).__ran.includes("inline"));

    await page.evaluate((html) => {
      (window as any).__ran = [];
      const host = document.createElement("div");
      host.id = "sanitised";
      host.addEventListener("click", (e) => e.preventDefault());
      host.append((window as any).__orvane.sanitizeHtml(html, document));
      document.body.append(host);
    }, HOSTILE_HTML);
    await settle();
    expect(await liveDanger("#sanitised")).toEqual([]);
    expect(await page.locator("#sanitised a").evaluateAll((as) => as.map((a) => a.getAttribute("href")))).toEqual([
      "#", "#", "#", "#", "https://example.com/",
    ]);
    await clickLinks("#sanitised");
    expect(await ran()).toEqual(["canary"]);
  });

  it("an article whose body is hostile HTML shows its text in the reader and runs nothing", async () => {
    let problems: string[];
    ({ page, problems } = await harness.open());
    await page.evaluate(() => ((window as any).__ran = []));
    const panelId = await page.evaluate((html) => {
      return (window as any).__orvane.store.addRawData("dailo", {
        items: [{ kivo_type: "kivo:article", id: "a1", title: "Hostile", source_url: "https://news.example/a", body_html: `<p>Readable <b>text</b> <a href="/more">more</a></p>${html}` }],
      }, { category: "news" }).panelId as string;
    }, HOSTILE_HTML);
    await drawnBox(page, panelId);
    // Without a text body the article is listed first; its card opens the reader.
    await page.locator(".orvane-article-card", { hasText: "Hostile" }).locator("strong").click();
    const body = page.locator(".orvane-article-body");
    await body.getByText("Readable").waitFor();
    expect(await liveDanger(".orvane-article-body")).toEqual([]);
    // A relative link resolves against the article's own page.
    expect(await body.locator("a", { hasText: "more" }).getAttribute("href")).toBe("https://news.example/more");
    await clickLinks(".orvane-article-body");
    await settle();
    expect(await ran()).toEqual(["canary"]);
    // The engine reports the handler attributes it meets while parsing the fragment as policy
    // violations (nothing runs, as checked above); those reports are expected here.
    const policy = /Content Security Policy|inline event handler/;
    expect(problems.some((p) => policy.test(p))).toBe(true);
    problems.splice(0, problems.length, ...problems.filter((p) => !policy.test(p)));
  });
});

describe("hostile text in the data views", () => {
  it("comments, slides, ride places, drivers, transactions and dragged titles stay text and run nothing", async () => {
    ({ page } = await harness.open());
    await serveDocuments({ "/ledgo/kivo/v1/accounts/acc/transactions": { items: [] } });
    await page.evaluate(() => ((window as any).__ran = []));
    const ids = await page.evaluate((html) => {
      const { store } = (window as any).__orvane;
      const js = "javascript:window.__ran.push('address')";
      return [
        store.addRawData("chirpa", { items: [{
          kivo_type: "kivo:reel", id: "r1", media_type: "image", caption: html, location: html, author: { name: html, avatar_url: js },
          media_items: [js, { url: "data:text/html,<script>opener.__ran.push('data')</script>" }, { type: "video", thumbnail_url: js }],
          comments: [{ author: { name: html }, text: html }, html],
        }] }).panelId,
        store.addRawData("ridely", { items: [{
          kivo_type: "kivo:ride", id: "x1", status: html, ride_type: html,
          origin: { name: html, lat: 19.43, lng: -99.13 }, destination: { name: html, lat: "<img src=x onerror=alert(1)>", lng: -99.1 },
          driver: { name: html, vehicle: html, rating: html },
        }] }).panelId,
        store.addRawData("ledgo", { items: [
          { id: "acc", label: html, balance: 10 },
          { id: "t1", amount: -5, category: html, merchant_name: html, date: html },
          { id: "t2", amount: -7, category: html, date: "2026-05-02" },
        ] }, { category: "banking" }).panelId,
        store.addRawData("dailo", { items: [{ kivo_type: "kivo:article", id: "a1", title: html }, { kivo_type: "kivo:article", id: "a2", title: "Other" }] }, { category: "news" }).panelId,
      ] as string[];
    }, HOSTILE_HTML);
    const [pulse, rides, finance, news] = ids as [string, string, string, string];
    const front = (id: string) => page.evaluate((id) => (window as any).__orvane.store.bringToFront(id), id);

    await front(pulse);
    await page.locator(`[data-panel-id="${pulse}"] .orvane-pulse-tile`).click();
    const post = page.locator(".orvane-pulse-open");
    await post.locator(".orvane-pulse-comments li").first().waitFor();
    for (let i = 0; i < 3; i++) await post.getByRole("button", { name: "Next photo or video" }).click();

    await front(rides);
    await page.locator(`[data-panel-id="${rides}"] .orvane-ride`).click();
    await page.locator(".orvane-ride-open").waitFor();

    await front(finance);
    await page.locator(`[data-panel-id="${finance}"] [data-chart="trend"]`).waitFor();
    await page.locator(`[data-panel-id="${finance}"]`).getByRole("tab", { name: "Analytics" }).click();

    await front(news);
    const card = page.locator(`[data-panel-id="${news}"] .orvane-article-card`).first();
    const at = (await card.boundingBox())!;
    await page.mouse.move(at.x + 20, at.y + 10);
    await page.mouse.down();
    await page.mouse.move(at.x + 60, at.y + 40, { steps: 4 });
    expect(await page.locator(".orvane-drag-label").textContent()).toBe(HOSTILE_HTML);
    await page.mouse.up();

    // Nothing the data held became an element, a handler or an address (the views' own buttons and charts aside).
    const found = await page.evaluate((ids) => {
      const out: string[] = [];
      for (const id of ids) {
        for (const el of document.querySelectorAll(`[data-panel-id="${id}"] *`)) {
          if (/^(script|iframe|object|embed|math|form|style|video|source|details|a)$/i.test(el.localName)) out.push(el.localName);
          for (const a of el.attributes) {
            if (/^on/i.test(a.name)) out.push(`${el.localName}[${a.name}]`);
            if (/^(href|src|action|srcdoc|data)$/i.test(a.name) && !/^(https?:|#$)/.test(a.value)) out.push(`${el.localName}[${a.name}=${a.value}]`);
          }
        }
      }
      return out;
    }, ids);
    expect(found).toEqual([]);
    await settle();
    expect(await ran()).toEqual(["canary"]);
  });
});

describe("object cards", () => {
  it("draws each type with its renderer and refuses links that are not web addresses", async () => {
    ({ page } = await harness.open("/harness/"));
    // Favicons come from the web; here they are answered empty.
    await page.route("https://icons.duckduckgo.com/**", (route) => route.fulfill({ status: 204 }));
    const chirpa = await page.evaluate(() => {
      const { store } = (window as any).__orvane;
      store.addRawData("ledgo", { items: [{ kivo_type: "kivo:transaction", id: "t1", label: "Coffee", direction: "out", amount: { value: 12.5, currency: "EUR" }, status: "pending" }] });
      store.addRawData("ridely", { items: [{ kivo_type: "kivo:route", id: "r1", origin: { name: "Home" }, to: "Work", duration_s: 3900, distance_m: 12345, steps: [{ instruction: "a" }, { instruction: "b" }, { text: "c" }, { text: "d" }] }] });
      // Last, so that its panel is on top.
      return store.addRawData("chirpa", {
        items: [
          { kivo_type: "kivo:web_page", id: "w1", title: "Mail me", url: "mailto:someone@example.com" },
          { kivo_type: "kivo:web_page", id: "w2", title: "A page", url: "https://example.com/path", domain: "example.com" },
          { kivo_type: "kivo:web_result", id: "w3", title: "Nowhere", url: "" },
        ],
      }).panelId as string;
    });
    await drawnBox(page, chirpa);
    const card = (sel: string) => page.locator(sel);
    await card('[data-renderer="transaction"]').waitFor();
    expect(await card('[data-renderer="transaction"] [data-field="amount"]').textContent()).toBe("-€12.50");
    expect(await card('[data-renderer="route"]').textContent()).toContain("1h 5m");
    expect(await card('[data-renderer="route"]').textContent()).toContain("12.3 km");
    expect(await card('[data-renderer="route"]').textContent()).toContain("+1 more steps");
    const mail = card('[data-renderer="web_result"]', ).filter({ hasText: "Mail me" });
    expect(await mail.getAttribute("aria-disabled")).toBe("true");
    expect(await mail.getAttribute("tabindex")).toBe("-1");
    expect(await mail.getAttribute("title")).toContain("Orvane only opens http and https links");
    expect(await card('[data-renderer="web_result"]').filter({ hasText: "Nowhere" }).getAttribute("title")).toContain("Orvane cannot tell where");
    // A web address is offered to the app's link dispatcher, which asks first (the preference is
    // "ask"); browsing opens it in a browser panel.
    await card('[data-renderer="web_result"]').filter({ hasText: "A page" }).click();
    await page.locator(".orvane-link-chooser [data-option=browse]").click();
    await page.locator('.orvane-panel[data-kind="browser"]').waitFor();
  });
});

describe("service themes", () => {
  const theme = { palette: { dark: { surface: "#ffffff", ink: "#eeeeee", accent: "#ffd400" }, light: { surface: "#ffffff", ink: "#eeeeee", accent: "#ffd400" } } };
  const route = { kivo_type: "kivo:route", id: "r1", origin: "Home", destination: "Work" };
  const frame = () =>
    page.evaluate(() => {
      const el = document.querySelector(".orvane-service-frame") as HTMLElement;
      const style = getComputedStyle(el);
      return {
        background: style.backgroundColor,
        ink: style.getPropertyValue("--kivo-t-ink").trim(),
        line: el.querySelector(".orvane-attribution")!.textContent,
        themed: el.dataset.kivoThemed,
      };
    });

  it("paints the service's surface only once the line names it, and pushes its ink to read there", async () => {
    ({ page } = await harness.open());
    await page.evaluate(({ theme, route }) => {
      (window as any).__orvane.store.addRawData("ridely", { items: [route] }, {}, { rendering: { theme } }, undefined, { name: "Ridely", domain: "ridely.example" });
    }, { theme, route });
    await page.locator(".orvane-service-frame .orvane-kivo-chip", { hasText: "Styled by Ridely" }).waitFor();
    const shown = await frame();
    expect(shown.background).toBe("rgb(255, 255, 255)");
    expect(shown.line).toContain("Data from Ridely · ridely.example");
    expect(shown.themed).toBe("service");
    // #eeeeee on white is pushed toward black until it reads.
    expect(shown.ink).not.toBe("#eeeeee");
    expect(shown.ink).toMatch(/^#[0-9a-f]{6}$/);
  });

  it("without an identity the service keeps the app's look", async () => {
    ({ page } = await harness.open());
    await page.evaluate(({ theme, route }) => {
      (window as any).__orvane.store.addRawData("ridely", { items: [route] }, {}, { rendering: { theme } });
    }, { theme, route });
    await page.locator(".orvane-service-frame").waitFor();
    const shown = await frame();
    expect(shown.line).toContain("Unidentified source");
    expect(shown.background).not.toBe("rgb(255, 255, 255)");
    expect(await page.locator(".orvane-service-frame .orvane-kivo-chip", { hasText: "Styled by" }).count()).toBe(0);
  });
});

describe("content language", () => {
  it("a panel served in Spanish offers translation, shows the translation and can go back to the original", async () => {
    ({ page } = await harness.open());
    let asked: any;
    await page.route(`${harness.base}/gateway/v1/kivo/translate`, async (route) => {
      asked = route.request().postDataJSON();
      await route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({
          objects: [{ id: "n1", title: "Good news", lang: "en", translation: { from: "es", by: "client", ts: 1, fields: ["$.title"], original: { "$.title": "Buenas noticias" }, engine: "test-mt" } }],
          translation: { translated: 1, candidates: 1, cached: 0 },
        }),
      });
    });
    await page.evaluate(() => {
      (window as any).__orvane.store.addRawData("dailo", { items: [{ id: "n1", title: "Buenas noticias" }] }, {}, undefined, { state: "as_requested", served: "es", requested: ["en"] });
    });
    const notice = page.locator(".orvane-language-notice");
    await notice.getByText("In Spanish").waitFor();
    await notice.getByRole("button", { name: "Translate" }).click();
    await notice.getByText("Translated from Spanish").waitFor();
    expect(asked).toMatchObject({ service_id: "dailo", from: "es", to: "en", objects: [{ id: "n1", title: "Buenas noticias" }] });
    expect(await page.locator(".orvane-item strong").textContent()).toBe("Good news");
    await notice.getByRole("button", { name: "Show original" }).click();
    expect(await page.locator(".orvane-item strong").textContent()).toBe("Buenas noticias");
    expect(await notice.getByText("Original wording").count()).toBe(1);
  });
});

describe("navigation and links", () => {
  it("a themed service shows its places; choosing one, or a link under a single item, asks the agent", async () => {
    ({ page } = await harness.open("/harness/"));
    await page.evaluate(() => {
      const theme = { palette: { dark: { surface: "#101828", accent: "#22c55e" }, light: { surface: "#ffffff", accent: "#15803d" } } };
      const navigation = {
        home: "home",
        nodes: [
          { id: "home", label: "Home", endpoint: "/kivo/v1/home" },
          { id: "routes", label: "Saved routes", short_label: "Routes", endpoint: "/kivo/v1/routes", parent: "home" },
          { id: "rides", label: "Rides", endpoint: "/kivo/v1/rides", parent: "home", languages: ["de"] },
        ],
      };
      const route = {
        kivo_type: "kivo:route", id: "r1", origin: "Home", destination: "Work",
        links: [
          { rel: "next", href: "/kivo/v1/routes/2", label: "Route two" },
          { rel: "canonical", href: "https://ridely.example/routes/1" },
          { rel: "related", href: "mailto:routes@ridely.example", label: "Write to us" },
        ],
      };
      (window as any).__orvane.store.addRawData("ridely", { items: [route] }, {}, { rendering: { theme } }, undefined, { name: "Ridely", domain: "ridely.example" },
        { navigation, contentLanguages: ["en", "de"] });
    });
    const nav = page.getByRole("navigation", { name: "Pages published by Ridely" });
    await nav.waitFor();
    expect(await nav.textContent()).toContain("Home");
    const rides = nav.getByRole("button", { name: /Rides/ });
    expect(await rides.textContent()).toContain("Only in German");
    await nav.getByRole("button", { name: "All 2" }).click();
    await nav.getByRole("dialog", { name: "Elsewhere in Ridely" }).getByRole("button", { name: "Saved routes" }).waitFor();
    await nav.getByRole("button", { name: "Routes", exact: true }).click();
    await page.locator(".orvane-msg.is-user", { hasText: "Show me “Saved routes” from Ridely" }).waitFor();

    const links = page.getByRole("group", { name: "Links Ridely published with this item" });
    // Only web addresses and the service's own paths are links: the mail link was dropped.
    expect(await links.getByRole("button").allTextContents()).toEqual(["Route two", "Open the web page"]);
    expect(await links.getByRole("button", { name: "Open the web page" }).getAttribute("title")).toBe("Opens https://ridely.example/routes/1 in your browser, outside Orvane");
    await links.getByRole("button", { name: "Route two" }).click();
    await page.locator(".orvane-msg.is-user", { hasText: "Show me “Route two” from Ridely" }).waitFor();
  });
});

describe("finance view", () => {
  it("adds each account's fetched transactions to the overview, hides amounts and sums the analytics", async () => {
    ({ page } = await harness.open());
    await serveDocuments({
      "/ledgo/kivo/v1/accounts/acc%201/transactions": { items: [{ amount: -20, category: "food", date: "2026-05-02" }, { amount: 100, direction: "credit", date: "2026-05-03" }] },
    });
    await page.evaluate(() => {
      (window as any).__orvane.store.addRawData("ledgo", { items: [
        { id: "acc 1", label: "Checking", balance: { value: 1234.5, currency: "USD" } },
        { id: "t0", amount: 12.25, direction: "out", category: "travel", date: "2026-05-01" },
      ] }, { category: "banking" });
    });
    const view = page.locator(".orvane-finance");
    await expect.poll(() => view.getByRole("tab").nth(1).textContent()).toBe("Transactions (3)");
    expect(await view.locator('[data-field="total-balance"]').textContent()).toBe("$1,234.50");
    expect(await view.locator('[data-field="income"]').textContent()).toBe("Income $100.00");
    expect(await view.locator('[data-field="spending"]').textContent()).toBe("Spending $32.25");
    // Two days of spending draw the trend, labelled by month and day.
    const trend = view.locator('[data-chart="trend"]');
    expect(await trend.locator("circle").count()).toBe(2);
    expect(await trend.locator("text").allTextContents()).toEqual(["05-01", "05-02"]);
    await view.getByRole("button", { name: "Hide amounts" }).click();
    expect(await view.locator('[data-field="total-balance"]').textContent()).toBe("$••••••");
    await view.getByRole("button", { name: "Show amounts" }).click();
    await view.getByRole("tab", { name: "Analytics" }).click();
    expect(await view.locator('[data-field="net"]').textContent()).toBe("Net $67.75");
    const bars = view.locator('[data-chart="daily"] rect');
    expect(await bars.evaluateAll((rs) => rs.map((r) => [r.getAttribute("data-day"), Number(r.getAttribute("height"))]))).toEqual([
      ["2026-05-01", 39.2],
      ["2026-05-02", 64],
    ]);
  });
});

describe("inspector", () => {
  it("the type badge opens the inspector, which steps through the objects", async () => {
    ({ page } = await harness.open());
    await page.evaluate(() => {
      (window as any).__orvane.store.addRawData("acme", { items: [
        { kivo_type: "kivo:weather", id: "w1", label: "Sunny", ext: { "acme.uv": 3 } },
        { kivo_type: "kivo:weather", id: "w2", label: "Rain" },
      ] }, { category: "weather" }, { rendering: { theme: { palette: { dark: { surface: "#101020", accent: "#ff7a3d", glow: "#ffffff" } } } } });
    });
    expect(await page.locator(".orvane-source-badge").textContent()).toBe("Adapter");
    await page.locator(".orvane-type-badge").click();
    const dialog = page.getByRole("dialog", { name: "How Orvane renders this" });
    expect(await dialog.locator("[data-inspector-step]").textContent()).toBe("1 of 2");
    expect(await dialog.locator("pre").first().textContent()).toContain('"label": "Sunny"');
    expect(await dialog.textContent()).toContain('"acme.uv": 3');
    expect(await dialog.locator(".orvane-json-key-highlight").first().textContent()).toBe('"kivo_type"');
    // A type without a configuration of its own is drawn with the fallback, and says so.
    expect(await dialog.locator("[data-inspector-fallback]").count()).toBe(1);
    expect(await dialog.locator("section").nth(2).textContent()).toContain('"accent": "#6b7280"');
    // Keys of the declared theme this build reads past are listed under what the service declared.
    expect(await dialog.locator("section").nth(1).textContent()).toContain("ai_hints.rendering.theme.palette.dark.glow");
    await dialog.getByRole("button", { name: "Previous object" }).click();
    expect(await dialog.locator("[data-inspector-step]").textContent()).toBe("2 of 2");
    expect(await dialog.textContent()).toContain("This object declares no ext.* extensions.");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("the source badge of a derived panel says when the gateway derived it", async () => {
    ({ page } = await harness.open());
    await page.evaluate(() => {
      const ts = Math.floor(Date.now() / 1000) - 5 * 60 - 10;
      const { store } = (window as any).__orvane;
      store.addRawData("quarn-gateway", { items: [
        { kivo_type: "kivo:article", id: "a1", label: "From the gateway", derived: { by: "gateway", ts } },
      ] }, { category: "article" });
      store.addRawData("quarn", { items: [
        { kivo_type: "kivo:article", id: "a2", label: "Derived here", derived: { by: "client", ts } },
      ] }, { category: "article" });
    });
    const badges = page.locator(".orvane-source-badge");
    await badges.nth(1).waitFor();
    expect((await badges.allTextContents()).sort()).toEqual(["Derived", "Derived by the gateway 5 min ago"]);
  });
});

describe("social view", () => {
  it("lists posts newest first whatever their time unit, folds only posts over 240 characters, and opens a thread", async () => {
    ({ page } = await harness.open());
    await serveDocuments({ "/chirpa/kivo/v1/post/p2/thread": { replies: [{ author: { name: "Bo" }, body: "Agreed" }] } });
    await page.evaluate(() => {
      const now = Date.now();
      (window as any).__orvane.store.addRawData("chirpa", { items: [
        { id: "p1", author: { name: "Old" }, body: "x".repeat(240), ts: Math.floor(now / 1000) - 3600 },
        { id: "p2", author: { name: "New" }, body: "y".repeat(241), ts: now - 60_000, replies_count: 1 },
      ] }, { category: "social" });
    });
    const posts = page.locator(".orvane-social .orvane-post");
    await posts.first().waitFor();
    expect(await posts.locator("strong").allTextContents()).toEqual(["New", "Old"]);
    expect(await posts.nth(0).locator(".orvane-post-body.is-clipped").count()).toBe(1);
    expect(await posts.nth(1).locator(".orvane-post-body.is-clipped").count()).toBe(0);
    await posts.nth(0).getByRole("button", { name: "↓ Read more" }).click();
    expect(await posts.nth(0).locator(".orvane-post-body.is-clipped").count()).toBe(0);
    await posts.nth(0).getByRole("button", { name: /💬/ }).click();
    await page.locator(".orvane-thread").getByText("Agreed").waitFor();
    expect(await page.locator(".orvane-thread").textContent()).toContain("1 replies");
  });
});

describe("email view", () => {
  it("lists mail newest first with unread marked and old mail dated, and opens a message", async () => {
    ({ page } = await harness.open());
    await page.evaluate(() => {
      const now = Date.now();
      (window as any).__orvane.store.addRawData("mailo", { items: [
        { kivo_type: "kivo:email", id: "m1", subject: "Old news", from: "ana@example.com", ts: Math.floor(now / 1000) - 30 * 86400 },
        { kivo_type: "kivo:email", id: "m2", subject: "Lunch?", from: { name: "Bo", address: "bo@example.com" }, ts: now - 5 * 60_000, unread: true, body: "At one?" },
      ] });
    });
    const rows = page.locator(".orvane-email-row");
    await rows.first().waitFor();
    expect(await rows.locator(".orvane-kivo-title").allTextContents()).toEqual(["Lunch?", "Old news"]);
    expect(await rows.nth(0).getAttribute("class")).toContain("is-unread");
    expect(await rows.nth(0).textContent()).toContain("5m ago");
    expect(await rows.nth(1).textContent()).not.toContain("ago");
    await rows.nth(0).click();
    const open = page.locator(".orvane-email-open");
    expect(await open.textContent()).toContain("bo@example.com");
    expect(await open.textContent()).toContain("At one?");
  });
});

describe("media and ride views", () => {
  it("titles open with their genre's others; visual posts show short counts; rides show fares", async () => {
    ({ page } = await harness.open());
    await page.evaluate(() => {
      const { store } = (window as any).__orvane;
      store.addRawData("vidora", { items: [
        { kivo_type: "kivo:title", id: "t1", title: "Dune", genre: "Sci-Fi, Drama", rating: 8.1, duration_minutes: 155 },
        { kivo_type: "kivo:title", id: "t2", title: "Alien", genre: "Sci-Fi", rating: 8.5 },
        { kivo_type: "kivo:title", id: "t3", title: "Arrival", genre: "Sci-Fi", rating: 7.9 },
        { kivo_type: "kivo:title", id: "t4", title: "Gravity", genre: "Sci-Fi/Thriller", rating: 5.5 },
        { kivo_type: "kivo:title", id: "t5", title: "Up", genre: "Animation", rating: 8.3 },
      ] });
      store.addRawData("chirpa", { items: [{ kivo_type: "kivo:reel", id: "r1", media_type: "video", likes: 1500, views: 23400, caption: "z".repeat(310) }] });
      store.addRawData("ridely", { items: [{ kivo_type: "kivo:ride", id: "x1", origin: { name: "Home" }, destination: { name: "Work" }, fare: { value: 12.5 }, distance_km: 7.25, status: "completed" }] });
    });
    const vod = page.locator(".orvane-vod");
    await vod.getByRole("button", { name: "Dune" }).click();
    expect(await vod.locator('[data-field="runtime"]').textContent()).toBe("2h 35m");
    expect(await vod.locator("h4").textContent()).toBe("More Sci-Fi");
    expect(await vod.locator(".orvane-vod-open .orvane-vod-title").allTextContents()).toEqual(["Alien", "Arrival", "Gravity"]);

    const tile = page.locator(".orvane-pulse-tile");
    expect(await tile.locator('[data-field="likes"]').textContent()).toBe("♥ 1.5K");
    expect(await tile.locator('[data-field="views"]').textContent()).toBe("▶ 23K");
    await tile.click();
    expect(await page.locator('.orvane-pulse-open [data-field="caption"]').textContent()).toBe(`${"z".repeat(300)}...`);

    const ride = page.locator(".orvane-rides li");
    expect(await ride.locator('[data-field="fare"]').textContent()).toBe("$12.50");
    expect(await ride.textContent()).toContain("7.3 km");
  });
});

describe("product view", () => {
  it("cards show maker, rating, price and the earlier price; an opened product shows pictures, reviews, stock and specifications", async () => {
    ({ page } = await harness.open());
    await servePixels();
    await page.evaluate(() => {
      const o = location.origin;
      (window as any).__orvane.store.addRawData("shopio", { items: [
        { kivo_type: "kivo:product", id: "p1", title: "Kettle", brand: "Hervo", rating: 4.46, reviews_count: 120, price: { value: 30, currency: "USD" },
          compare_at_price: { value: 45, currency: "USD" }, images: [`${o}/pixel-1.png`, `${o}/pixel-2.png`, "javascript:alert(1)"],
          description: "Boils water.", specs: { Capacity: "1.7 l", Power: "2200 W" } },
        { kivo_type: "kivo:product", id: "p2", title: "Mug", price: 8, availability: "out_of_stock" },
      ] });
    });
    const cards = page.locator(".orvane-product-card");
    await cards.first().waitFor();
    expect(await cards.nth(0).locator(".orvane-product-brand").textContent()).toBe("Hervo");
    expect(await cards.nth(0).locator(".orvane-product-rating").textContent()).toBe("★★★★☆ 4.5");
    expect(await cards.nth(0).locator('[data-field="price"]').textContent()).toBe("$30.00");
    expect(await cards.nth(0).locator('[data-field="earlier-price"]').textContent()).toBe("$45.00");
    expect(await cards.nth(1).getByRole("button", { name: "Add to cart" }).isDisabled()).toBe(true);
    expect(await cards.nth(1).textContent()).toContain("Out of stock");

    await cards.nth(0).locator(".orvane-product-title").click();
    const open = page.locator(".orvane-product-open");
    expect(await open.locator('[data-field="brand"]').textContent()).toBe("by Hervo");
    expect(await open.locator('[data-field="reviews"]').textContent()).toBe("120 reviews");
    expect(await open.locator('[data-field="stock"]').textContent()).toBe("In stock");
    // Two pictures to choose from; the script address is not one of them.
    expect(await open.locator(".orvane-product-thumb").count()).toBe(2);
    await open.getByRole("button", { name: "Picture 2 of 2" }).click();
    expect(await open.locator(".orvane-product-hero").getAttribute("src")).toMatch(/\/pixel-2\.png$/);
    expect(await open.locator("dt").allTextContents()).toEqual(["Capacity", "Power"]);
    expect(await open.locator("dd").allTextContents()).toEqual(["1.7 l", "2200 W"]);
    await open.getByRole("button", { name: "Add to cart" }).click();
    await open.getByRole("button", { name: "← Back" }).click();
    await cards.first().waitFor();
  });
});

describe("visual post and ride details", () => {
  it("an opened post steps through its slides and shows six comments; script addresses are never loaded", async () => {
    ({ page } = await harness.open());
    await servePixels();
    await page.evaluate(() => {
      (window as any).__orvane.store.addRawData("chirpa", { items: [{
        kivo_type: "kivo:reel", id: "r1", media_type: "video", likes: 1500, duration_seconds: 75,
        media_items: [{ type: "video", thumbnail_url: `${location.origin}/pixel-1.png` }, `${location.origin}/pixel-2.png`, "javascript:alert(1)"],
        comments: Array.from({ length: 8 }, (_, i) => ({ author: { name: `fan${i}` }, text: `comment ${i}` })),
      }] });
    });
    await page.locator(".orvane-pulse-tile").click();
    const post = page.locator(".orvane-pulse-open");
    // Three slides with a dot each; the first is the video's poster with its length; the script address is never loaded.
    const carousel = post.getByRole("group", { name: "Photos and videos of this post" });
    expect(await carousel.locator(".orvane-pulse-dot").count()).toBe(3);
    expect(await carousel.locator(".orvane-pulse-badge").textContent()).toBe("▶ Video · 1:15");
    await carousel.getByRole("button", { name: "Next photo or video" }).click();
    expect(await carousel.locator("img").getAttribute("src")).toMatch(/\/pixel-2\.png$/);
    await carousel.getByRole("button", { name: "Show 3 of 3" }).click();
    expect(await carousel.locator("[data-slide]").getAttribute("data-slide")).toBe("2");
    expect(await carousel.locator("img").count()).toBe(0);
    await carousel.getByRole("button", { name: "Next photo or video" }).click();
    expect(await carousel.locator('.orvane-pulse-dot[aria-current="true"]').getAttribute("aria-label")).toBe("Show 1 of 3");
    expect(await post.locator(".orvane-pulse-comments li").allTextContents()).toEqual([0, 1, 2, 3, 4, 5].map((i) => `fan${i} comment ${i}`));
    expect(await post.locator('[data-field="comments"]').textContent()).toBe("💬 8");
  });

  it("an opened ride draws its route on its own grid, pick-up marked, with fare, distance, time and driver", async () => {
    ({ page } = await harness.open());
    await page.evaluate(() => {
      (window as any).__orvane.store.addRawData("ridely", { items: [{
        kivo_type: "kivo:ride", id: "x1", origin: { name: "Home", lat: 19.43, lng: -99.13 }, destination: { name: "Work", lat: 19.41, lng: -99.17 },
        fare: { value: 12.5 }, distance_km: 7.25, duration_minutes: 75, status: "completed", driver: { name: "Luz", vehicle: "Blue Aveo", rating: 4.9 },
      }] });
    });
    const ride = page.locator(".orvane-rides li");
    await ride.click();
    const open = page.locator(".orvane-ride-open");
    const map = open.getByRole("img", { name: "Route from Home to Work" });
    expect(await map.locator('[data-marker="pickup"]').getAttribute("transform")).toBe("translate(266.7 30)");
    expect(await open.locator("dd").allTextContents()).toEqual(["Home", "Work", "$12.50", "7.3 km", "1h 15m"]);
    expect(await open.locator(".orvane-ride-driver").textContent()).toContain("Blue Aveo · ★ 4.9");
    await open.getByRole("button", { name: "← Back" }).click();
    await page.locator(".orvane-rides li").waitFor();
  });
});

describe("conversation and food views", () => {
  it("a conversation loads its messages oldest first and takes a local reply; a menu's dish goes to the cart", async () => {
    ({ page } = await harness.open("/harness/"));
    await serveDocuments({
      "/chato/kivo/v1/conversation/c1": { messages: [{ sender: "ana", body: "second", ts: 2000 }, { sender: "ana", body: "first", ts: 1000 }] },
      "/munchy/kivo/v1/restaurants/r1/menu": { items: [{ id: "d1", name: "Tacos", price: 8 }] },
    });
    const [chat, food] = await page.evaluate(() => {
      const { store } = (window as any).__orvane;
      return [
        store.addRawData("chato", { items: [{ kivo_type: "kivo:conversation", id: "c1", name: "Ana", unread_count: 2, ts: Date.now() - 120_000 }] }).panelId,
        store.addRawData("munchy", { items: [
          { kivo_type: "kivo:restaurant", id: "r1", name: "Taquería", cuisine: "Mexican" },
          { kivo_type: "kivo:food_order", id: "o1", status: "delivered", total: { value: 21.5 }, restaurant: { name: "Taquería" } },
        ] }).panelId,
      ];
    });
    const chatPanel = page.locator(`[data-panel-id="${chat}"]`);
    await drawnBox(page, chat);
    expect(await chatPanel.locator(".orvane-chat-row").textContent()).toContain("2m");
    await chatPanel.locator(".orvane-chat-row").click();
    await chatPanel.locator(".orvane-chat-bubble").first().waitFor();
    expect(await chatPanel.locator(".orvane-chat-bubble > span:first-child").allTextContents()).toEqual(["first", "second"]);
    await chatPanel.getByRole("textbox", { name: "Write a message" }).fill("  hi  ");
    await chatPanel.getByRole("textbox", { name: "Write a message" }).press("Enter");
    expect(await chatPanel.locator(".orvane-chat-bubble.is-own").textContent()).toContain("hi");

    const foodPanel = page.locator(`[data-panel-id="${food}"]`);
    await drawnBox(page, food);
    await foodPanel.getByRole("tab", { name: "Orders (1)" }).click();
    expect(await foodPanel.locator('[data-field="total"]').textContent()).toBe("$21.50");
    await foodPanel.getByRole("tab", { name: "Restaurants (1)" }).click();
    await foodPanel.locator(".orvane-food-restaurant").click();
    await foodPanel.getByRole("button", { name: "Add to cart" }).click();
    await page.getByRole("button", { name: "Cart (1)" }).waitFor();
  });
});

describe("documents the data views fetch", () => {
  it("come through the core in the user's language, never through the page, and show what it answered", async () => {
    ({ page } = await harness.open());
    const pageRequests: string[] = [];
    page.on("request", (r) => {
      if (r.url().startsWith(`${harness.base}/kivo/`)) pageRequests.push(r.url());
    });
    await page.evaluate(() => (window as any).__orvane.setLanguage("es"));
    await serveDocuments({
      "/chirpa/kivo/v1/post/p2/thread": { replies: [{ author: { name: "Bo" }, body: "De acuerdo" }] },
      "/chato/kivo/v1/conversation/c1": { messages: [{ sender: "ana", body: "¿Cenamos?", ts: 1000 }] },
      "/munchy/kivo/v1/restaurants/r1/menu": { items: [{ id: "d1", name: "Tacos al pastor", price: 8 }] },
      "/ledgo/kivo/v1/accounts/acc/transactions": { items: [{ amount: -20, category: "comida", date: "2026-05-02" }] },
    });
    const [social, chat, food, finance] = await page.evaluate(() => {
      const { store } = (window as any).__orvane;
      return [
        store.addRawData("chirpa", { items: [{ id: "p2", author: { name: "Ana" }, body: "Hola", ts: Date.now(), replies_count: 1 }] }, { category: "social" }).panelId,
        store.addRawData("chato", { items: [{ kivo_type: "kivo:conversation", id: "c1", name: "Ana", ts: Date.now() }] }).panelId,
        store.addRawData("munchy", { items: [{ kivo_type: "kivo:restaurant", id: "r1", name: "Taquería" }] }).panelId,
        store.addRawData("ledgo", { items: [{ id: "acc", label: "Cuenta", balance: 10 }] }, { category: "banking" }).panelId,
      ] as string[];
    });
    const panel = async (id: string) => {
      await page.evaluate((id) => (window as any).__orvane.store.bringToFront(id), id);
      return page.locator(`[data-panel-id="${id}"]`);
    };
    await (await panel(social!)).getByRole("button", { name: /💬/ }).click();
    await page.locator(".orvane-thread").getByText("De acuerdo").waitFor();
    await (await panel(chat!)).locator(".orvane-chat-row").click();
    await page.locator(".orvane-chat-bubble", { hasText: "¿Cenamos?" }).waitFor();
    await (await panel(food!)).locator(".orvane-food-restaurant").click();
    await page.getByText("Tacos al pastor").waitFor();
    await expect.poll(async () => (await panel(finance!)).getByRole("tab").nth(1).textContent()).toBe("Movimientos (1)");

    const kivo = `${harness.base}/kivo`;
    expect(((await documentFetches()) as { url: string }[]).sort((a, b) => a.url.localeCompare(b.url))).toEqual([
      { url: `${kivo}/chato/kivo/v1/conversation/c1`, language: "es" },
      { url: `${kivo}/chirpa/kivo/v1/post/p2/thread`, language: "es" },
      { url: `${kivo}/ledgo/kivo/v1/accounts/acc/transactions`, language: "es" },
      { url: `${kivo}/munchy/kivo/v1/restaurants/r1/menu`, language: "es" },
    ]);
    expect(pageRequests).toEqual([]);
  });
});

describe("views that filter themselves", () => {
  it("chat, food and rides match their own fields and say when nothing matches, with the query", async () => {
    ({ page } = await harness.open());
    const ids = await page.evaluate(() => {
      const { store } = (window as any).__orvane;
      return [
        store.addRawData("chato", { items: [
          { kivo_type: "kivo:conversation", id: "c1", name: "Ana", last_message: { body: "Tacos tonight?" }, ts: 2000 },
          { kivo_type: "kivo:conversation", id: "c2", name: "Bo", last_message: "See you", ts: 1000 },
        ] }).panelId,
        store.addRawData("munchy", { items: [
          { kivo_type: "kivo:restaurant", id: "r1", name: "Taquería", cuisine: "Mexican" },
          { kivo_type: "kivo:restaurant", id: "r2", name: "Sushi Go", cuisine: "Japanese" },
        ] }).panelId,
        store.addRawData("ridely", { items: [
          { kivo_type: "kivo:ride", id: "x1", origin: { name: "Home" }, destination: { name: "Airport" }, ts: 2000 },
          { kivo_type: "kivo:ride", id: "x2", origin: { name: "Gym" }, destination: { name: "Work" }, ts: 1000 },
        ] }).panelId,
      ] as string[];
    });
    const filter = async (id: string, query: string) => {
      const panel = page.locator(`[data-panel-id="${id}"]`);
      await page.evaluate((id) => (window as any).__orvane.store.bringToFront(id), id);
      if ((await panel.getByRole("searchbox").count()) === 0) await panel.getByRole("button", { name: "Filter items" }).click();
      await panel.getByRole("searchbox").fill(query);
      return panel;
    };
    const [chat, food, rides] = ids as [string, string, string];
    // The data views load with the first data panel.
    await page.locator(`[data-panel-id="${chat}"] .orvane-chat-row`).first().waitFor();

    let panel = await filter(chat, "tacos");
    expect(await panel.locator(".orvane-chat-row strong").allTextContents()).toEqual(["Ana"]);
    // The header counts what the view shows, its own fields included.
    expect(await panel.locator(".orvane-panel-count").textContent()).toBe("1/2");
    panel = await filter(chat, "zzz");
    expect(await panel.locator(".orvane-view-empty").textContent()).toBe("No conversation matches “zzz”.");
    // The view's own message stands in for the panel's generic one.
    expect(await panel.getByText("Nothing here matches your filter.").count()).toBe(0);

    panel = await filter(food, "japanese");
    expect(await panel.getByRole("tab").first().textContent()).toBe("Restaurants (1)");
    expect(await panel.locator(".orvane-food-restaurant strong").allTextContents()).toEqual(["Sushi Go"]);
    panel = await filter(food, "zzz");
    expect(await panel.locator(".orvane-view-empty").textContent()).toBe("No restaurant or order matches “zzz”.");

    panel = await filter(rides, "airport");
    expect(await panel.locator(".orvane-ride strong").allTextContents()).toEqual(["Home → Airport"]);
    panel = await filter(rides, "zzz");
    expect(await panel.locator(".orvane-view-empty").textContent()).toBe("Nothing here matches your filter. zzz");
    await panel.getByRole("searchbox").press("Escape");
    expect(await panel.locator(".orvane-ride").count()).toBe(2);
  });
});

describe("music view", () => {
  it("a chosen track plays, shows in the top bar's pill, and next wraps with repeat all", async () => {
    ({ page } = await harness.open("/harness/"));
    // The widget is answered here; nothing leaves the machine.
    await page.route("https://w.soundcloud.com/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<title>widget</title>" }));
    const id = await page.evaluate(() =>
      (window as any).__orvane.store.addRawData("tunely", { items: [
        { id: "s1", title: "One", artist: { name: "Ana" }, duration_seconds: 200, soundcloud_url: "https://soundcloud.com/ana/one" },
        { id: "s2", title: "Two", artist: "Bo", duration_seconds: 180 },
      ] }).panelId,
    );
    const panel = page.locator(`[data-panel-id="${id}"]`);
    await drawnBox(page, id);
    await panel.locator(".orvane-music-track", { hasText: "Two" }).click();
    const pill = page.locator(".orvane-nowplaying");
    await expect.poll(() => pill.locator(".orvane-np-title").textContent()).toBe("Two");
    await expect.poll(() => panel.locator('[data-field="elapsed"]').textContent(), { timeout: 5000 }).not.toBe("0:00");
    // Last track, repeat off: next stays; repeat all: next wraps to the first.
    await pill.getByRole("button", { name: "Next" }).click();
    expect(await panel.locator('[data-field="now-title"]').textContent()).toBe("Two");
    await panel.getByRole("button", { name: "Repeat off" }).click();
    await pill.getByRole("button", { name: "Next" }).click();
    await expect.poll(() => pill.locator(".orvane-np-title").textContent()).toBe("One");
    // A track with a SoundCloud address plays in the widget, which stops with the pause.
    const widget = panel.locator("iframe.orvane-music-widget");
    expect(await widget.getAttribute("title")).toBe("SoundCloud player: One");
    const src = new URL((await widget.getAttribute("src"))!);
    expect(src.origin + src.pathname).toBe("https://w.soundcloud.com/player/");
    expect(Object.fromEntries(src.searchParams)).toMatchObject({ url: "https://soundcloud.com/ana/one", auto_play: "true", visual: "false", show_comments: "false" });
    await pill.getByRole("button", { name: "Play or pause" }).click();
    expect(await panel.getByRole("button", { name: "Play or pause" }).locator("svg").getAttribute("data-icon")).toBe("play");
    expect(await widget.count()).toBe(0);
    // From 500 px wide the tracks form a grid.
    expect(await panel.locator(".orvane-music.is-grid").count()).toBe(0);
    await page.evaluate((id) => (window as any).__orvane.store.resizePanel(id, 640, 520), id);
    await panel.locator(".orvane-music.is-grid").waitFor();
  });
});

describe("calendar view", () => {
  it("marks days with events in the month and lists a day's events, today marked", async () => {
    ({ page } = await harness.open());
    await page.evaluate(() => {
      const today = new Date();
      const at = (h: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), h).getTime();
      (window as any).__orvane.store.addRawData("calendo", { items: [
        { id: "e1", title: "Stand-up", start_ts: at(9) / 1000, end_ts: at(10) / 1000 },
        { id: "e2", title: "Lunch", start_ts: at(13) },
      ] }, { category: "calendar" });
    });
    const view = page.locator(".orvane-calendar");
    const today = view.locator(".orvane-cal-day.is-today");
    await expect.poll(() => today.locator(".orvane-cal-dots i").count()).toBe(2);
    await today.click();
    expect(await view.locator('[data-field="day"]').textContent()).toContain("(Today)");
    expect(await view.locator(".orvane-cal-event .orvane-kivo-grow").allTextContents()).toEqual(["Stand-up", "Lunch"]);
    await view.getByRole("button", { name: "Next" }).click();
    expect(await view.locator(".orvane-cal-event").count()).toBe(0);
    await view.getByRole("button", { name: "Today", exact: true }).click();
    expect(await view.locator(".orvane-cal-event").count()).toBe(2);
  });
});

describe("generic list", () => {
  it("names an entry by its title, name or label, and one with none as an item", async () => {
    ({ page } = await harness.open());
    const id = await page.evaluate(() =>
      (window as any).__orvane.store.addRawData("misc", { items: [
        { kivo_type: "kivo:widget", id: "f1", label: "Labelled" },
        { kivo_type: "kivo:widget", id: "f2", description: "No name at all" },
      ] }).panelId,
    );
    await expect.poll(() => page.locator(`[data-panel-id="${id}"] .orvane-item strong`).allTextContents()).toEqual(["Labelled", "Item"]);
  });
});

describe("video view", () => {
  it("plays the selected video from the local embed server and shows previews for the others", async () => {
    ({ page } = await harness.open());
    const token = "0123456789abcdef0123456789abcdef";
    await page.route(`${harness.base}/embed/youtube/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>player</p>" }));
    await page.evaluate((base) => {
      const { fake, store } = (window as any).__orvane;
      fake.handle("video_embed_base", base);
      store.addRawData("vidora", { items: [
        { kivo_type: "kivo:video", id: "vidora:video:abc_DEF-123", title: "Launch", views: 12345, duration_seconds: 3723, channel: { name: "Space" } },
        { kivo_type: "kivo:video", id: "v2", title: "Clip", stream_url: "https://cdn.example/clip.m3u8" },
      ] });
    }, `${harness.base}/embed/{provider}/${token}`);
    const view = page.locator(".orvane-video");
    // Selected, the video waits for the user: no frame, and the embed server is not asked yet.
    const playHere = view.getByRole("button", { name: "Play here" });
    await playHere.waitFor();
    expect(await view.locator("iframe").count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__orvane.fake.calls.some((c: { cmd: string }) => c.cmd === "video_embed_base"))).toBe(false);
    await playHere.click();
    await view.locator("iframe").waitFor();
    expect(await view.locator("iframe").getAttribute("src")).toBe(`${harness.base}/embed/youtube/${token}/abc_DEF-123`);
    expect(await view.locator(".orvane-video-entry").first().textContent()).toContain("Space · 12,345 views");
    expect(await view.locator('[data-field="duration"]').textContent()).toBe("1:02:03");
    await view.locator(".orvane-video-entry", { hasText: "Clip" }).click();
    await view.getByText("Preview only: this video cannot play here.").waitFor();
    // Selecting the first again shows its poster, not the running frame.
    await view.locator(".orvane-video-entry", { hasText: "Launch" }).click();
    await playHere.waitFor();
    expect(await view.locator("iframe").count()).toBe(0);
    await view.getByRole("button", { name: "Close the player" }).click();
    expect(await view.locator(".orvane-video-player").count()).toBe(0);
  });
});

describe("article actions", () => {
  it("a card opens in a detail panel of its own, and the reader summarizes its article", async () => {
    ({ page } = await harness.open());
    const id = await page.evaluate(() =>
      (window as any).__orvane.store.addRawData("dailo", { items: [
        { kivo_type: "kivo:article", id: "a1", title: "First story", summary: "One" },
        { kivo_type: "kivo:article", id: "a2", title: "Second story", summary: "Two" },
      ] }, { category: "news" }).panelId,
    );
    await drawnBox(page, id);
    const panel = page.locator(`[data-panel-id="${id}"]`);
    await panel.locator(".orvane-article-card", { hasText: "Second story" }).getByRole("button", { name: "Open in a new panel" }).click();
    await page.locator('.orvane-panel[data-kind="detail"]').waitFor();
    await drawnBox(page, id);
    await panel.locator(".orvane-article-card", { hasText: "First story" }).locator("strong").click();
    await panel.getByRole("button", { name: "Summarize" }).click();
    await page.locator('.orvane-panel[data-kind="synthesis"]').waitFor();
  });
});

describe("dragging article cards", () => {
  it("a card dragged out of its panel opens beside it; a drag that stays inside, or a small jitter, does not", async () => {
    ({ page } = await harness.open());
    const id = await page.evaluate(() =>
      (window as any).__orvane.store.addRawData("dailo", { items: [
        { kivo_type: "kivo:article", id: "a1", title: "First story", summary: "One" },
        { kivo_type: "kivo:article", id: "a2", summary: "No title" },
      ] }, { category: "news" }).panelId,
    );
    await drawnBox(page, id);
    const panel = page.locator(`[data-panel-id="${id}"]`);
    const details = page.locator('.orvane-panel[data-kind="detail"]');
    const card = panel.locator(".orvane-article-card").nth(1);
    const from = (await card.locator("strong").boundingBox())!;
    const box = (await panel.boundingBox())!;
    await page.mouse.move(from.x + 10, from.y + 5);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 30, { steps: 4 });
    // The label follows the pointer with the card's title, else the untitled text.
    const label = page.locator(".orvane-drag-label");
    expect(await label.textContent()).toBe("Untitled article");
    // Let go inside the panel: nothing opens, and the click that ends the drag does not open the reader.
    await page.mouse.up();
    expect(await label.count()).toBe(0);
    expect(await panel.locator(".orvane-article-reader").count()).toBe(0);
    expect(await details.count()).toBe(0);

    await page.mouse.move(from.x + 10, from.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 80, from.y + 5, { steps: 8 });
    await page.mouse.up();
    await details.waitFor();
    expect(await details.getAttribute("aria-label")).toBe("Details");

    // A jitter under 8 px is still a click: the reader opens.
    const first = panel.locator(".orvane-article-card").first().locator("strong");
    const at = (await first.boundingBox())!;
    await page.mouse.move(at.x + 5, at.y + 5);
    await page.mouse.down();
    await page.mouse.move(at.x + 9, at.y + 8, { steps: 2 });
    await page.mouse.up();
    await panel.locator(".orvane-article-reader").waitFor();
    expect(await details.count()).toBe(1);
  });
});

describe("card language", () => {
  it("a card in another language than the reader's offers its own translation", async () => {
    ({ page } = await harness.open());
    await page.route(`${harness.base}/gateway/v1/kivo/translate`, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ objects: [{ kivo_type: "kivo:place", id: "p2", name: "Old bridge", lang: "en", translation: { from: "de", by: "service", ts: 1, fields: ["$.name"] } }] }) }),
    );
    await page.evaluate(() => {
      (window as any).__orvane.store.addRawData("mapo", { items: [
        { kivo_type: "kivo:place", id: "p1", name: "Plaza", lang: "en" },
        { kivo_type: "kivo:place", id: "p2", name: "Alte Brücke", lang: "de" },
      ] }, {}, undefined, { state: "as_requested", served: "en", requested: ["en"] });
    });
    const bars = page.locator(".orvane-card-language");
    await bars.first().waitFor();
    expect(await bars.count()).toBe(1);
    expect(await bars.textContent()).toContain("In German");
    await bars.getByRole("button", { name: "Translate" }).click();
    await page.locator('[data-renderer="place"]', { hasText: "Old bridge" }).waitFor();
    expect(await bars.textContent()).toContain("Translated from German");
  });
});

describe("navigation bar width", () => {
  it("hides the entries that do not fit and keeps the full count on All", async () => {
    ({ page } = await harness.open());
    const id = await page.evaluate(() => {
      const theme = { palette: { dark: { surface: "#101828", accent: "#22c55e" }, light: { surface: "#ffffff", accent: "#15803d" } } };
      const nodes = [{ id: "home", label: "Home", endpoint: "/h" }, ...Array.from({ length: 8 }, (_, i) => ({ id: `place-${i}`, label: `A rather long place name ${i}`, endpoint: `/p/${i}`, parent: "home" }))];
      const { store } = (window as any).__orvane;
      const panelId = store.addRawData("ridely", { items: [{ kivo_type: "kivo:route", id: "r1", origin: "A", destination: "B" }] }, {}, { rendering: { theme } }, undefined,
        { name: "Ridely", domain: "ridely.example" }, { navigation: { home: "home", nodes } }).panelId;
      const p = store.getPanel(panelId);
      store.setPanelBox(panelId, { x: p.x, y: p.y, width: 420, height: p.height });
      return panelId;
    });
    const nav = page.locator(`[data-panel-id="${id}"] .orvane-nav-bar`);
    await nav.waitFor();
    await expect.poll(() => nav.locator(".orvane-nav-entries").getAttribute("data-fits")).not.toBeNull();
    const fits = Number(await nav.locator(".orvane-nav-entries").getAttribute("data-fits"));
    expect(fits).toBeGreaterThan(0);
    expect(fits).toBeLessThan(8);
    expect(await nav.locator(".orvane-nav-entries > button:visible").count()).toBe(fits);
    expect(await nav.getByRole("button", { name: "All 8" }).isVisible()).toBe(true);
  });
});


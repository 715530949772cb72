// Dialogs over a backdrop in the whole main window: while one is open no page view shows anywhere in
// the window, not only under the dialog's card (a view beside the card would stay undimmed above the
// backdrop and take its clicks); each gives the views back however it closes.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { useHarness } from "./harness";

const harness = useHarness();
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
let page: Page;

const inPage = <T>(fn: string, arg?: unknown) =>
  page.evaluate(({ fn, arg }) => new Function("o", "arg", `return (${fn})(o, arg)`)((window as any).__orvane, arg), { fn, arg }) as Promise<T>;
const shown = () => page.evaluate(() => document.querySelector('[data-browser-tab="b1"] .orvane-browser-surface')?.getAttribute("data-surface-shown") ?? null);
const blockers = () => inPage<string[]>("(o) => o.store.overlayBlockerNames()");
const dialogNamed = (name: string) => page.getByRole("dialog", { name, exact: true });
const send = (event: string, detail: unknown = {}) =>
  page.evaluate(({ event, detail }) => window.dispatchEvent(new CustomEvent(event, { detail, cancelable: true })), { event, detail });

// A way of closing: Escape (pressed in a field of the dialog's, where only that field takes it), a
// click on the backdrop beside the card, or a button of the dialog's.
type Close = "Escape" | { escapeIn: string } | "outside" | { button: string } | { click: string };

interface Dialog {
  /** The blocker it holds while open (an inspector's carries its panel's id). */
  blocker: string | RegExp;
  /** The dialog's own element, and the backdrop it stands on. */
  dialog: () => Locator;
  backdrop: string;
  open: () => Promise<unknown>;
  closes: Close[];
  /** What stays blocked after it closes: the overlay it was opened from, closed after the round. */
  under?: string;
}

const PLUGIN = {
  id: "tunely", name: "Tunely", type: "music", declaredType: "music", version: "1.4.0", status: "discovered", paired: false, scopes: [],
  offeredScopes: ["player:read"], defaultScopes: ["player:read"], actions: [], endpoints: [], gaps: [], pairedAt: null, canLaunch: false, options: {},
};

// Every dialog over a backdrop, opened as a user opens it (or as the view that opens it asks).
const DIALOGS: Dialog[] = [
  {
    blocker: "welcome",
    dialog: () => dialogNamed(en["welcome.title"]),
    backdrop: ".orvane-modal-backdrop",
    open: () => page.getByRole("button", { name: en["topbar.help"] }).click(),
    closes: ["Escape", "outside", { button: en["welcome.skip"] }],
  },
  {
    // No backdrop: the tour dims around its target, and page views could not be dimmed.
    blocker: "tour",
    dialog: () => page.locator(".orvane-tour-card"),
    backdrop: ".orvane-tour",
    open: async () => {
      await page.getByRole("button", { name: en["topbar.help"] }).click();
      await page.getByRole("button", { name: en["welcome.tour"] }).click();
    },
    closes: ["Escape", { button: en["tour.skip"] }],
  },
  {
    blocker: "link-open",
    dialog: () => page.locator(".orvane-link-chooser"),
    backdrop: ".orvane-modal-backdrop",
    open: () => send("orvane:open-link", { url: "https://news.test/a", modifiers: { shiftKey: true } }),
    closes: ["Escape", "outside", { click: "[data-option=external]" }],
  },
  {
    blocker: "settings",
    dialog: () => page.locator(".orvane-settings"),
    backdrop: ".orvane-modal-backdrop",
    open: () => send("orvane:open-settings"),
    closes: ["Escape", "outside", { button: en["settings.close"] }],
  },
  {
    blocker: "plugin-pair",
    dialog: () => page.locator(".orvane-pair-dialog"),
    backdrop: ".orvane-pair-backdrop",
    open: async () => {
      if ((await page.locator(".orvane-settings").count()) === 0) {
        await send("orvane:open-settings", { tab: "plugins" });
      }
      await page.locator('[data-plugin-id="tunely"]').getByRole("button", { name: en["plugins.row.pair"] }).click();
    },
    closes: ["Escape", "outside", { button: en["common.cancel"] }],
    under: "settings",
  },
  {
    blocker: "notifications",
    dialog: () => page.locator(".orvane-drawer"),
    backdrop: ".orvane-drawer-backdrop",
    open: () => page.locator('[data-tour="notifications"]').click(),
    closes: ["Escape", "outside", { button: en["common.close"] }],
  },
  {
    blocker: "cart",
    dialog: () => page.locator(".orvane-cart"),
    backdrop: ".orvane-modal-backdrop",
    open: () => page.locator('[data-tour="cart"]').click(),
    closes: ["Escape", "outside", { button: en["cart.close"] }],
  },
  {
    blocker: "connectors-menu",
    dialog: () => dialogNamed(en["connectors.menu.title"]),
    backdrop: ".orvane-connectors-backdrop",
    open: () => send("orvane:open-connectors"),
    closes: ["Escape", "outside", { button: en["common.close"] }],
  },
  {
    blocker: "bookmarks-dialog",
    dialog: () => page.locator(".orvane-bm-dialog"),
    backdrop: ".orvane-bm-backdrop",
    open: async () => {
      if ((await page.locator(".orvane-bm-overlay").count()) === 0) {
        await inPage("(o) => o.ui.setWorkspaceOpen(true)");
        await page.locator(".orvane-bm-section-open").click();
      }
      await page.locator(".orvane-bm-open-dialog").click();
    },
    closes: ["Escape", "outside", { button: en["common.close"] }],
    under: "bookmarks",
  },
  {
    blocker: /^inspector:/,
    dialog: () => page.locator(".orvane-inspector"),
    backdrop: ".orvane-modal-backdrop",
    open: () => page.locator(".orvane-type-badge").click(),
    closes: ["Escape", "outside", { button: en["common.close"] }],
  },
  {
    blocker: "selection-ask",
    dialog: () => dialogNamed(en["action.ask.prompt"]),
    backdrop: ".orvane-modal-backdrop",
    open: async () => {
      await page.locator(".orvane-item-select").first().check();
      await page.locator('.orvane-selection-bar [data-action="ask"]').click();
    },
    // It opens with the focus in its field, so a plain Escape closes it; the empty question asks nothing.
    closes: ["Escape", "outside", { button: en["common.cancel"] }, { button: en["action.ask"] }],
  },
  {
    blocker: "whats-new",
    dialog: () => page.locator(".orvane-whats-new"),
    backdrop: ".orvane-modal-backdrop",
    open: () => inPage(`(o) => o.updates.browseNotes()`),
    closes: ["Escape", "outside", { button: en["whats_new.close"] }, { button: en["whats_new.ok"] }],
  },
  {
    // The input bar's picker: the shared picker holds the name its caller gives.
    blocker: "input-model-picker",
    dialog: () => page.locator(".orvane-model-picker"),
    backdrop: ".orvane-modal-backdrop",
    open: () => send("orvane:open-model-picker"),
    // Choosing the model already in use only closes it.
    closes: ["Escape", "outside", { button: en["common.close"] }, { click: '.orvane-model-row[aria-pressed="true"]' }],
  },
  {
    // Asked when another model is chosen with a conversation going; only its answers close it.
    blocker: "input-model-switch",
    dialog: () => page.locator(".orvane-modal", { hasText: en["input.model.keep"] }),
    backdrop: ".orvane-modal-backdrop",
    open: async () => {
      await inPage(`(o) => { if (o.chat.messages().length === 0) o.chat.addMessage("user", "hello"); }`);
      await send("orvane:open-model-picker");
      await page.locator('.orvane-model-row[aria-pressed="false"]').last().click();
    },
    closes: [{ button: en["common.cancel"] }, { button: en["input.model.keep"] }],
  },
  {
    // Its answers alone close it; once turned on, Browse asks no more.
    blocker: "browse-notice",
    dialog: () => dialogNamed(en["browse.notice.title"]),
    backdrop: ".orvane-modal-backdrop",
    open: () => page.getByRole("button", { name: en["browse.toggle.aria"] }).click(),
    closes: [{ button: en["common.cancel"] }, { button: en["browse.notice.turn_on"] }],
  },
];

const describeClose = (close: Close) =>
  typeof close === "string" ? close : "escapeIn" in close ? `Escape in ${close.escapeIn}` : "button" in close ? close.button : close.click;

async function closeBy(d: Dialog, close: Close): Promise<void> {
  if (close === "Escape") await page.keyboard.press("Escape");
  // The backdrop's corner: every card stands clear of it.
  else if (close === "outside") await page.locator(d.backdrop).last().click({ position: { x: 4, y: 4 } });
  else if ("escapeIn" in close) await d.dialog().locator(close.escapeIn).press("Escape");
  else if ("button" in close) await d.dialog().getByRole("button", { name: close.button, exact: true }).click();
  else await d.dialog().locator(close.click).first().click();
}

const holds = (names: string[], blocker: string | RegExp) => names.some((n) => (typeof blocker === "string" ? n === blocker : blocker.test(n)));

describe("dialogs over a backdrop", () => {
  it("hide every page view while open, wherever the view is, and give them back however they close", async () => {
    ({ page } = await harness.open("/harness/", { width: 1400, height: 900 }));
    // The link chooser shows the site's icon; nothing leaves the machine.
    await page.route("https://icons.duckduckgo.com/**", (route) =>
      route.fulfill({ status: 200, contentType: "image/png", body: Buffer.from(PIXEL, "base64") }));
    await inPage(`(o, plugin) => {
      // The tour offered after the first welcome counts as seen.
      localStorage.setItem("orvane:tour:v1", "1");
      for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close",
        "resources_watch", "resources_unwatch", "whats_new_pending", "opener:open_url", "agent_set_model", "plugin_state", "bookmarks_tree"]) o.fake.handle(cmd, null);
      o.fake.handle("resources_snapshot", { platformSupported: false, totals: {}, processes: [], tabs: [], notes: [] });
      o.fake.handle("whats_new_list", { currentVersion: "0.3.0", previousVersion: null, entries: [{ version: "0.3.0", date: null, sections: [{ title: "Added", items: ["A"] }] }] });
      o.fake.handle("plugins_list", [plugin]);
      o.fake.handle("bookmarks_import_sources", []);
      // Two models to switch between.
      o.models.setOpenrouterEnabledModels([{ id: "acme/one", name: "One" }, { id: "acme/two", name: "Two" }]);
      o.store.spawnBrowserPanel("https://a.test/", "b1");
      // In a corner of the canvas, away from every dialog's card.
      o.store.setPanelBox("b1", { x: 0, y: 0, width: 360, height: 260 });
      o.store.addRawData("acme", { items: [{ kivo_type: "kivo:weather", id: "w1", label: "Sunny" }] });
    }`, PLUGIN);
    await expect.poll(shown).toBe("true");
    for (const d of DIALOGS) {
      for (const close of d.closes) {
        const what = `${String(d.blocker)} (${describeClose(close)})`;
        await d.open();
        await d.dialog().waitFor();
        await expect.poll(async () => holds(await blockers(), d.blocker), { message: `${what} holds no blocker` }).toBe(true);
        await expect.poll(shown, { message: `${what} left the page view on screen` }).toBe("false");
        await closeBy(d, close);
        await d.dialog().waitFor({ state: "detached" });
        await expect.poll(blockers, { message: `${what} kept its blocker` }).toEqual(d.under ? [d.under] : []);
        if (!d.under) await expect.poll(shown, { message: `the page view did not come back after ${what}` }).toBe("true");
      }
      if (d.under) {
        await page.keyboard.press("Escape");
        await expect.poll(blockers, { message: `${d.under} kept its blocker` }).toEqual([]);
        await expect.poll(shown).toBe("true");
      }
    }
  });
});

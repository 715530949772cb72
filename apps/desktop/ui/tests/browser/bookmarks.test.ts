import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { useHarness } from "./harness";

// The bookmarks overlay over the fake bridge: the tree lists, a search asks the core once the typing
// stops, and a browser's bookmarks are imported from the import dialog.
const harness = useHarness();
let page: Page;

const BAR = "00000000-0000-4000-8000-000000000001";
const OTHER = "00000000-0000-4000-8000-000000000002";

// Sets up the fake core: a small tree that grows when "Chrome (Work)" is imported.
async function fakeCore(page: Page) {
  await page.evaluate(
    ({ BAR, OTHER }) => {
      const { fake } = (window as any).__orvane;
      type Node = { id: string; children: Node[] } & Record<string, unknown>;
      const node = (id: string, parentId: string | null, kind: string, title: string, url: string | null, position: number, children: Node[] = []): Node =>
        ({ id, parentId, kind, title, url, position, faviconUrl: null, children, createdAt: 1, updatedAt: 1, deletedAt: null, source: "orvane" });
      const tree: Node[] = [
        node(BAR, null, "folder", "Bookmarks bar", null, 1, [
          node("f1", BAR, "folder", "Recetas", null, 1, [node("b2", "f1", "bookmark", "Café con leche", "https://www.cafe.example/leche", 1)]),
          node("b1", BAR, "bookmark", "News", "https://news.example/", 2),
        ]),
        node(OTHER, null, "folder", "Other bookmarks", null, 2, []),
      ];
      fake.handle("bookmarks_tree", () => tree);
      fake.handle("bookmarks_search", (args: { query: string }) =>
        args.query.toLowerCase().startsWith("caf")
          ? [tree[0]!.children[0]!, tree[0]!.children[0]!.children[0]!]
          : [],
      );
      fake.handle("bookmarks_import_sources", () => [
        { id: "firefox:*", browser: "firefox", profile: null, label: "Firefox", countEstimate: null, available: false, reason: "needs_full_disk_access" },
        { id: "chrome:Default", browser: "chrome", profile: "Work", label: "Chrome (Work)", countEstimate: 12, available: true },
      ]);
      fake.handle("bookmarks_import", (args: { source: string }) => {
        tree[1]!.children.push(node("imp", OTHER, "folder", "Imported from Chrome (Work)", null, 1, [node("b9", "imp", "bookmark", "Docs", "https://docs.example/", 1)]));
        fake.emit("bookmarks:changed", { reason: "import", ids: ["imp"] });
        return { added: 12, skippedDuplicates: 3, skippedUnsupported: 0, folders: 2, folderId: args.source === "chrome:Default" ? "imp" : null };
      });
      // The load at start-up found no core; a change event makes the overlay load again.
      fake.emit("bookmarks:changed", { reason: "add", ids: ["b1"] });
    },
    { BAR, OTHER },
  );
}

async function openSection(page: Page) {
  await page.evaluate(() => (window as any).__orvane.ui.setWorkspaceOpen(true));
  await page.locator(".orvane-bm-section-open").click();
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((cmd) => (window as any).__orvane.fake.calls.filter((c: { cmd: string }) => c.cmd === cmd).map((c: { args: unknown }) => c.args), cmd);

it("lists the tree, searches after typing stops and imports from another browser", async () => {
  ({ page } = await harness.open("/harness/"));
  await fakeCore(page);
  await openSection(page);
  const overlay = page.locator(".orvane-bm-overlay");
  await expect(overlay.locator("h2").textContent()).resolves.toBe("Bookmarks (2)");
  await overlay.locator("text=Bookmarks bar").waitFor();
  await overlay.locator("text=Café con leche").waitFor();
  await expect(overlay.locator("text=Other bookmarks").count()).resolves.toBe(1);
  await overlay.locator(".orvane-bm-dim", { hasText: "This folder is empty." }).waitFor();

  // Quick typing sends one search, 150 ms after the last key; folders are left out of the results.
  // The page's clock stands still while the keys go in, so a slow machine cannot space them out.
  await page.clock.install();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await overlay.locator(".orvane-bm-search").pressSequentially("cafe");
  await page.clock.runFor(149);
  expect(await calls(page, "bookmarks_search")).toEqual([]);
  await page.clock.runFor(1);
  await page.clock.resume();
  await overlay.locator(".orvane-bm-result").first().waitFor();
  expect(await calls(page, "bookmarks_search")).toEqual([{ query: "cafe" }]);
  await expect(overlay.locator(".orvane-bm-result").allTextContents()).resolves.toEqual(["Café con lechecafe.example"]);
  await overlay.locator(".orvane-bm-search").fill("zzz");
  await overlay.locator("text=No bookmarks match.").waitFor();
  await overlay.locator(".orvane-bm-search").press("Escape");
  await overlay.locator("text=News").waitFor();

  // Import: available sources first; the report names the source and the duplicates.
  await overlay.locator(".orvane-bm-open-dialog").click();
  const dialog = page.locator(".orvane-bm-dialog");
  await dialog.locator(".orvane-bm-source").first().waitFor();
  await expect(dialog.locator(".orvane-bm-source .orvane-bm-title").allTextContents()).resolves.toEqual(["Chrome (Work)", "Firefox"]);
  await dialog.locator("text=12 bookmarks").waitFor();
  await dialog.locator(".orvane-bm-fda").waitFor();
  await dialog.locator('[data-source-id="chrome:Default"] button').click();
  await dialog.locator("text=Added 12 bookmarks from Chrome (Work). 3 were already here.").waitFor();
  expect(await calls(page, "bookmarks_import")).toEqual([{ source: "chrome:Default" }]);
  await dialog.press("Escape");
  await overlay.locator("text=Imported from Chrome (Work)").waitFor();
  await expect(overlay.locator("h2").textContent()).resolves.toBe("Bookmarks (3)");
});

it("closes on Escape with the focus on the sidebar's button or in the emptied search field, not in a name field", async () => {
  ({ page } = await harness.open("/harness/"));
  await fakeCore(page);
  const overlay = page.locator(".orvane-bm-overlay");
  await openSection(page);
  await overlay.locator("text=News").waitFor();
  expect(await page.evaluate(() => document.activeElement?.classList.contains("orvane-bm-section-open"))).toBe(true);
  await page.keyboard.press("Escape");
  await overlay.waitFor({ state: "detached" });

  await page.locator(".orvane-bm-section-open").click();
  await overlay.locator(".orvane-bm-search").fill("zzz");
  await page.keyboard.press("Escape");
  expect(await overlay.locator(".orvane-bm-search").inputValue()).toBe("");
  expect(await overlay.count()).toBe(1);
  await page.keyboard.press("Escape");
  await overlay.waitFor({ state: "detached" });

  // A field of its own takes its Escape; the question about a full folder goes before the overlay.
  await page.locator(".orvane-bm-section-open").click();
  await overlay.getByRole("button", { name: "New folder" }).click();
  await overlay.locator(".orvane-bm-new-folder").waitFor();
  await page.keyboard.press("Escape");
  await overlay.locator(".orvane-bm-new-folder").waitFor({ state: "detached" });
  expect(await overlay.count()).toBe(1);
  await overlay.locator('[data-bookmark-id="f1"] .orvane-bm-more').first().click();
  await overlay.getByRole("menuitem", { name: "Delete" }).click();
  await overlay.locator(".orvane-bm-confirm").waitFor();
  await page.keyboard.press("Escape");
  await overlay.locator(".orvane-bm-confirm").waitFor({ state: "detached" });
  expect(await overlay.count()).toBe(1);
  expect(await calls(page, "bookmarks_delete")).toEqual([]);
  await page.keyboard.press("Escape");
  await overlay.waitFor({ state: "detached" });
});

it("deletes a folder with bookmarks only after asking, and shows core errors in Spanish", async () => {
  ({ page } = await harness.open("/harness/"));
  await fakeCore(page);
  await page.evaluate(() => {
    const { fake, setLanguage } = (window as any).__orvane;
    setLanguage("es");
    fake.fail("bookmarks_delete", JSON.stringify({ error: "root_immutable", message: "the root folders cannot be edited, moved or deleted" }));
  });
  await openSection(page);
  const overlay = page.locator(".orvane-bm-overlay");
  await overlay.locator("text=Barra de marcadores").waitFor();
  await overlay.locator('[data-bookmark-id="f1"] .orvane-bm-more').first().click();
  await overlay.locator('[role="menuitem"]', { hasText: "Eliminar" }).click();
  await overlay.locator("text=¿Eliminar «Recetas» y los 1 marcadores que contiene?").waitFor();
  expect(await calls(page, "bookmarks_delete")).toEqual([]);
  await overlay.locator(".orvane-bm-danger").click();
  await overlay.locator("text=Las carpetas raíz no se pueden cambiar.").waitFor();
  expect(await calls(page, "bookmarks_delete")).toEqual([{ id: "f1" }]);
});

it("the star and Ctrl+D bookmark the front browser panel's page, then edit, move and remove it", async () => {
  ({ page } = await harness.open("/harness/"));
  await fakeCore(page);
  await page.evaluate(() => {
    const { fake, store } = (window as any).__orvane;
    for (const cmd of ["browser_tab_open", "browser_tab_set_bounds", "browser_tab_hide", "browser_tab_navigate", "browser_tab_close"]) fake.handle(cmd, null);
    const saved: Record<string, any> = {};
    fake.handle("bookmarks_by_url", (a: { url: string }) => Object.values(saved).filter((b) => b.url === a.url));
    fake.handle("bookmarks_is_bookmarked", (a: { url: string }) => Object.values(saved).some((b) => b.url === a.url));
    fake.handle("bookmarks_add", (a: { input: any }) => (saved.q1 = { id: "q1", kind: "bookmark", children: [], ...a.input }));
    fake.handle("bookmarks_update", (a: { id: string; patch: any }) => Object.assign(saved[a.id], a.patch));
    fake.handle("bookmarks_move", (a: { id: string; parentId: string }) => Object.assign(saved[a.id], { parentId: a.parentId }));
    fake.handle("bookmarks_delete", (a: { id: string }) => {
      delete saved[a.id];
      return null;
    });
    store.spawnBrowserPanel("https://a.test/page", "b1");
  });
  const star = page.locator('[data-browser-tab="b1"] .orvane-bm-star');
  await expect.poll(() => star.getAttribute("title")).toBe("Bookmark this page (Ctrl+D)");

  // Ctrl+D adds it to the bookmarks bar under the page's address (the tab has no title yet).
  await page.locator(".orvane-canvas").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+d");
  const popover = page.getByRole("dialog", { name: "Bookmark added" });
  await popover.waitFor();
  expect(await calls(page, "bookmarks_add")).toEqual([{ input: { kind: "bookmark", title: "https://a.test/page", url: "https://a.test/page", parentId: BAR } }]);
  expect(await star.getAttribute("aria-pressed")).toBe("true");

  // Done with a new name and folder renames and moves it.
  await popover.getByLabel("Name").fill("  A page  ");
  await popover.getByLabel("Folder").selectOption(OTHER);
  await popover.getByRole("button", { name: "Done" }).click();
  await popover.waitFor({ state: "detached" });
  expect(await calls(page, "bookmarks_update")).toEqual([{ id: "q1", patch: { title: "A page" } }]);
  expect(await calls(page, "bookmarks_move")).toEqual([{ id: "q1", parentId: OTHER }]);

  // The star opens it for editing; Escape leaves without saving.
  await star.click();
  const edit = page.getByRole("dialog", { name: "Edit bookmark" });
  await edit.waitFor();
  expect(await edit.getByLabel("Name").inputValue()).toBe("A page");
  await edit.getByLabel("Name").fill("changed");
  await page.keyboard.press("Escape");
  await edit.waitFor({ state: "detached" });
  expect(await calls(page, "bookmarks_update")).toHaveLength(1);

  // Remove deletes it and the star goes out.
  await star.click();
  await page.getByRole("dialog", { name: "Edit bookmark" }).getByRole("button", { name: "Remove" }).click();
  await expect.poll(() => star.getAttribute("aria-pressed")).toBe("false");
  expect(await calls(page, "bookmarks_delete")).toEqual([{ id: "q1" }]);
});

it("row menus and the move list work from the keyboard", async () => {
  ({ page } = await harness.open("/harness/"));
  await fakeCore(page);
  await openSection(page);
  const overlay = page.locator(".orvane-bm-overlay");
  await expect.poll(() => overlay.locator("h2").textContent()).toBe("Bookmarks (2)");
  const more = overlay.getByRole("button", { name: "Actions for News" });
  await more.focus();
  await page.keyboard.press("Enter");
  const menu = overlay.getByRole("menu", { name: "Actions for News" });
  const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
  await menu.waitFor();
  expect(await focused()).toBe("Open");
  await page.keyboard.press("ArrowUp");
  expect(await focused()).toBe("Delete");
  await page.keyboard.press("ArrowDown");
  expect(await focused()).toBe("Open");
  await page.keyboard.press("End");
  expect(await focused()).toBe("Delete");
  await page.keyboard.press("Home");
  expect(await focused()).toBe("Open");
  // Escape closes the menu only, and the focus goes back to its button.
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  expect(await overlay.count()).toBe(1);
  expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Actions for News");
  // Tab closes it; a press outside does too.
  await page.keyboard.press("Enter");
  await menu.waitFor();
  await page.keyboard.press("Tab");
  await menu.waitFor({ state: "detached" });
  await more.click();
  await menu.waitFor();
  await overlay.locator("h2").click();
  await menu.waitFor({ state: "detached" });

  // Move to…: the folder list takes the keys the same way; Enter moves.
  await more.click();
  await menu.getByRole("menuitem", { name: "Move to…" }).click();
  const move = overlay.getByRole("menu", { name: "Move to folder" });
  await move.waitFor();
  await page.keyboard.press("End");
  expect(await focused()).toBe("Other bookmarks");
  await page.keyboard.press("Enter");
  await expect.poll(() => calls(page, "bookmarks_move")).toEqual([{ id: "b1", parentId: OTHER }]);
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "../../src/runtime/api";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";
import { inShell, invoke, subscribeEvent } from "../../src/runtime/ipc";
import { setLanguage } from "../../src/i18n/language";
import { API_CONSTANTS, BACKEND_AND_PICKERS, CORE_EVENTS } from "./api-exports";
import table from "./command-table.json";

let fake: FakeIpc;
beforeEach(() => {
  fake = installFakeIpc(globalThis);
});
afterEach(() => {
  delete globalThis.__ORVANE_IPC__;
  setLanguage("en");
});

const snake = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
const lastCall = () => fake.calls[fake.calls.length - 1]!;

const RENAMED: Record<string, string> = {
  gatewaySigHeaders: "gateway_sign",
  bookmarksImportSource: "bookmarks_import",
  bookmarksImportHtml: "bookmarks_import",
};

describe("the API module", () => {
  const exports = Object.entries(api);
  // A refused command is in the table for the permission manifest's sake; the shell refuses each call.
  const commands = new Set([...table.commands.map((c) => c.name), ...table.refused]);
  const wrappers = exports.filter(
    ([n, v]) => typeof v === "function" && !BACKEND_AND_PICKERS.includes(n),
  ) as [string, (...a: unknown[]) => Promise<unknown>][];

  it("exports only command wrappers of the core's table, its events, and the listed helpers and constants", async () => {
    const strays: string[] = [];
    for (const [name, value] of exports) {
      if (BACKEND_AND_PICKERS.includes(name)) {
        if (typeof value !== "function") strays.push(`${name}: a listed helper that is not a function`);
      } else if (name in API_CONSTANTS) {
        if (value !== API_CONSTANTS[name]) strays.push(`${name}: ${String(value)}`);
      } else if (name.endsWith("_EVENT")) {
        if (!CORE_EVENTS.includes(value as string)) strays.push(`${name}: "${String(value)}" is not an event of the core`);
      } else if (typeof value !== "function") {
        strays.push(`${name}: neither a command wrapper, an event nor a listed constant`);
      } else {
        fake.calls.length = 0;
        await (value as (...a: unknown[]) => Promise<unknown>)("a", "b", "c", "d").catch(() => undefined);
        const sent = fake.calls.map((c) => c.cmd);
        if (sent.length !== 1 || !commands.has(sent[0]!)) strays.push(`${name}: sends ${JSON.stringify(sent)}`);
      }
    }
    expect(strays).toEqual([]);
    expect(wrappers.length).toBeGreaterThan(0);
  });

  it("each wrapper calls the command named after it", async () => {
    for (const [name, fn] of wrappers) {
      fake.calls.length = 0;
      await fn("a", "b", "c", "d").catch(() => undefined);
      expect(fake.calls.map((c) => c.cmd), name).toEqual([RENAMED[name] ?? snake(name)]);
    }
  });

  it("re-exports every family of commands, each name from one family only", () => {
    const families = import.meta.glob<Record<string, unknown>>(
      ["../../src/runtime/api/*.ts", "!../../src/runtime/api/index.ts", "!../../src/runtime/api/args.ts"],
      { eager: true },
    );
    expect(Object.keys(families).length).toBeGreaterThan(1);
    const owner = new Map<string, string>();
    for (const [file, family] of Object.entries(families)) {
      for (const [name, value] of Object.entries(family)) {
        expect(owner.get(name), `${name} in ${file}`).toBeUndefined();
        owner.set(name, file);
        expect((api as Record<string, unknown>)[name], `${name} from ${file}`).toBe(value);
      }
    }
    expect([...owner.keys()].sort()).toEqual(exports.map(([n]) => n).sort());
  });
});

describe("argument objects", () => {
  beforeEach(() => fake.handle("browser_tab_open", null));

  it.each([
    [{ kind: "default" }, undefined],
    [{ kind: "project", id: "shop", label: "Shop" }, { kind: "project", id: "shop", label: "Shop" }],
    [undefined, undefined],
  ])("browserTabOpen with profile %j sends %j and resolves to nothing", async (profile, sent) => {
    const result = await api.browserTabOpen({ tabId: "t1", url: "https://a.test", x: 1, y: 2, w: 3, h: 4, profile });
    expect(result).toBeNull();
    const expected: Record<string, unknown> = { tabId: "t1", url: "https://a.test", x: 1, y: 2, w: 3, h: 4 };
    if (sent) expected.profile = sent;
    expect(lastCall().args).toEqual(expected);
    expect(Object.keys(lastCall().args)).toEqual(Object.keys(expected));
  });

  it.each([
    ["the page a tab kept", { kept: true, url: "https://a.test/", title: "A" }, { kept: true, url: "https://a.test/", title: "A" }],
    ["an answer of another shape", "ignored", "unexpected reply from browser_tab_open: Invalid type: Expected Object but received \"ignored\""],
    ["a page without its address", { kept: true, title: "A" }, "unexpected reply from browser_tab_open at url: Invalid key: Expected \"url\" but received undefined"],
  ])("browserTabOpen answered with %s", async (_, reply, expected) => {
    fake.handle("browser_tab_open", reply);
    const result = api.browserTabOpen({ tabId: "t1", url: "https://a.test", x: 1, y: 2, w: 3, h: 4 });
    if (typeof expected === "string") await expect(result).rejects.toThrow(expected);
    else await expect(result).resolves.toEqual(expected);
  });

  it.each([
    ["video", { runId: "r", video: true }],
    ["folder", { runId: "r", reveal: true }],
    ["report", { runId: "r" }],
    [undefined, { runId: "r" }],
  ] as const)("testsOpenReport(r, %s) sends %j", async (what, expected) => {
    await api.testsOpenReport("r", what).catch(() => undefined);
    expect(lastCall().args).toEqual(expected);
  });

  it("agentSendText sends the interface language unless one is given", async () => {
    setLanguage("es");
    await api.agentSendText("hi").catch(() => undefined);
    expect(lastCall()).toEqual({
      cmd: "agent_send_text",
      args: { content: "hi", mode: "kivo", agentId: "default", language: "es" },
    });
    await api.agentSendText("hi", "web", "default", "  fr ").catch(() => undefined);
    expect(lastCall().args).toMatchObject({ mode: "web", language: "fr" });
    await api.agentSendText("hi", "kivo", "default", "   ").catch(() => undefined);
    expect(lastCall().args.language).toBe("es");
    // A report travels beside the question, never inside it; an empty one is not sent.
    await api.agentSendText("why?", "chat", "default", undefined, "GET /a → 404").catch(() => undefined);
    expect(lastCall().args).toEqual({ content: "why?", mode: "chat", agentId: "default", language: "es", context: "GET /a → 404" });
    await api.agentSendText("why?", "chat", "default", undefined, "").catch(() => undefined);
    expect(lastCall().args).not.toHaveProperty("context");
    // The Demo Mode switch travels when given, off as much as on; left out, the core takes it as on.
    await api.agentSendText("balance?", "kivo", "default", undefined, undefined, false).catch(() => undefined);
    expect(lastCall().args).toEqual({ content: "balance?", mode: "kivo", agentId: "default", language: "es", demoMode: false });
    await api.agentSendText("balance?").catch(() => undefined);
    expect(lastCall().args).not.toHaveProperty("demoMode");
  });

  it("optional keys are left out rather than sent empty", async () => {
    const cases: [() => Promise<unknown>, Record<string, unknown>][] = [
      [() => api.agentBrowserTurn({ chatId: "c", text: "go", tabId: "", model: undefined }), { chatId: "c", text: "go" }],
      [() => api.devtoolsNetworkList("t"), { tabId: "t" }],
      [() => api.devtoolsConsoleList("t", 4, 10), { tabId: "t", sinceSeq: 4, limit: 10 }],
      [() => api.bookmarksMove("b", "p"), { id: "b", parentId: "p" }],
      [() => api.bookmarksList(-5), { sinceUpdatedAt: -5 }],
      [() => api.streamingMediaControl("s", "toggle"), { serviceId: "s", action: "toggle" }],
      [() => api.testsGet("id"), { id: "id" }],
      [() => api.testsList(), {}],
      [() => api.pluginAudit("p"), { pluginId: "p", limit: 50 }],
      [() => api.pluginAction("p", "go"), { pluginId: "p", action: "go", params: {} }],
      [() => api.devtoolsTestRunOpen("run"), { id: "run", reveal: false }],
      [() => api.testsOpenCollectionReport("rep", "folder"), { reportId: "rep", reveal: true }],
      [() => api.browserSessionProbe(new Set(["a.test", "b.test"])), { domains: ["a.test", "b.test"] }],
      [() => api.streamingAppMount("svc", { x: 1, y: 2, w: 3, h: 4 }), { serviceId: "svc", x: 1, y: 2, w: 3, h: 4 }],
      [() => api.bookmarksImportSource("chrome"), { source: "chrome" }],
      [() => api.bookmarksImportHtml("/tmp/b.html"), { htmlPath: "/tmp/b.html" }],
      [() => api.agentSetModel("m"), { model: "m", agentId: "default" }],
    ];
    for (const [call, expected] of cases) {
      await call().catch(() => undefined);
      expect(lastCall().args).toEqual(expected);
    }
  });

  it("rejections carry the core's error value unchanged", async () => {
    fake.fail("bookmarks_add", { error: "invalid_url", message: "That address cannot be bookmarked." });
    await expect(api.bookmarksAdd({ url: "x" })).rejects.toEqual({
      error: "invalid_url",
      message: "That address cannot be bookmarked.",
    });
    await expect(api.ping(1)).rejects.toEqual({ error: "unknown_command", message: "Command ping not found" });
  });
});

describe("gatewaySigHeaders", () => {
  it.each([
    ["abc", { "x-gateway-sig": "abc" }],
    ["", {}],
    [null, {}],
  ])("a signature of %j gives %j", async (sig, expected) => {
    fake.handle("gateway_sign", sig);
    await expect(api.gatewaySigHeaders()).resolves.toEqual(expected);
  });

  it("never rejects", async () => {
    fake.fail("gateway_sign", "no key");
    await expect(api.gatewaySigHeaders()).resolves.toEqual({});
  });
});

describe("backends and pickers", () => {
  afterEach(() => {
    api.setPluginBackend();
    api.setTestsBackend();
    api.setFolderPicker();
    api.setBookmarkFilePickers();
  });

  it("plugin and test commands go to a replaced backend, and back to the shell when reset", async () => {
    const seen: [string, unknown][] = [];
    const backend = { invoke: async (cmd: string, args?: unknown) => (seen.push([cmd, args]), "stub") as never };
    api.setPluginBackend(backend);
    api.setTestsBackend(backend);
    await expect(api.pluginsList()).resolves.toBe("stub");
    await expect(api.testsStop("r")).resolves.toBe("stub");
    expect(seen).toEqual([
      ["plugins_list", undefined],
      ["tests_stop", { runId: "r" }],
    ]);
    expect(fake.calls).toEqual([]);
    api.setPluginBackend();
    await api.pluginsList().catch(() => undefined);
    expect(lastCall().cmd).toBe("plugins_list");
  });

  it("the default pickers open the shell's dialogs", async () => {
    fake.handle("dialog:open", (args) => (args.directory ? "/home/me/project" : ["/tmp/a.html", "/tmp/b.html"]));
    fake.handle("dialog:save", null);
    await expect(api.pickFolder("Choose")).resolves.toBe("/home/me/project");
    expect(lastCall().args).toEqual({ directory: true, multiple: false, title: "Choose" });
    await expect(api.pickBookmarksHtmlToImport("Import")).resolves.toBe("/tmp/a.html");
    expect(lastCall().args).toEqual({ multiple: false, title: "Import", filters: [{ name: "HTML", extensions: ["html", "htm", "plist"] }] });
    await expect(api.pickBookmarksHtmlToExport("Export", "bookmarks.html")).resolves.toBeNull();
    expect(lastCall().args).toEqual({
      title: "Export",
      defaultPath: "bookmarks.html",
      filters: [{ name: "HTML", extensions: ["html", "htm"] }],
    });
  });

  it("a replaced picker answers instead of the dialog", async () => {
    api.setFolderPicker(async (title) => `/picked/${title}`);
    await expect(api.pickFolder("x")).resolves.toBe("/picked/x");
    expect(fake.calls).toEqual([]);
  });

  it("the full-disk-access page opens through the opener", async () => {
    fake.handle("opener:open_url", null);
    await api.openFullDiskAccessSettings();
    expect(lastCall()).toEqual({ cmd: "opener:open_url", args: { url: api.FULL_DISK_ACCESS_SETTINGS_URL } });
  });
});

describe("the bridge", () => {
  it("is detected by the injected object, on every call", async () => {
    expect(inShell()).toBe(true);
    delete globalThis.__ORVANE_IPC__;
    expect(inShell()).toBe(false);
    await expect(invoke("ping")).rejects.toBeTruthy();
    globalThis.__ORVANE_IPC__ = fake;
    expect(inShell()).toBe(true);
  });

  it("subscribeEvent delivers envelopes until unsubscribed", async () => {
    const seen: unknown[] = [];
    const stop = subscribeEvent("agent:error", (e) => seen.push(e));
    await Promise.resolve();
    fake.emit("agent:error", { message: "x" });
    stop();
    fake.emit("agent:error", { message: "y" });
    expect(seen).toEqual([{ event: "agent:error", payload: { message: "x" } }]);
    expect(fake.listenerCount("agent:error")).toBe(0);
  });

  it("an unsubscribe before the shell confirmed still removes the subscription", async () => {
    let confirm: (unlisten: () => void) => void = () => undefined;
    const removed = vi.fn();
    const handler = vi.fn();
    globalThis.__ORVANE_IPC__ = {
      invoke: async () => null,
      listen: (_event, h) => {
        handler.mockImplementation(h);
        return new Promise((ok) => (confirm = ok));
      },
    };
    const seen = vi.fn();
    const stop = subscribeEvent("tests:progress", seen);
    stop();
    confirm(removed);
    await Promise.resolve();
    await Promise.resolve();
    expect(removed).toHaveBeenCalledTimes(1);
    handler({ event: "tests:progress", payload: 1 });
    expect(seen).not.toHaveBeenCalled();
  });
});

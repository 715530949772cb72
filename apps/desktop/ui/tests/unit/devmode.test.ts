// The developer-mode store without the core: what it keeps from the status and the events, which
// tabs agents can reach, and the tabs agents ask the window to open.
import { createEffect, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clear as clearCanvas, getPanel, getPanelOf } from "../../src/panels/panels";
import { chatState } from "../../src/chat/browse";
import { formatSize, groupOn, parseBounded, withScripts } from "../../src/devmode/rules";
import { applyOpenTabRequest } from "../../src/devmode/bridge";
import * as dev from "../../src/devmode-state/store";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";

const settings = (over: Partial<dev.DevSettings> = {}): dev.DevSettings => ({
  enabled: true,
  scope: "shared",
  groups: {},
  compactTools: false,
  testRunsKeep: 50,
  slowApiMs: 1500,
  ...over,
});

const status = (over: Partial<dev.DevStatus> = {}): dev.DevStatus => ({
  settings: settings(),
  platformSupported: true,
  listening: true,
  connectCommand: "claude mcp add --scope user orvane -- orvane-mcp",
  auditLogPath: "/tmp/devmcp-audit.log",
  sharedTabs: [],
  clients: [],
  ...over,
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc();
  dev.resetDevmodeStore();
  clearCanvas();
});
afterEach(() => {
  vi.useRealTimers();
  ipc.reset();
});

describe("reach and visibility", () => {
  it.each([
    ["shared", "t1", true, true],
    ["shared", "t2", false, false],
    ["shared", "streaming-app-netflix", true, false],
    ["browser", "t2", false, true],
    ["browser", "orvane-app-youtube", false, false],
    ["browser_and_streaming", "streaming-app-netflix", false, true],
  ] as const)("scope %s, tab %s (shared %s) → %s", (scope, tab, shared, reach) => {
    dev.applyStatus(status({ settings: settings({ scope }), sharedTabs: shared ? [tab] : [] }));
    expect(dev.isInReach(tab)).toBe(reach);
    expect(dev.isVisibleToAgents(tab)).toBe(false);  // nobody is connected
  });

  it("nothing is in reach while developer mode is off", () => {
    dev.applyStatus(status({ settings: settings({ enabled: false, scope: "browser" }) }));
    expect(dev.isInReach("t1")).toBe(false);
  });
});

describe("clients and activity", () => {
  it("names known clients and cuts long names", () => {
    expect(dev.clientDisplayName(" Claude-Code ")).toBe("Claude Code");
    expect(dev.clientDisplayName("codex-mcp-client")).toBe("Codex");
    expect(dev.clientDisplayName("")).toBeUndefined();
    expect(dev.clientDisplayName("x".repeat(41))).toBe(`${"x".repeat(39)}…`);
    expect(dev.clientDisplayName("x".repeat(40))).toBe("x".repeat(40));
  });

  it("a badge expires 5 s after the last call, and goes at once with its client", () => {
    vi.useFakeTimers();
    dev.applyStatus(status({ settings: settings({ scope: "browser" }) }));
    dev.applyClientEvent({ sessionId: 4, state: "connected", clientName: "claude-code", clientVersion: "1", ts: 1 });
    expect(dev.isVisibleToAgents("t1")).toBe(true);
    dev.applyActivity({ sessionId: 4, tool: "snapshot", tabId: "t1", ok: true, ts: 2 });
    vi.advanceTimersByTime(4000);
    dev.applyActivity({ sessionId: 4, tool: "find", tabId: "t1", ok: false, ts: 3 });
    vi.advanceTimersByTime(4000);
    expect(dev.activityBadge("t1", "Orvane chat")).toEqual({ client: "Claude Code", chat: false, ownRun: false, tool: "find", ok: false });
    vi.advanceTimersByTime(1001);
    expect(dev.activityBadge("t1", "Orvane chat")).toBeUndefined();

    dev.applyActivity({ sessionId: 4, tool: "snapshot", tabId: "t2", ok: true, ts: 4 });
    dev.applyActivity({ sessionId: 2 ** 40, tool: "snapshot", tabId: "t3", ok: true, ts: 4 });
    dev.applyClientEvent({ sessionId: 4, state: "disconnected", ts: 5 });
    expect(dev.activityBadge("t2", "Orvane chat")).toBeUndefined();
    expect(dev.activityBadge("t3", "Orvane chat")).toEqual({ client: "Orvane chat", chat: true, ownRun: false, tool: "snapshot", ok: true });
    // Turning the mode off keeps only the chat's own activity.
    const chat = { sessionId: 2 ** 40, name: "Orvane chat", version: "", connectedAt: 1 };
    dev.applyStatus(status({ settings: settings({ enabled: false }), clients: [chat] }));
    expect(dev.activityBadge("t3", "Orvane chat")).toBeDefined();
    // The user's own test run (▶ Play) is no client's, and stays while the mode is on.
    dev.applyActivity({ sessionId: 0, tool: "run_script:evidence", tabId: "t4", ok: true, ts: 6 });
    dev.applyStatus(status({ settings: settings({ scope: "browser" }), clients: [chat] }));
    expect(dev.activityBadge("t4", "Orvane chat")).toMatchObject({ ownRun: true, chat: false });
    dev.applyActivity({ tabId: "", sessionId: 1, tool: "x", ok: true, ts: 1 });
    dev.applyClientEvent({ sessionId: "4", state: "connected" });
    expect(dev.devClients()).toEqual([chat]);
  });

  it("a badge changes at most once a second, ends on the newest call and still expires 5 s after it", () => {
    vi.useFakeTimers();
    dev.applyStatus(status({ settings: settings({ scope: "browser" }) }));
    dev.applyClientEvent({ sessionId: 4, state: "connected", clientName: "claude-code", clientVersion: "1", ts: 1 });
    const tool = () => dev.activityBadge("t1", "Orvane chat")?.tool;
    const changes: (string | undefined)[] = [];
    const dispose = createRoot((stop) => {
      createEffect(() => changes.push(tool()));
      return stop;
    });
    // Ten calls 100 ms apart: the first shows at once, the newest one a second later.
    for (let i = 0; i < 10; i++) {
      if (i > 0) vi.advanceTimersByTime(100);
      dev.applyActivity({ sessionId: 4, tool: `call${i}`, tabId: "t1", ok: true, ts: i });
    }
    expect(tool()).toBe("call0");
    vi.advanceTimersByTime(100);
    expect(tool()).toBe("call9");
    expect(changes).toEqual([undefined, "call0", "call9"]);
    // The hold never stretches the expiry: 5 s after call9 (sent at 900 ms) the badge is gone.
    vi.advanceTimersByTime(4899);
    expect(tool()).toBe("call9");
    vi.advanceTimersByTime(2);
    expect(tool()).toBeUndefined();
    dispose();
  });

  it("a client that disconnects takes its held call with it; another client's held call shows at once", () => {
    vi.useFakeTimers();
    dev.applyStatus(status({ settings: settings({ scope: "browser" }) }));
    dev.applyClientEvent({ sessionId: 4, state: "connected", clientName: "claude-code", clientVersion: "1", ts: 1 });
    dev.applyClientEvent({ sessionId: 5, state: "connected", clientName: "cursor", clientVersion: "1", ts: 1 });
    dev.applyClientEvent({ sessionId: 6, state: "connected", clientName: "zed", clientVersion: "1", ts: 1 });
    dev.applyActivity({ sessionId: 4, tool: "snapshot", tabId: "t1", ok: true, ts: 2 });
    dev.applyActivity({ sessionId: 5, tool: "click", tabId: "t1", ok: true, ts: 3 });
    dev.applyClientEvent({ sessionId: 4, state: "disconnected", ts: 4 });
    expect(dev.activityBadge("t1", "Orvane chat")).toMatchObject({ client: "Cursor", tool: "click" });

    dev.applyActivity({ sessionId: 6, tool: "snapshot", tabId: "t2", ok: true, ts: 5 });
    dev.applyActivity({ sessionId: 5, tool: "find", tabId: "t2", ok: true, ts: 5 });
    dev.applyClientEvent({ sessionId: 5, state: "disconnected", ts: 6 });
    vi.advanceTimersByTime(1500);
    expect(dev.activityBadge("t2", "Orvane chat")).toMatchObject({ client: "Zed", tool: "snapshot" });
  });

  it("a failed share puts the tab back; a failed save restores the old settings", async () => {
    dev.applyStatus(status());
    ipc.fail("devmcp_set_tab_shared", "no such tab");
    await dev.setTabShared("t1", true);
    expect(dev.isShared("t1")).toBe(false);
    ipc.fail("devmcp_set_settings", "no data directory to save settings in");
    await expect(dev.saveSettings(settings({ scope: "browser" }))).rejects.toBe("no data directory to save settings in");
    expect(dev.devStatus()?.settings.scope).toBe("shared");
    ipc.handle("devmcp_set_settings", (args: Record<string, unknown>) => status({ settings: args.settings as dev.DevSettings }));
    await dev.saveSettings(settings({ scope: "browser" }));
    expect(dev.devStatus()?.settings.scope).toBe("browser");
  });
});

describe("settings saved while a status read is under way", () => {
  // The core answers commands side by side: a status asked for when the Developer tab opened can come
  // back after the save the user made just then, still carrying the old settings.
  it("a status read asked for before a save, answered after it, keeps the saved settings", async () => {
    dev.applyStatus(status());
    let answerStatus: (value: unknown) => void = () => undefined;
    ipc.handle("devmcp_status", () => new Promise((resolve) => (answerStatus = resolve)));
    ipc.handle("devmcp_set_settings", (args: Record<string, unknown>) => status({ settings: args.settings as dev.DevSettings }));
    const reading = dev.refresh();
    await dev.saveSettings(settings({ scope: "browser" }));
    answerStatus(status({ listening: false }));
    await reading;
    expect(dev.devStatus()?.settings.scope).toBe("browser");
    // The rest of the late answer still counts.
    expect(dev.devStatus()?.listening).toBe(false);
  });

  it("a status event that arrives while a save is unanswered keeps the settings being saved", async () => {
    dev.applyStatus(status());
    let answerSave: (value: unknown) => void = () => undefined;
    ipc.handle("devmcp_set_settings", () => new Promise((resolve) => (answerSave = resolve)));
    const saving = dev.saveSettings(settings({ scope: "browser" }));
    dev.applyStatus(status());
    expect(dev.devStatus()?.settings.scope).toBe("browser");
    answerSave(status({ settings: settings({ scope: "browser" }) }));
    await saving;
    dev.applyStatus(status({ settings: settings({ scope: "browser_and_streaming" }) }));
    expect(dev.devStatus()?.settings.scope).toBe("browser_and_streaming");
  });
});

describe("open-tab requests", () => {
  it("opens a shared browser panel under the requested id", () => {
    applyOpenTabRequest({ requestId: "panel-mcp-0123456789", tabId: "panel-mcp-0123456789", url: "http://127.0.0.1:8/a" });
    expect(getPanelOf("panel-mcp-0123456789", "browser")?.browserUrl).toBe("http://127.0.0.1:8/a");
    expect(dev.isShared("panel-mcp-0123456789")).toBe(true);
  });

  it("a panel that is not laid out gets its webview off screen in the next task, not seconds later", () => {
    vi.useFakeTimers();
    applyOpenTabRequest({ tabId: "panel-mcp-0123456789", url: "http://127.0.0.1:8/a" });
    expect(ipc.calls.some((c) => c.cmd === "browser_tab_open")).toBe(false);
    vi.advanceTimersByTime(0);
    const opened = ipc.calls.filter((c) => c.cmd === "browser_tab_open");
    expect(opened).toHaveLength(1);
    expect(opened[0]!.args).toMatchObject({ tabId: "panel-mcp-0123456789", url: "http://127.0.0.1:8/a", x: -100000, y: -100000 });
  });

  it("a chat's request attaches the tab to that chat and does not share it", () => {
    applyOpenTabRequest({ tabId: "panel-chat-0123456789", url: "https://shop.test/", owner: { kind: "chat", chatId: "chat-1" } });
    expect(getPanel("panel-chat-0123456789")).toBeDefined();
    expect(chatState("chat-1").tabId).toBe("panel-chat-0123456789");
    expect(dev.isShared("panel-chat-0123456789")).toBe(false);
  });

  it.each([
    [{ tabId: "p1", url: "javascript:alert(1)" }],
    [{ tabId: "streaming-app-netflix", url: "https://a.test/" }],
    [{ tabId: "bad id", url: "https://a.test/" }],
    [{ tabId: "p1", url: "https://a.test/", owner: { kind: "plugin" } }],
    [{ tabId: "p1", url: "https://a.test/", owner: null }],
    [null],
  ])("ignores %j", (request) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    applyOpenTabRequest(request);
    expect(getPanel("p1")).toBeUndefined();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe("Developer tab rules", () => {

  it("turning scripts off turns compact mode off too; on again leaves it off", () => {
    const on = settings({ groups: { script: true }, compactTools: true });
    const off = withScripts(on, false);
    expect([groupOn(off, "script"), off.compactTools]).toEqual([false, false]);
    const again = withScripts(off, true);
    expect([groupOn(again, "script"), again.compactTools]).toEqual([true, false]);
  });

  it.each([
    ["50", 1, 1000, 50],
    [" 7 ", 1, 1000, 7],
    ["0", 1, 1000, undefined],
    ["1001", 1, 1000, undefined],
    ["2.5", 1, 1000, undefined],
    ["-3", 1, 1000, undefined],
    ["", 100, 120000, undefined],
    ["99", 100, 120000, undefined],
  ])("%j in %d..%d → %s", (text, min, max, expected) => {
    expect(parseBounded(text, min, max)).toBe(expected);
  });

  it.each([
    [undefined, "—"],
    [512, "512 B"],
    [1536, "2 KB"],
    [5 * 1024 ** 2, "5 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [12 * 1024 ** 3, "12 GB"],
  ])("%s bytes → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

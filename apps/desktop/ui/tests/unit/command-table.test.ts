// The UI's command wrappers against the core's command table (command-table.json, written from the C++
// table by export_command_table; a CTest test fails while the file is stale). The dispatcher ignores
// argument keys it does not know, so a renamed key would otherwise be lost without an error.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as v from "valibot";
import { BACKEND_AND_PICKERS } from "./api-exports";
import table from "./command-table.json";
import * as api from "../../src/runtime/api";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";
import * as playback from "../../src/runtime/playback";
import { readPage } from "../../src/app/page-reading";
import { renderLanding } from "../../src/app/first-run";
import { checkForUpdates, installUpdate } from "../../src/settings/updates";

type Arg = { key: string; kind: string; optional: boolean };

const object = v.custom<Record<string, unknown>>(
  (x) => typeof x === "object" && x !== null && !Array.isArray(x),
  "expected an object",
);
const integer = (min: number, max: number) => v.pipe(v.number(), v.safeInteger(), v.minValue(min), v.maxValue(max));
// A choice is an alternative's name, or an object whose one key names an alternative with content.
const choice = v.union([v.string(), v.pipe(object, v.check((o) => Object.keys(o).length === 1, "expected one key"))]);

// What the dispatcher's decoders accept for each kind (integers within what a JSON number carries exactly).
const KINDS: Record<string, v.GenericSchema> = {
  text: v.string(),
  boolean: v.boolean(),
  number: v.pipe(v.number(), v.finite()),
  count: integer(0, Number.MAX_SAFE_INTEGER),
  "small count": integer(0, 2 ** 32 - 1),
  integer: integer(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
  "text list": v.array(v.string()),
  choice,
  "choice list": v.array(choice),
  record: object,
  "record list": v.array(object),
  any: v.unknown(),
};

// `ping` reads no argument; the UI's liveness probe sends a `value` that the core ignores.
const IGNORED_BY_CORE: Record<string, string[]> = { ping: ["value"] };

function argsSchema(name: string, args: Arg[]) {
  const entries: Record<string, v.GenericSchema> = {};
  for (const arg of args) {
    const kind = KINDS[arg.kind];
    if (!kind) throw new Error(`${name}: kind "${arg.kind}" is not known to this test`);
    // A missing key or null means "not given".
    entries[arg.key] = arg.optional ? v.optional(v.nullable(kind)) : kind;
  }
  for (const key of IGNORED_BY_CORE[name] ?? []) entries[key] = v.unknown();
  return v.strictObject(entries);
}

const COMMANDS = new Map(table.commands.map((c) => [c.name, argsSchema(c.name, c.args)]));
const REFUSED = new Set(table.refused);

/** Problems with one call as the UI sends it; empty when the core would decode it. */
function check(cmd: string, args: Record<string, unknown>): string[] {
  if (REFUSED.has(cmd)) return [];
  const schema = COMMANDS.get(cmd);
  if (!schema) return [`${cmd}: the core has no such command`];
  const result = v.safeParse(schema, args);
  if (result.success) return [];
  return result.issues.map((issue) => {
    const key = issue.path?.map((p) => String(p.key)).join(".") ?? "";
    return `${cmd}${key ? ` ${key}` : ""}: ${issue.message}`;
  });
}

const rect = { x: 10, y: 20, w: 300, h: 200 };
const handoff: playback.Handoff = { v: 1, source: { kind: "hls" }, snapshot: { time: 4 }, timeIsKnown: true };
const fullRun: Required<api.TestRunOptions> = {
  id: "login",
  env: "staging",
  record: "video",
  slowMoMs: 250,
  stepMode: true,
  projectRoot: "/p",
  tabId: "t1",
};
const fullCollection: Required<api.CollectionRunOptions> = {
  projectRoot: "/p",
  collectionId: "smoke",
  env: "staging",
  record: "video",
  slowMoMs: 0,
};
const fullHistory: Required<api.TestHistoryOptions> = { id: "login", env: "staging", projectRoot: "/p", limit: 20 };
const fullRecent: Required<api.RecentHistoryOptions> = { env: "staging", projectRoot: "/p", perTest: 5 };

// Every wrapper, called with all of its parameters and, where some are optional, without them.
const CALLS: Record<string, (() => Promise<unknown>)[]> = {
  agentSendText: [() => api.agentSendText("hi"), () => api.agentSendText("hi", "chat", "a1", "fr", "report", false)],
  agentGetModels: [() => api.agentGetModels()],
  agentSetModel: [() => api.agentSetModel("m"), () => api.agentSetModel("m", "a1")],
  agentBrowserTurn: [
    () => api.agentBrowserTurn({ chatId: "c", text: "go" }),
    () => api.agentBrowserTurn({ chatId: "c", text: "go", tabId: "t1", model: "m" }),
  ],
  agentBrowserStop: [() => api.agentBrowserStop("c")],
  agentBrowserReset: [() => api.agentBrowserReset("c")],
  kivoListServices: [() => api.kivoListServices()],
  kivoRegisterDomain: [() => api.kivoRegisterDomain("shop.test")],
  ping: [() => api.ping(1)],
  gatewaySigHeaders: [() => api.gatewaySigHeaders()],
  byokLlmComplete: [() => api.byokLlmComplete("openai", { model: "m", messages: [] })],
  byokLlmHasKey: [() => api.byokLlmHasKey("openai")],
  secretSet: [() => api.secretSet("byok", "openai", "k")],
  secretGet: [() => api.secretGet("byok", "openai")],
  secretDelete: [() => api.secretDelete("byok", "openai")],
  secretList: [() => api.secretList("byok")],
  browserTabOpen: [
    () => api.browserTabOpen({ tabId: "t1", url: "https://a.test", ...rect }),
    () => api.browserTabOpen({ tabId: "t1", url: "https://a.test", ...rect, profile: { kind: "project", id: "p" } }),
  ],
  browserTabSetBounds: [() => api.browserTabSetBounds({ tabId: "t1", ...rect })],
  browserTabHide: [() => api.browserTabHide("t1")],
  browserTabsHideAll: [() => api.browserTabsHideAll()],
  browserTabsRestored: [() => api.browserTabsRestored(["t1", "t2"])],
  keptSecretsStatus: [() => api.keptSecretsStatus()],
  keptSecretsUnlock: [() => api.keptSecretsUnlock()],
  browserTabNavigate: [() => api.browserTabNavigate("t1", "https://a.test")],
  browserTabClose: [() => api.browserTabClose("t1")],
  browserTabToggleDevtools: [() => api.browserTabToggleDevtools("t1")],
  browserTabHardReload: [() => api.browserTabHardReload("t1")],
  browserTabClearSiteData: [
    () => api.browserTabClearSiteData("t1", undefined, undefined),
    () => api.browserTabClearSiteData("t1", ["cookies", "cache"], true),
  ],
  browserProfilesList: [() => api.browserProfilesList()],
  browserProfileDelete: [() => api.browserProfileDelete("p")],
  browserSessionProbe: [() => api.browserSessionProbe(new Set(["a.test"]))],
  streamingAppOpen: [() => api.streamingAppOpen("netflix")],
  streamingAppMount: [() => api.streamingAppMount("netflix", rect)],
  streamingMediaCurrent: [() => api.streamingMediaCurrent()],
  streamingMediaControl: [
    () => api.streamingMediaControl("netflix", "toggle"),
    () => api.streamingMediaControl("netflix", "seek", 12.5),
  ],
  streamingMediaMiniEnter: [() => api.streamingMediaMiniEnter("netflix", rect)],
  streamingMediaMiniExit: [() => api.streamingMediaMiniExit("netflix")],
  mediaLocalState: [() => api.mediaLocalState({ playing: true })],
  devmcpGetSettings: [() => api.devmcpGetSettings()],
  devmcpSetSettings: [() => api.devmcpSetSettings({ enabled: true })],
  devmcpSetTabShared: [() => api.devmcpSetTabShared("t1", true)],
  devmcpDisconnect: [() => api.devmcpDisconnect()],
  devmcpStatus: [() => api.devmcpStatus()],
  devmcpClientTargets: [() => api.devmcpClientTargets()],
  devmcpClientInstall: [() => api.devmcpClientInstall("claude_code")],
  devmcpClientUninstall: [() => api.devmcpClientUninstall("claude_code")],
  devtoolsErrorsList: [() => api.devtoolsErrorsList("t1"), () => api.devtoolsErrorsList("t1", 3)],
  devtoolsErrorsClear: [() => api.devtoolsErrorsClear("t1")],
  devtoolsErrorsSummary: [() => api.devtoolsErrorsSummary()],
  devtoolsErrorsMarkSeen: [() => api.devtoolsErrorsMarkSeen("t1")],
  devtoolsWatch: [() => api.devtoolsWatch("t1", true)],
  devtoolsNetworkList: [() => api.devtoolsNetworkList("t1"), () => api.devtoolsNetworkList("t1", 3, 100)],
  devtoolsConsoleList: [() => api.devtoolsConsoleList("t1"), () => api.devtoolsConsoleList("t1", 3, 100)],
  devtoolsNavigationsList: [() => api.devtoolsNavigationsList("t1"), () => api.devtoolsNavigationsList("t1", 3)],
  devtoolsActivityClear: [() => api.devtoolsActivityClear("t1", "network")],
  devtoolsPerfList: [() => api.devtoolsPerfList("t1"), () => api.devtoolsPerfList("t1", 3)],
  devtoolsPerfHistory: [() => api.devtoolsPerfHistory("https://a.test"), () => api.devtoolsPerfHistory("u", 10)],
  devtoolsTestRunsList: [() => api.devtoolsTestRunsList(), () => api.devtoolsTestRunsList(10)],
  devtoolsTestRunOpen: [() => api.devtoolsTestRunOpen("r1"), () => api.devtoolsTestRunOpen("r1", true)],
  resourcesSnapshot: [() => api.resourcesSnapshot()],
  resourcesWatch: [() => api.resourcesWatch(1000)],
  resourcesUnwatch: [() => api.resourcesUnwatch()],
  whatsNewPending: [() => api.whatsNewPending()],
  whatsNewList: [() => api.whatsNewList(5)],
  whatsNewDismiss: [() => api.whatsNewDismiss()],
  whatsNewGetEnabled: [() => api.whatsNewGetEnabled()],
  whatsNewSetEnabled: [() => api.whatsNewSetEnabled(false)],
  pluginsList: [() => api.pluginsList()],
  pluginPairBegin: [() => api.pluginPairBegin("p1"), () => api.pluginPairBegin("p1", ["read"])],
  pluginPairComplete: [() => api.pluginPairComplete("p1", "pair", "123456", ["read"])],
  pluginRevoke: [() => api.pluginRevoke("p1")],
  pluginState: [() => api.pluginState("p1")],
  pluginAction: [() => api.pluginAction("p1", "go"), () => api.pluginAction("p1", "go", { n: 1 })],
  pluginLaunch: [() => api.pluginLaunch("p1")],
  pluginAudit: [() => api.pluginAudit("p1"), () => api.pluginAudit("p1", 10)],
  pluginSetOption: [() => api.pluginSetOption("p1", "theme", "dark")],
  testsList: [() => api.testsList(), () => api.testsList({ projectRoot: "/p", ticket: "T-1" })],
  testsGet: [() => api.testsGet("login"), () => api.testsGet("login", "/p")],
  testsRun: [() => api.testsRun({ id: "login" }), () => api.testsRun(fullRun)],
  testsPause: [() => api.testsPause("r1")],
  testsResume: [() => api.testsResume("r1")],
  testsStep: [() => api.testsStep("r1")],
  testsStop: [() => api.testsStop("r1")],
  testsOpenReport: [
    () => api.testsOpenReport("r1"),
    () => api.testsOpenReport("r1", "folder"),
    () => api.testsOpenReport("r1", "video"),
  ],
  testsCollectionRun: [
    () => api.testsCollectionRun({ projectRoot: "/p", collectionId: "smoke" }),
    () => api.testsCollectionRun(fullCollection),
  ],
  testsCollectionStop: [() => api.testsCollectionStop("cr1")],
  testsOpenCollectionReport: [
    () => api.testsOpenCollectionReport("rep"),
    () => api.testsOpenCollectionReport("rep", "folder"),
  ],
  testsHistory: [() => api.testsHistory({ id: "login" }), () => api.testsHistory(fullHistory)],
  testsHistoryRecent: [() => api.testsHistoryRecent(), () => api.testsHistoryRecent(fullRecent)],
  orvaneProjectsList: [() => api.orvaneProjectsList()],
  orvaneProjectsAdd: [() => api.orvaneProjectsAdd("/p")],
  orvaneProjectsRemove: [() => api.orvaneProjectsRemove("/p")],
  orvaneConfigGet: [() => api.orvaneConfigGet("/p")],
  orvaneSecretSet: [() => api.orvaneSecretSet("/p", "admin", "password", "s3cret")],
  orvaneSecretClear: [() => api.orvaneSecretClear("/p", "admin", "password")],
  orvaneEnvsSave: [
    () => api.orvaneEnvsSave("/p", [{ name: "staging" }]),
    () => api.orvaneEnvsSave("/p", [{ name: "staging" }], "staging"),
  ],
  bookmarksTree: [() => api.bookmarksTree()],
  bookmarksList: [() => api.bookmarksList(), () => api.bookmarksList(-5)],
  bookmarksSearch: [() => api.bookmarksSearch("news"), () => api.bookmarksSearch("news", 20)],
  bookmarksIsBookmarked: [() => api.bookmarksIsBookmarked("https://a.test")],
  bookmarksByUrl: [() => api.bookmarksByUrl("https://a.test")],
  bookmarksAdd: [() => api.bookmarksAdd({ url: "https://a.test", title: "A" })],
  bookmarksUpdate: [() => api.bookmarksUpdate("b1", { title: "B" })],
  bookmarksMove: [() => api.bookmarksMove("b1", api.BOOKMARKS_BAR_ID), () => api.bookmarksMove("b1", "f1", 0)],
  bookmarksDelete: [() => api.bookmarksDelete("b1")],
  bookmarksImportSources: [() => api.bookmarksImportSources()],
  bookmarksImportSource: [() => api.bookmarksImportSource("chrome")],
  bookmarksImportHtml: [() => api.bookmarksImportHtml("/tmp/b.html")],
  bookmarksExportHtml: [() => api.bookmarksExportHtml("/tmp/b.html")],
  playbackClient: [
    () => {
      const client = playback.playbackClient("main");
      return Promise.all([client.claim("main"), client.confirmYield("pip", 3), client.release("main")]);
    },
  ],
  openPipWindow: [() => playback.openPipWindow(handoff)],
  readPlaybackOwner: [() => playback.readPlaybackOwner()],
  closePipWindow: [() => playback.closePipWindow()],
  takeHandoff: [() => playback.takeHandoff()],
  putHandoff: [() => playback.putHandoff(handoff)],
};


let fake: FakeIpc;
beforeEach(() => {
  fake = installFakeIpc(globalThis);
  for (const name of COMMANDS.keys()) fake.handle(name, null);
  fake.handle("playback_owner", "pip");
});
afterEach(() => {
  delete globalThis.__ORVANE_IPC__;
});

describe("the command table file", () => {
  it("lists each command once, with known kinds and unique camelCase keys", () => {
    const names = table.commands.map((c) => c.name);
    expect(new Set(names).size).toBe(names.length);
    expect(names).toContain("browser_tab_open");
    for (const command of table.commands) {
      const keys = command.args.map((a) => a.key);
      expect(new Set(keys).size, command.name).toBe(keys.length);
      for (const arg of command.args) expect(arg.key, command.name).toMatch(/^[a-z][A-Za-z]*$/);
    }
    expect(table.refused).toEqual(["secret_get", "secret_list"]);
  });

  it("keys that the core ignores are not in its table", () => {
    for (const [name, keys] of Object.entries(IGNORED_BY_CORE)) {
      const command = table.commands.find((c) => c.name === name);
      expect(command, name).toBeDefined();
      for (const key of keys) expect(command!.args.map((a) => a.key)).not.toContain(key);
    }
  });
});

describe("the check", () => {
  // Each problem names the command and the key at fault.
  it.each([
    ["browser_tab_close", { tabId: "t1" }, []],
    ["browser_tab_close", { tabID: "t1" }, ["browser_tab_close tabId", "browser_tab_close tabID"]],
    ["browser_tab_closes", { tabId: "t1" }, ["browser_tab_closes"]],
    ["browser_tab_open", { tabId: "t1", x: 0, y: 0, w: 1, h: "1" }, ["browser_tab_open h"]],
    ["devtools_console_list", { tabId: "t1", sinceSeq: -1 }, ["devtools_console_list sinceSeq"]],
    ["devtools_console_list", { tabId: "t1", limit: null }, []],
    ["whats_new_list", { limit: 2 ** 32 }, ["whats_new_list limit"]],
    ["bookmarks_list", { sinceUpdatedAt: -5 }, []],
    ["playback_claim", { surface: { pip: 1, main: 2 } }, ["playback_claim surface"]],
    ["plugin_pair_complete", { pluginId: "p", pairingId: "q", code: "1", scopes: [1] }, ["plugin_pair_complete scopes.0"]],
    ["ping", { value: 1 }, []],
    ["secret_get", { scope: "byok", key: "k" }, []],
  ] as const)("%s %j", (cmd, args, faults) => {
    const problems = check(cmd, args as Record<string, unknown>);
    expect(problems.map((p) => p.slice(0, p.indexOf(":")))).toEqual(faults);
  });
});

describe("the UI's command wrappers", () => {
  const exported = [...Object.entries(api), ...Object.entries(playback)]
    .filter(([name, value]) => typeof value === "function" && !BACKEND_AND_PICKERS.includes(name))
    .map(([name]) => name);

  it("each has its calls listed here", () => {
    expect(Object.keys(CALLS).sort()).toEqual([...exported].sort());
  });

  it("send only commands and argument keys that the core decodes", async () => {
    const problems: string[] = [];
    const refused = new Set<string>();
    for (const [wrapper, calls] of Object.entries(CALLS)) {
      for (const call of calls) {
        fake.calls.length = 0;
        await call().catch(() => undefined);
        if (fake.calls.length === 0) problems.push(`${wrapper}: sent no command`);
        for (const { cmd, args } of fake.calls) {
          if (REFUSED.has(cmd)) refused.add(wrapper);
          problems.push(...check(cmd, args).map((p) => `${wrapper}: ${p}`));
        }
      }
    }
    expect(problems).toEqual([]);
    // Kept for the permission manifest's sake; the shell refuses every call.
    expect([...refused].sort()).toEqual(["secretGet", "secretList"]);
  });
});

describe("commands the main page calls outside the API module", () => {
  it("send only commands and argument keys that the core decodes", async () => {
    fake.handle("update_check", { state: "available", available: { version: "9.9.9" } });
    fake.handle("quarn_shareable", false);
    fake.handle("fetch_url", "<html></html>");
    fake.handle("quarn_refract", { kivo_type: "kivo:web_page" });
    const fetchStub = () => Promise.reject(new Error("offline"));
    const realFetch = globalThis.fetch;
    globalThis.fetch = fetchStub as unknown as typeof fetch;
    const warn = console.warn;
    console.warn = () => undefined;
    try {
      fake.calls.length = 0;
      await checkForUpdates(true);
      await installUpdate();
      await readPage("https://a.test/story");
      await renderLanding();
    } finally {
      globalThis.fetch = realFetch;
      console.warn = warn;
    }
    const sent = new Set(fake.calls.map((c) => c.cmd));
    expect([...sent].sort()).toEqual(["fetch_url", "gateway_sign", "quarn_refract", "quarn_shareable", "update_check", "update_install"]);
    expect(fake.calls.flatMap(({ cmd, args }) => check(cmd, args))).toEqual([]);
  });
});

describe("results the UI reads", () => {
  it("are passed on when they have the expected shape", async () => {
    fake.handle("streaming_app_mount", "orvane-tab-streaming-app-netflix");
    fake.handle("pip_handoff_take", handoff);
    fake.handle("gateway_sign", "sig");
    await expect(api.streamingAppMount("netflix", rect)).resolves.toBe("orvane-tab-streaming-app-netflix");
    await expect(playback.takeHandoff()).resolves.toEqual(handoff);
    await expect(playback.readPlaybackOwner()).resolves.toBe("pip");
    await expect(api.gatewaySigHeaders()).resolves.toEqual({ "x-gateway-sig": "sig" });
    fake.handle("pip_handoff_take", null);
    fake.handle("playback_owner", null);
    await expect(playback.takeHandoff()).resolves.toBeNull();
    await expect(playback.readPlaybackOwner()).resolves.toBeNull();
    const summary = { tabs: [{ tabId: "b1", total: 4, unseen: 2 }], more: 1 };
    fake.handle("devtools_errors_summary", summary);
    await expect(api.devtoolsErrorsSummary()).resolves.toEqual(summary);
    fake.handle("browser_tab_clear_site_data", { cleared: ["a.test"], host: "a.test" });
    await expect(api.browserTabClearSiteData("t1", undefined, true)).resolves.toEqual({ cleared: ["a.test"], host: "a.test" });
  });

  it.each([
    ["streaming_app_mount", 7, () => api.streamingAppMount("netflix", rect), "from streaming_app_mount:"],
    ["streaming_app_mount", "", () => api.streamingAppMount("netflix", rect), "from streaming_app_mount:"],
    ["pip_handoff_take", { ...handoff, v: 2 }, () => playback.takeHandoff(), "from pip_handoff_take at v:"],
    ["pip_handoff_take", { v: 1, source: 1, snapshot: 2 }, () => playback.takeHandoff(), "at timeIsKnown:"],
    ["playback_owner", "tv", () => playback.readPlaybackOwner(), "from playback_owner:"],
    ["browser_profile_delete", { id: "p", warning: 3 }, () => api.browserProfileDelete("p"), "from browser_profile_delete at warning:"],
    ["browser_tab_clear_site_data", { cleared: ["a.test", 1] }, () => api.browserTabClearSiteData("t1", undefined, true), "at cleared.1:"],
    ["devtools_errors_summary", { tabs: [{ total: 1 }] }, () => api.devtoolsErrorsSummary(), "at tabs.0.tabId:"],
    ["devtools_errors_list", { groups: [], nextSeq: "3" }, () => api.devtoolsErrorsList("t1"), "from devtools_errors_list at nextSeq:"],
    ["tests_run", { runId: "", tabId: "browser-7" }, () => api.testsRun({ id: "login" }), "from tests_run at runId:"],
    ["tests_collection_run", {}, () => api.testsCollectionRun({ projectRoot: "/p", collectionId: "smoke" }), "from tests_collection_run at collectionRunId:"],
  ] as const)("%s answering %j is refused", async (cmd, reply, call, message) => {
    fake.handle(cmd, reply);
    await expect(call()).rejects.toThrow(message);
  });

  it("an unreadable signature gives no header", async () => {
    fake.handle("gateway_sign", { sig: "x" });
    await expect(api.gatewaySigHeaders()).resolves.toEqual({});
  });

  it("a core error still arrives unchanged", async () => {
    fake.fail("playback_owner", "Command playback_owner not allowed by ACL");
    await expect(playback.readPlaybackOwner()).rejects.toBe("Command playback_owner not allowed by ACL");
  });
});

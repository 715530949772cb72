// The plugin store and the pairing dialog's logic over the fake bridge: how plugin summaries and
// plugin errors are read, which scopes are offered and ticked, the list followed through the events,
// and each pairing failure's effect on the next step.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPairing } from "../../src/plugins/pairing";
import {
  canControl,
  canRun,
  offeredScopes,
  pairingCodeInput,
  panelTabs,
  readListAnswer,
  readPlaylists,
  readPluginError,
  readPluginList,
  readPluginSummary,
  startsChecked,
  type PluginSummary,
} from "../../src/plugins/rules";
import * as store from "../../src/plugins/store";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";
import * as media from "../../src/media/coordinator";

// A row as the core writes it.
const row = (over: Record<string, unknown> = {}) => ({
  id: "tunely",
  name: "Tunely",
  type: "music",
  declaredType: "music",
  version: "1.4.0",
  status: "discovered",
  paired: false,
  scopes: [],
  offeredScopes: ["player:read", "player:control", "queue:write", "library:read", "library:write"],
  defaultScopes: ["player:read", "player:control", "queue:write", "library:read"],
  actions: [],
  endpoints: [],
  gaps: [],
  pairedAt: null,
  canLaunch: false,
  options: {},
  ...over,
});

const summary = (over: Record<string, unknown> = {}) => readPluginSummary(row(over))!;

// Enough turns of the microtask queue for a fake command and what follows its answer.
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc();
  store.resetPluginsStore();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  ipc.reset();
});

describe("plugin summaries", () => {
  it("fill what is missing and drop what cannot be shown", () => {
    const bare = readPluginSummary({ id: " notes-app " })!;
    expect(bare).toMatchObject({
      id: "notes-app", name: "notes-app", type: "generic", declaredType: "generic", version: "", status: "discovered",
      paired: false, scopes: [], endpoints: [], gaps: [], canLaunch: false, options: {},
    });
    expect(bare.accent).toBeUndefined();
    expect(bare.message).toBeUndefined();

    const cases: [Record<string, unknown>, Partial<PluginSummary>][] = [
      [{ type: "jukebox" }, { type: "generic", declaredType: "music" }],
      [{ status: "sleeping" }, { status: "discovered" }],
      [{ paired: undefined, status: "connected" }, { paired: true }],
      [{ paired: undefined, status: "unauthorized" }, { paired: true }],
      [{ paired: undefined, pairedAt: 1_700_000_000_000 }, { paired: true, pairedAt: 1_700_000_000_000 }],
      [{ paired: undefined, pairedAt: Number.NaN }, { paired: false, pairedAt: undefined }],
      [{ canLaunch: "yes" }, { canLaunch: false }],
      [{ accent: "#1DB954" }, { accent: "#1DB954" }],
      [{ accent: "red;background:url(x)" }, { accent: undefined }],
      [{ name: "   " }, { name: "tunely" }],
      [{ name: "x".repeat(81) }, { name: `${"x".repeat(79)}…` }],
      [{ version: " 2.0 " }, { version: "2.0" }],
      [{ message: `  ${"m".repeat(500)}  ` }, { message: `${"m".repeat(399)}…` }],
      [{ scopes: ["player:read", 7, "", "s".repeat(65)] }, { scopes: ["player:read"] }],
      [{ options: [1] }, { options: {} }],
    ];
    for (const [over, expected] of cases) expect(summary(over), JSON.stringify(over)).toMatchObject(expected);

    // Without a usable id there is nothing to address.
    for (const bad of [null, "tunely", {}, { id: 7 }, { id: "  " }, { id: "i".repeat(101) }]) expect(readPluginSummary(bad)).toBeUndefined();
    expect(readPluginList([row(), row(), row({ id: "b" }), "junk"]).map((p) => p.id)).toEqual(["tunely", "b"]);
    expect(readPluginList({ plugins: [row()] })).toEqual([]);
  });

  it("keep usable endpoints and the gaps that name what is missing", () => {
    const p = summary({
      scopes: ["player:read"],
      endpoints: [
        { action: "playback.state", path: "/kivo/v1/playback", method: "get", scope: "player:read", scopes: ["player:read"] },
        { action: "playback.control", path: "/kivo/v1/playback", method: "post", scope: "player:control" },
        { action: "old", path: "/old", deprecated: true },
        { action: "no.path" },
        { action: "notes.add", path: "/notes", method: "POST", granted: true, confirm: false, bodyParams: JSON.parse(`{"title":"${"t".repeat(300)}","bad key":1,"n":2,"__proto__":{"polluted":true}}`) },
      ],
      gaps: [
        { kind: "missing_required", action: "queue.list", required: true, message: "needs queue.list" },
        { action: "search.catalog" },
        { kind: "no_stream" },
        { required: true },
      ],
    });
    expect(p.endpoints.map((e) => [e.action, e.method, e.scopes, e.granted, e.confirm])).toEqual([
      ["playback.state", "GET", ["player:read"], true, false],
      ["playback.control", "POST", ["player:control"], false, true],
      ["notes.add", "POST", [], true, false],
    ]);
    expect(Object.entries(p.endpoints[2]!.bodyParams)).toEqual([["title", `${"t".repeat(199)}…`], ["n", 2], ["__proto__", { polluted: true }]]);
    expect(Object.getPrototypeOf(p.endpoints[2]!.bodyParams)).toBe(Object.prototype);
    expect(p.gaps).toEqual([
      { kind: "missing_required", action: "queue.list", required: true, message: "needs queue.list" },
      { kind: "missing_optional", action: "search.catalog", required: false, message: undefined },
      { kind: "no_stream", action: undefined, required: false, message: undefined },
    ]);
  });
});

describe("plugin errors", () => {
  it("read the core's error object however it arrives", () => {
    const cases: [unknown, ReturnType<typeof readPluginError>][] = [
      // The core's own form: compact JSON inside the error string.
      ['{"attempts_left":2,"error":"code_invalid","message":"wrong code"}', { code: "code_invalid", message: "wrong code", attemptsLeft: 2 }],
      [{ error: "rate_limited", message: "slow down", retryAfterMs: 5000 }, { code: "rate_limited", message: "slow down", retryAfterMs: 5000 }],
      ['plugin failed: {"error":"rate_limited","message":"x","retry_after_ms":9999999}', { code: "rate_limited", message: "x", retryAfterMs: 600_000 }],
      [{ error: "code_invalid", message: " ", attempts_left: 0 }, { code: "code_invalid", message: '{"error":"code_invalid","message":" ","attempts_left":0}', attemptsLeft: 0 }],
      [{ error: "scope_missing", message: "no", needed: "queue:write" }, { code: "scope_missing", message: "no", needed: "queue:write" }],
      [{ error: "scope_missing", message: "no", needed: "not a scope" }, { code: "scope_missing", message: "no" }],
      [{ error: "busy", message: "m", retry_after_ms: -5, attempts_left: 1.5 }, { code: "busy", message: "m" }],
      // A plugin's own code is kept out of the known ones, and the text is not searched for another.
      ['{"error":"http_500","message":"storage full"}', { message: "storage full" }],
      // Without a code field the first known code that stands alone in the text.
      ["storage error: disk full", { code: "storage", message: "storage error: disk full" }],
      ["Command plugins_list not found", { message: "Command plugins_list not found" }],
      ["the pairing_expired answer", { code: "pairing_expired", message: "the pairing_expired answer" }],
      [new Error("could not reach tunely: timed out (unreachable)"), { code: "unreachable", message: "could not reach tunely: timed out (unreachable)" }],
      [`  ${"e".repeat(450)}  `, { message: `${"e".repeat(399)}…` }],
      [undefined, { message: "undefined" }],
    ];
    for (const [input, expected] of cases) expect(readPluginError(input), String(input)).toEqual(expected);
  });
});

describe("scopes", () => {
  it("offer the plugin's valid scopes, else its type's, and tick the proposed ones", () => {
    const music = summary();
    expect(offeredScopes(music)).toEqual(["player:read", "player:control", "queue:write", "library:read", "library:write"]);
    expect(offeredScopes(music).filter((s) => startsChecked(s, music))).toEqual(["player:read", "player:control", "queue:write", "library:read"]);

    // No valid offer: the type's scopes; no proposal: the type's defaults are ticked.
    const messaging = summary({ type: "messaging", offeredScopes: ["Bad Scope", "inbox:read", "inbox:read"], defaultScopes: [] });
    expect(offeredScopes(messaging)).toEqual(["inbox:read"]);
    const bare = summary({ type: "messaging", offeredScopes: [], defaultScopes: [] });
    expect(offeredScopes(bare)).toEqual(["inbox:read", "dm:read", "message:send"]);
    expect(offeredScopes(bare).filter((s) => startsChecked(s, bare))).toEqual(["inbox:read"]);

    // A write scope of an unknown area is sensitive and starts unticked; a text with a blank is no scope.
    const generic = summary({ type: "generic", offeredScopes: ["garden:write", "garden plan:read", "garden:read"], defaultScopes: [] });
    expect(offeredScopes(generic)).toEqual(["garden:write", "garden:read"]);
    expect(offeredScopes(generic).map((s) => startsChecked(s, generic))).toEqual([false, true]);
  });

  it("keep only the digits of a typed or pasted code, six at most", () => {
    expect(pairingCodeInput(" 12-34 56 ")).toBe("123456");
    expect(pairingCodeInput("1234567")).toBe("123456");
    expect(pairingCodeInput("１２abc")).toBe("");
  });
});

describe("the plugin store", () => {
  it("loads the list, reads the state of connected plugins and says why when it cannot", async () => {
    // Ids are the core's to choose: "constructor" is a valid one.
    ipc.handle("plugins_list", [row(), row({ id: "constructor", type: "notes", status: "connected", paired: true })]);
    ipc.handle("plugin_state", (a) => ({ kivo_type: "kivo:note_summary", id: a.pluginId }));
    await store.reloadPlugins();
    await settle();
    expect(store.pluginsLoaded()).toBe(true);
    expect(store.pluginList().map((p) => [p.id, p.status])).toEqual([["tunely", "discovered"], ["constructor", "connected"]]);
    expect(ipc.calls.filter((c) => c.cmd === "plugin_state").map((c) => c.args)).toEqual([{ pluginId: "constructor" }]);
    expect(store.pluginStateOf("constructor")).toEqual({ kivo_type: "kivo:note_summary", id: "constructor" });
    expect(store.pluginStateOf("toString")).toBeUndefined();

    ipc.fail("plugins_list", '{"error":"storage","message":"local plugins are not available"}');
    await store.reloadPlugins();
    expect(store.pluginsListError()).toBe("local plugins are not available");
    expect(store.pluginsLoaded()).toBe(true);
  });

  it("follows presence, state and queue events", async () => {
    const pause = vi.spyOn(media, "pauseEverything").mockImplementation(() => {});
    ipc.handle("plugins_list", [row({ status: "connected", paired: true, options: { pauseOrvaneVideo: true } })]);
    ipc.handle("plugin_state", null);
    await store.reloadPlugins();
    await settle();

    // Playing after not playing: a new start value, and the option pauses everything else.
    store.applyState({ pluginId: "tunely", type: "music", state: { kivo_type: "kivo:playback_state", playing: false } });
    expect(store.pluginStartValue("tunely")).toBe(0);
    store.applyState({ pluginId: "tunely", type: "music", state: { kivo_type: "kivo:playback_state", playing: true } });
    const started = store.pluginStartValue("tunely");
    expect(started).toBeGreaterThan(0);
    store.applyState({ pluginId: "tunely", type: "music", state: { kivo_type: "kivo:playback_state", playing: true, position_s: 3 } });
    expect(store.pluginStartValue("tunely")).toBe(started);
    expect(pause).toHaveBeenCalledTimes(1);

    store.applyQueue({ pluginId: "tunely", type: "music", queue: {} });
    store.applyQueue({ pluginId: "tunely" });
    expect(store.queueRevision("tunely")).toBe(2);

    // A plugin that is no longer connected loses its state; malformed events change nothing.
    store.applyPresence({ pluginId: "tunely", status: "bogus" });
    store.applyPresence({ status: "absent" });
    expect(store.getPlugin("tunely")?.status).toBe("connected");
    store.applyPresence({ pluginId: "tunely", type: "generic", status: "unauthorized" });
    expect(store.getPlugin("tunely")).toMatchObject({ status: "unauthorized", type: "generic" });
    expect(store.pluginStateOf("tunely")).toBeUndefined();

    // Connected again: its state is read; a null state event forgets it.
    ipc.handle("plugin_state", { kivo_type: "kivo:playback_state", playing: false });
    store.applyPresence({ pluginId: "tunely", status: "connected" });
    await settle();
    expect(store.pluginStateOf("tunely")).toEqual({ kivo_type: "kivo:playback_state", playing: false });
    store.applyState({ pluginId: "tunely", state: null });
    expect(store.pluginStateOf("tunely")).toBeUndefined();

    // A plugin the list does not hold yet brings the whole list again.
    ipc.handle("plugins_list", [row({ status: "connected" }), row({ id: "chat", type: "messaging" })]);
    const before = ipc.calls.filter((c) => c.cmd === "plugins_list").length;
    store.applyPresence({ pluginId: "chat", status: "discovered" });
    await settle();
    expect(ipc.calls.filter((c) => c.cmd === "plugins_list").length).toBe(before + 1);
    expect(store.pluginList().map((p) => p.id)).toEqual(["tunely", "chat"]);
  });

  it("keeps what an event said over a list answer or a state read that started before it", async () => {
    let answerList!: (v: unknown) => void;
    ipc.handle("plugins_list", () => new Promise((resolve) => (answerList = resolve)));
    ipc.handle("plugin_state", null);
    store.applyPluginSummary(summary());
    const loading = store.reloadPlugins();
    store.applyPresence({ pluginId: "tunely", status: "pairing" });
    answerList([row({ status: "discovered" })]);
    await loading;
    expect(store.getPlugin("tunely")?.status).toBe("pairing");

    let answerState!: (v: unknown) => void;
    ipc.handle("plugin_state", () => new Promise((resolve) => (answerState = resolve)));
    store.applyPresence({ pluginId: "tunely", status: "connected" });
    await settle();
    store.applyState({ pluginId: "tunely", state: { kivo_type: "kivo:playback_state", playing: true } });
    answerState({ kivo_type: "kivo:playback_state", playing: false });
    await settle();
    expect(store.pluginStateOf("tunely")).toEqual({ kivo_type: "kivo:playback_state", playing: true });

    // The plugin connects before the pairing answer arrives: the row stays connected.
    let answerPairing!: (v: unknown) => void;
    ipc.handle("plugin_pair_begin", { pairingId: "p-1", expiresIn: 60 });
    ipc.handle("plugin_pair_complete", () => new Promise((resolve) => (answerPairing = resolve)));
    store.applyPresence({ pluginId: "tunely", status: "discovered" });
    const pairing = createPairing(store.getPlugin("tunely")!);
    await pairing.request();
    pairing.setCode("123456");
    const connecting = pairing.connect();
    await settle();
    store.applyPresence({ pluginId: "tunely", status: "connected" });
    answerPairing(row({ status: "discovered", paired: true, scopes: ["player:read"] }));
    await connecting;
    expect(store.getPlugin("tunely")).toMatchObject({ status: "connected", paired: true, scopes: ["player:read"] });
  });
});

describe("pairing", () => {
  const clock = () => Date.now();
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });

  it("asks for a code with the ticked scopes in offer order and connects with the typed one", async () => {
    const plugin = summary();
    store.applyPluginSummary(plugin);
    ipc.handle("plugin_pair_begin", { pairingId: "p-1", expiresIn: 0 });
    ipc.handle("plugin_pair_complete", () => row({ status: "discovered", paired: true, scopes: ["player:read", "library:write"], pairedAt: 1_700_000_000_000 }));
    const pairing = createPairing(plugin, clock);
    pairing.toggle("player:control", false);
    pairing.toggle("library:write", true);
    await pairing.request();
    expect(ipc.calls.at(-1)).toEqual({ cmd: "plugin_pair_begin", args: { pluginId: "tunely", scopes: ["player:read", "queue:write", "library:read", "library:write"] } });
    expect(pairing.step()).toBe("code");
    // No lifetime given: two minutes.
    expect(pairing.expiresIn()).toBe(120);
    vi.advanceTimersByTime(5000);
    pairing.tick();
    expect(pairing.expiresIn()).toBe(115);

    expect(pairing.setCode("12 34")).toBe("1234");
    expect(pairing.canConnect()).toBe(false);
    pairing.setCode("123-456");
    expect(pairing.canConnect()).toBe(true);
    await pairing.connect();
    expect(ipc.calls.at(-1)).toEqual({ cmd: "plugin_pair_complete", args: { pluginId: "tunely", pairingId: "p-1", code: "123456", scopes: ["player:read", "queue:write", "library:read", "library:write"] } });
    expect(pairing.step()).toBe("done");
    expect(store.getPlugin("tunely")).toMatchObject({ paired: true, scopes: ["player:read", "library:write"] });
  });

  it("turns each failure into what the user can do next", async () => {
    const plugin = summary();
    ipc.handle("plugin_pair_begin", { pairingId: "p-1", expiresIn: 60 });
    const pairing = createPairing(plugin, clock);
    for (const s of pairing.offered) pairing.toggle(s, false);
    await pairing.request();
    expect(pairing.notice()).toEqual({ key: "plugins.pair.no_scope" });
    expect(ipc.calls).toEqual([]);
    pairing.toggle("player:read", true);
    await pairing.request();

    const complete = async (error: unknown) => {
      ipc.fail("plugin_pair_complete", error);
      pairing.setCode("000000");
      await pairing.connect();
      expect(pairing.code()).toBe("");
    };
    await complete('{"attempts_left":2,"error":"code_invalid","message":"wrong code"}');
    expect(pairing.notice()).toEqual({ key: "plugins.pair.wrong_code", params: { n: 2 } });
    expect(pairing.expired()).toBe(false);
    await complete('{"error":"code_invalid","message":"wrong code"}');
    expect(pairing.notice()).toEqual({ key: "plugins.pair.wrong_code_plain" });
    await complete('{"attempts_left":0,"error":"code_invalid","message":"wrong code"}');
    expect(pairing.notice()).toEqual({ key: "plugins.pair.burnt", params: { app: "Tunely" } });
    expect(pairing.expired()).toBe(true);
    pairing.setCode("123456");
    expect(pairing.canConnect()).toBe(false);

    // A new code, then the plugin asks to wait: nothing may be asked until the wait is over.
    await pairing.request();
    expect(pairing.expired()).toBe(false);
    await complete('{"error":"rate_limited","message":"slow down","retry_after_ms":3000}');
    expect(pairing.waitSeconds()).toBe(3);
    expect(pairing.canRequest()).toBe(false);
    vi.advanceTimersByTime(3000);
    pairing.tick();
    expect(pairing.waiting()).toBe(false);
    await complete('{"error":"rate_limited","message":"slow down"}');
    expect(pairing.waitSeconds()).toBe(60);
    vi.advanceTimersByTime(60_000);
    pairing.tick();
    // Meanwhile the code ran out.
    expect(pairing.expired()).toBe(true);
    await pairing.request();

    // The core no longer holds the pairing: the code counts as expired.
    await complete('{"error":"pairing","message":"the pairing expired; start again"}');
    expect(pairing.expired()).toBe(true);
    expect(pairing.notice()).toBeNull();
    await pairing.request();
    await complete('{"error":"pairing_expired","message":"too late"}');
    expect(pairing.expired()).toBe(true);

    // Our own sentence for what the core says in English, its words under Details; a plugin's own text as is.
    await pairing.request();
    await complete('{"error":"unreachable","message":"could not reach tunely: timed out"}');
    expect(pairing.notice()).toEqual({ key: "plugins.error.unreachable", params: { app: "Tunely" }, detail: "could not reach tunely: timed out" });
    await complete('{"error":"http_500","message":"<b>disk</b> on fire"}');
    expect(pairing.notice()).toEqual({ plain: "<b>disk</b> on fire" });
    await complete('{"error":"http_500","message":""}');
    expect(pairing.notice()).toEqual({ plain: '{"error":"http_500","message":""}' });

    ipc.fail("plugin_pair_begin", '{"error":"pairing_disabled","message":"off"}');
    await pairing.request();
    expect(pairing.notice()).toEqual({ key: "plugins.pair.disabled", params: { app: "Tunely" } });
    ipc.fail("plugin_pair_begin", '{"error":"pairing_in_progress","message":"busy"}');
    await pairing.request();
    expect(pairing.notice()).toEqual({ key: "plugins.pair.in_progress", params: { app: "Tunely" } });
  });
});

describe("what a plugin can do", () => {
  const endpoint = (action: string, scopes: string[], granted: boolean) => ({ action, path: `/${action}`, method: "GET", scopes, granted });

  it("runs only declared actions of a connected plugin, under its grants", () => {
    const music = summary({
      status: "connected",
      scopes: ["player:read", "library:read"],
      actions: ["playback.control", "library.list", "playlist.list", "search.catalog", "queue.list"],
      endpoints: [endpoint("playback.control", ["player:control"], true), endpoint("search.catalog", ["library:read"], false)],
    });
    const cases: [string, string | undefined, boolean][] = [
      ["playback.control", "player:control", true], // the endpoint's grant decides
      ["search.catalog", "library:read", false],
      ["library.list", "library:read", true], // no endpoint: the scope decides
      ["queue.list", "queue:write", false],
      ["queue.list", undefined, true],
      ["queue.add", undefined, false], // not declared
    ];
    for (const [action, scope, expected] of cases) expect(canRun(music, action, scope), action).toBe(expected);
    expect(canRun({ ...music, status: "unreachable" }, "library.list", "library:read")).toBe(false);
    expect(panelTabs(music)).toEqual(["now_playing", "library", "playlists"]);
    expect(canControl(music, "shuffle")).toBe(true);

    const video = { ...music, type: "video" as const };
    expect(panelTabs(video)).toEqual(["now_playing", "library"]);
    expect([canControl(video, "pause"), canControl(video, "shuffle"), canControl(video, "repeat")]).toEqual([true, false, false]);
    expect(panelTabs(summary({ type: "tasks" }))).toEqual(["actions"]);
  });

  it("reads list and playlist answers within their limits", () => {
    const answer = readListAnswer({
      items: [
        { id: "t1", title: "Song", creator: { name: "Band" }, duration_s: 200 },
        { id: "t2", label: "Labelled", artist: "Solo", duration_s: 0 },
        { id: "t3" },
        { id: "bad id" },
        { id: "x".repeat(301) },
        "junk",
      ],
      cursor: "next-2",
    });
    expect(answer.items.map((e) => [e.id, e.title, e.artist, e.durationS])).toEqual([
      ["t1", "Song", "Band", 200],
      ["t2", "Labelled", "Solo", undefined],
      ["t3", "t3", undefined, undefined],
    ]);
    expect(answer.cursor).toBe("next-2");
    expect(readListAnswer({ items: [], cursor: "c".repeat(501) }).cursor).toBeUndefined();
    expect(readListAnswer(Array.from({ length: 600 }, (_, i) => ({ id: `t${i}` }))).items).toHaveLength(500);
    expect(readListAnswer("nope")).toEqual({ items: [] });

    const playlists = readPlaylists([{ id: "p1" }, { id: "p2", kivo_type: "kivo:playlist" }, { id: "a", kivo_type: "kivo:album" }, 5]);
    expect(playlists).toEqual([{ id: "p1", kivo_type: "kivo:playlist" }, { id: "p2", kivo_type: "kivo:playlist" }]);
    expect(readPlaylists(Array.from({ length: 250 }, (_, i) => ({ id: `p${i}` })))).toHaveLength(200);
  });
});

describe("plugin operations", () => {
  const connected = (over: Record<string, unknown> = {}) =>
    row({ status: "connected", paired: true, scopes: ["player:read", "player:control"], actions: ["playback.control"], ...over });

  async function load(...rows: Record<string, unknown>[]) {
    ipc.handle("plugins_list", rows);
    ipc.handle("plugin_state", null);
    await store.reloadPlugins();
    await settle();
  }

  it("runs actions and playback controls, keeping the error of a failed one", async () => {
    await load(connected());
    ipc.handle("plugin_action", (a) => ({ kivo_type: "kivo:playback_state", playing: (a.params as { action: string }).action === "play", item: { id: "t1" } }));
    const state = await store.sendPlaybackControl("tunely", "play");
    expect(ipc.calls.at(-1)).toEqual({ cmd: "plugin_action", args: { pluginId: "tunely", action: "playback.control", params: { action: "play" } } });
    expect(store.pluginStateOf("tunely")).toEqual(state);
    expect(store.nowPlayingPlugin()?.id).toBe("tunely");
    expect(store.pluginCanControl("tunely", "next")).toBe(true);

    vi.spyOn(console, "warn").mockImplementation(() => {});
    ipc.fail("plugin_action", '{"error":"scope_missing","message":"Orvane was not granted queue:write for this plugin","needed":"queue:write"}');
    expect(await store.runPluginAction("tunely", "queue.add", { id: "t2" })).toBeUndefined();
    expect(store.pluginErrorOf("tunely")).toMatchObject({ code: "scope_missing", needed: "queue:write" });
    ipc.handle("plugin_action", { items: [] });
    expect(await store.runPluginAction("tunely", "queue.list")).toEqual({ items: [] });
    expect(store.pluginErrorOf("tunely")).toBeUndefined();
  });

  it("picks the player that started last, a playing one on a tie", async () => {
    await load(connected(), connected({ id: "vidz", type: "video" }), connected({ id: "jot", type: "notes" }));
    const playing = (playing: boolean) => ({ kivo_type: "kivo:playback_state", playing, item: { id: "i" } });
    store.applyState({ pluginId: "jot", state: { playing: true, item: { id: "n" } } });
    expect(store.nowPlayingPlugin()).toBeUndefined();
    store.applyState({ pluginId: "tunely", state: playing(false) });
    store.applyState({ pluginId: "vidz", state: playing(false) });
    expect(store.nowPlayingPlugin()?.id).toBe("tunely");
    store.applyState({ pluginId: "vidz", state: playing(true) });
    expect(store.nowPlayingPlugin()?.id).toBe("vidz");
    store.applyState({ pluginId: "tunely", state: playing(true) });
    expect(store.nowPlayingPlugin()?.id).toBe("tunely");
    store.applyState({ pluginId: "tunely", state: { kivo_type: "kivo:playback_state", playing: true } });
    expect(store.nowPlayingPlugin()?.id).toBe("vidz");
  });

  it("sets an option at once and puts it back when the core refuses it", async () => {
    await load(connected({ options: { pauseOrvaneVideo: false } }));
    let answer!: (v: unknown) => void;
    ipc.handle("plugin_set_option", () => new Promise((resolve) => (answer = resolve)));
    const saving = store.setPluginOption("tunely", "pauseOrvaneVideo", true);
    expect(store.getPlugin("tunely")?.options).toEqual({ pauseOrvaneVideo: true });
    answer(null);
    expect(await saving).toBeUndefined();
    expect(store.getPlugin("tunely")?.options).toEqual({ pauseOrvaneVideo: true });

    ipc.fail("plugin_set_option", '{"error":"storage","message":"storage error: disk full"}');
    expect(await store.setPluginOption("tunely", "pauseOrvaneVideo", false)).toMatchObject({ code: "storage" });
    expect(store.getPlugin("tunely")?.options).toEqual({ pauseOrvaneVideo: true });
    expect(store.pluginErrorOf("tunely")?.message).toBe("storage error: disk full");
  });

  it("revokes: unpaired at once, endpoints that need a scope no longer granted, the list read again", async () => {
    await load(connected({
      endpoints: [
        { action: "playback.control", path: "/p", method: "POST", scopes: ["player:control"], granted: true },
        { action: "ping", path: "/ping", method: "GET", scopes: [], granted: true },
      ],
    }));
    store.applyState({ pluginId: "tunely", state: { playing: true } });
    ipc.handle("plugin_revoke", null);
    let answerList!: (v: unknown) => void;
    ipc.handle("plugins_list", () => new Promise((resolve) => (answerList = resolve)));
    expect(await store.revokePlugin("tunely")).toBeUndefined();
    expect(store.getPlugin("tunely")).toMatchObject({ status: "discovered", paired: false, scopes: [], pairedAt: undefined });
    expect(store.getPlugin("tunely")?.endpoints.map((e) => e.granted)).toEqual([false, true]);
    expect(store.pluginStateOf("tunely")).toBeUndefined();
    answerList([row()]);
    await settle();

    ipc.fail("plugin_revoke", '{"error":"storage","message":"storage error: locked"}');
    expect(await store.revokePlugin("tunely")).toMatchObject({ code: "storage", message: "storage error: locked" });
    ipc.fail("plugin_launch", '{"error":"launch","message":"/opt/tunely is not an installed executable"}');
    expect(await store.launchPlugin("tunely")).toEqual({ code: "launch", message: "/opt/tunely is not an installed executable" });
  });
});

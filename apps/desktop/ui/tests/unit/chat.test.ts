// The chat view's stores driven by agent events in the orders the core sends them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { failure, status } from "../../src/agent/status";
import * as canvas from "../../src/panels/panels";
import * as browse from "../../src/chat/browse";
import * as chat from "../../src/chat/messages";
import * as selection from "../../src/canvas/selection";
import * as turn from "../../src/chat/turn";
import { setLanguage } from "../../src/i18n/language";
import { installFakeIpc, type FakeIpc } from "../../src/runtime/fake-ipc";

const size = { width: 1280, height: 800 };
let fake: FakeIpc;
beforeEach(() => {
  canvas.setCanvasEnvironment({ canvasSize: () => size, windowSize: () => size, now: () => 1_000_000, random: () => 0.5 });
  canvas.clear();
  chat.clearMessages();
  turn.resetTurn();
  fake = installFakeIpc(globalThis);
});
afterEach(() => {
  canvas.setCanvasEnvironment();
  delete globalThis.__ORVANE_IPC__;
  setLanguage("en");
});

/** A user question and the empty reply the input bar adds, adopted as the current message. */
function ask(text = "news please"): string {
  chat.addMessage("user", text);
  const id = chat.addMessage("assistant", "");
  turn.adoptCurrentMessage();
  return id;
}

const items = (service: string, n: number) => ({
  success: true,
  service,
  data: { items: Array.from({ length: n }, (_, i) => ({ id: `${service}-${i}`, title: `${service} ${i}` })) },
});

type Step = [event: string, payload: unknown];
const run = (steps: Step[]) => {
  for (const [event, payload] of steps) {
    if (event === "searching") turn.onSearching(payload);
    else if (event === "action_result") turn.onActionResult(payload);
    else if (event === "token") turn.onToken(payload);
    else if (event === "response") turn.onResponse(payload);
    else if (event === "error") turn.onError(payload);
    else if (event === "discovering") turn.onDiscovering(payload);
  }
};

interface SequenceCase {
  name: string;
  steps: Step[];
  content: string | RegExp;
  variant?: "notice";
  phases: string[];
  extraMessages?: number;
}

// What the reply shows after each sequence: its text, whether it is a notice, and its trace as
// "type:status".
const SEQUENCES: SequenceCase[] = [
  {
    name: "a KIVO turn answered with Done. keeps the summary",
    steps: [
      ["searching", { services: ["dailo"], query: "news" }],
      ["action_result", { results: [items("dailo", 3)] }],
      ["token", { token: "", done: true }],
      ["response", { text: "Done.", modality: "text" }],
    ],
    content: "Found 3 items from Dailo News — Vidora has videos on this too.",
    phases: ["identify:done", "fetch:done", "parse:done"],
  },
  {
    name: "any other reply replaces the summary",
    steps: [
      ["searching", { services: ["dailo"], query: "news" }],
      ["action_result", { results: [items("dailo", 2)] }],
      ["response", { text: "Two stories today." }],
    ],
    content: "Two stories today.",
    phases: ["identify:done", "fetch:done", "parse:done", "synthesize:done"],
  },
  {
    name: "twelve items say found_many, and the tip names the missing partner",
    steps: [["action_result", { results: [items("dailo", 12)] }]],
    content: "Found 12 items from Dailo News — filter the panels to narrow them down — Vidora has videos on this too.",
    phases: ["identify:done", "parse:done"],
  },
  {
    name: "five items say found",
    steps: [["action_result", { results: [items("chirpa", 5), items("munchy", 0)] }]],
    content: "Found 5 items from Chirpa.",
    phases: ["identify:done", "parse:done"],
  },
  {
    name: "no items at all",
    steps: [["action_result", { results: [items("mailo", 0)] }]],
    content: "Mailo found nothing for this.",
    phases: ["identify:done", "parse:done"],
  },
  {
    name: "tokens stream into the reply, then the response finishes it",
    steps: [
      ["token", { token: "Hel", done: false }],
      ["token", { token: "lo", done: false }],
      ["response", { text: "Hello there" }],
    ],
    content: "Hello there",
    phases: ["identify:done", "synthesize:done"],
  },
  {
    name: "an error with a detail and no panel, before any transport step, is a notice",
    steps: [["error", { kind: "no_service_can_answer", message: "Nothing covers that." }]],
    content: "Nothing covers that.",
    variant: "notice",
    phases: ["identify:done"],
  },
  {
    name: "a severity of error is an error even without transport",
    steps: [["error", { kind: "results_not_shown", severity: "error", message: "Could not show." }]],
    content: "Error: Could not show.",
    phases: ["identify:done", "error:error"],
  },
  {
    name: "an error naming a service is an error with an error phase",
    steps: [["error", { message: "rate limited", service_id: "dailo" }]],
    content: "Error: rate limited",
    phases: ["identify:done", "error:error"],
  },
  {
    name: "an error after a search step is an error",
    steps: [
      ["searching", { services: ["web"], query: "q" }],
      ["error", "the gateway timed out"],
    ],
    content: "Error: the gateway timed out",
    phases: ["identify:done", "fetch:done", "error:error"],
  },
  {
    name: "an error without any detail is the generic text",
    steps: [["error", {}]],
    content: "Something went wrong. Please try again.",
    phases: ["identify:done", "error:error"],
  },
  {
    name: "services_unreachable is a notice even when it names nothing",
    steps: [["error", { kind: "services_unreachable", severity: "notice", message: "No services." }]],
    content: "No services.",
    variant: "notice",
    phases: ["identify:done"],
  },
  {
    name: "discovery phases come and go",
    steps: [
      ["discovering", { status: "searching" }],
      ["discovering", { status: "probing", domains: ["a.test", "b.test", "c.test", "d.test"] }],
      ["discovering", { status: "found", count: 2 }],
      ["response", { text: "Answer" }],
    ],
    content: "Answer",
    phases: ["identify:active", "discover:done", "discover:done", "synthesize:done"].map((p) => (p === "identify:active" ? "identify:done" : p)),
  },
];

describe("the chat's event sequences", () => {
  it.each(SEQUENCES.map((c) => [c.name, c] as const))("%s", (_, c) => {
    const id = ask();
    run(c.steps);
    const message = chat.getMessage(id)!;
    if (typeof c.content === "string") expect(message.content).toBe(c.content);
    else expect(message.content).toMatch(c.content);
    expect(message.variant).toBe(c.variant);
    expect((message.phases ?? []).map((p) => `${p.type}:${p.status}`)).toEqual(c.phases);
    expect(turn.streaming()).toBe(false);
    expect(turn.currentId()).toBeNull();
    expect(chat.messages()).toHaveLength(2);
  });

  it("a KIVO result gives panels and an estimated usage from the results' size", () => {
    const id = ask();
    const results = [items("dailo", 2), items("tunely", 1), { success: false, service: "mailo" }];
    turn.onActionResult({ results });
    expect(canvas.panels().map((p) => p.serviceId)).toEqual(["dailo", "tunely"]);
    const total = Math.ceil(JSON.stringify(results).length / 4);
    expect(chat.getMessage(id)!.usage).toEqual({
      prompt_tokens: Math.ceil(0.3 * total),
      completion_tokens: Math.ceil(0.7 * total),
      total_tokens: total,
      services_called: ["dailo", "tunely"],
      result_count: 3,
    });
    expect(chat.getMessage(id)!.content).toBe("Found 3 items from Dailo News and Tunely — Vidora has videos on this too.");
    expect(status()).toBe("idle");
  });

  it("a reply that already holds an answer takes a later error as a new message", () => {
    const id = ask();
    turn.onToken({ token: "partial", done: false });
    turn.onError({ message: "cut off", severity: "error" });
    expect(chat.getMessage(id)!.content).toBe("partial");
    expect(chat.messages().map((m) => m.content)).toEqual(["news please", "partial", "Error: cut off"]);
  });

  it("a failed send fills the waiting reply instead of leaving a placeholder", () => {
    const id = ask();
    turn.onSendFailed("Command agent_send_text not found");
    expect(chat.getMessage(id)!.content).toBe("Error: Command agent_send_text not found");
    expect(chat.messages()).toHaveLength(2);
    expect(failure()?.detail).toBe("Error: Command agent_send_text not found");
    expect(turn.streaming()).toBe(false);
  });

  it("texts follow the interface language", () => {
    setLanguage("es");
    const id = ask();
    turn.onActionResult({ results: [items("dailo", 1)] });
    expect(chat.getMessage(id)!.content).toBe("Encontré 1 elemento de Dailo News — Vidora también tiene vídeos sobre esto.");
  });
});

describe("usage records", () => {
  it("keep each field only with its type", () => {
    expect(
      chat.readUsage({
        prompt_tokens: 10,
        completion_tokens: "x",
        cost_usd: Infinity,
        response_time_ms: 1200,
        model: "",
        provider: "gemini",
        search_mode: "bing",
        services_called: ["a", 1],
        search_queries: ["q"],
        byok_fallback: "keychain_unavailable",
      }),
    ).toEqual({
      prompt_tokens: 10,
      completion_tokens: 0,
      total_tokens: 10,
      response_time_ms: 1200,
      provider: "gemini",
      search_queries: ["q"],
      byok_fallback: "keychain_unavailable",
    });
    expect(chat.readUsage("nope")).toBeUndefined();
  });
});

describe("restoring a conversation", () => {
  it("shows a running browser turn as stopped and drops what is not a message", () => {
    chat.restoreMessages([
      { id: "1", role: "user", content: "go", timestamp: 1 },
      {
        id: "2",
        role: "assistant",
        content: "",
        timestamp: 2,
        browser: { chatId: "c", status: "running", steps: [{ index: 1, tool: "click", args: "", status: "running", ts: 1 }, { index: 2, tool: "read", args: "", status: "ok", ts: 2 }] },
      },
      { id: "3", role: "system", content: "x" },
      "junk",
    ]);
    expect(chat.messages()).toHaveLength(2);
    const b = chat.messages()[1]!.browser!;
    expect(b.status).toBe("stopped");
    expect(b.errorCode).toBe("stopped");
    expect(b.steps.map((s) => [s.status, s.errorCode])).toEqual([
      ["error", "not_run"],
      ["ok", undefined],
    ]);
  });
});

describe("Browse/Test turns", () => {
  beforeEach(() => browse.newChat());

  it("merges step events by index, never lets a late running overwrite a finished step, and drops stale turns", async () => {
    let finish!: (v: unknown) => void;
    fake.handle("agent_browser_turn", () => new Promise((ok) => (finish = ok)));
    fake.handle("agent_browser_reset", null);
    const chatId = browse.chatId();
    const sent = browse.send("open example.com");
    const step = (p: Record<string, unknown>) => browse.applyStep({ chatId, turnId: "t1", ...p });
    step({ index: 2, tool: "read", args: "{}", status: "running" });
    step({ index: 1, tool: "navigate", args: '{"url":"https://example.com"}', status: "ok", result: "loaded" });
    step({ index: 1, tool: "", args: "", status: "running" });
    step({ index: 2, status: "ok", result: "text" });
    browse.applyStep({ chatId, turnId: "t0", index: 3, tool: "old", status: "ok" });
    browse.applyStep({ chatId, turnId: "t1", index: 0, tool: "bad", status: "ok" });
    browse.applyStep({ chatId, turnId: "t1", index: 4, tool: "bad", status: "maybe" });
    finish({ message: "Opened it.", toolCalls: 2, model: "m1", tabId: "tab-1", origins: ["https://example.com"] });
    await sent;
    const m = chat.messages()[1]!;
    expect(m.content).toBe("Opened it.");
    expect(m.browser).toMatchObject({ status: "done", toolCalls: 2, model: "m1", turnId: "t1" });
    expect(m.browser!.steps.map((s) => [s.index, s.tool, s.status, s.result])).toEqual([
      [1, "navigate", "ok", "loaded"],
      [2, "read", "ok", "text"],
    ]);
    expect(browse.chatState()).toMatchObject({ running: false, tabId: "tab-1", origins: ["https://example.com"] });
    browse.applyStep({ chatId, turnId: "t1", index: 5, tool: "late", status: "ok" });
    expect(chat.messages()[1]!.browser!.steps).toHaveLength(2);
    expect(fake.calls.find((c) => c.cmd === "agent_browser_turn")).toEqual({ cmd: "agent_browser_turn", args: { chatId, text: "open example.com" } });
  });

  it.each([
    ["no_byok_key: add a key", "error", "no_byok_key", "add a key"],
    ["stopped: by the user", "stopped", "stopped", "by the user"],
    ["something odd", "error", "unknown", "something odd"],
  ])("a failure %j ends as %s with code %s", async (error, state, code, detail) => {
    fake.fail("agent_browser_turn", error);
    await browse.send("do it");
    expect(chat.messages()[1]!.browser).toMatchObject({ status: state, errorCode: code, errorDetail: detail });
  });

  it("refuses a message over 16000 bytes without calling the core, and sends one of exactly 16000", async () => {
    fake.handle("agent_browser_turn", { message: "ok" });
    await browse.send("é".repeat(8000) + "x");
    expect(chat.messages()[1]!.browser).toMatchObject({ status: "error", errorCode: "invalid_input" });
    const turns = () => fake.calls.filter((c) => c.cmd === "agent_browser_turn");
    expect(turns()).toHaveLength(0);
    await browse.send("é".repeat(8000));
    expect(turns()).toHaveLength(1);
  });

  it("a second message while one runs ends as busy at once", async () => {
    let finish!: (v: unknown) => void;
    fake.handle("agent_browser_turn", () => new Promise((ok) => (finish = ok)));
    const first = browse.send("one");
    await browse.send("two");
    expect(chat.messages()[3]!.browser).toMatchObject({ status: "error", errorCode: "busy" });
    finish({ message: "done" });
    await first;
    expect(fake.calls.filter((c) => c.cmd === "agent_browser_turn")).toHaveLength(1);
  });

  it("switching on in a new chat shows the notice first, even after another chat accepted it", () => {
    browse.toggle();
    expect(browse.noticeFor()).toBe(browse.chatId());
    expect(browse.isEnabled()).toBe(false);
    browse.acceptNotice();
    expect(browse.isEnabled()).toBe(true);
    browse.newChat();
    browse.toggle();
    expect(browse.isEnabled()).toBe(false);
    expect(browse.noticeFor()).toBe(browse.chatId());
  });
});

describe("dropped text", () => {
  const data = (types: Record<string, string>) => ({ getData: (type: string) => types[type] ?? "" });
  it.each([
    ["two characters", data({ "text/plain": " ab " }), null],
    ["the selection format first", data({ "application/x-orvane-selection": JSON.stringify({ kind: "text-selection", text: "from panel", panelId: "p1", sourceTitle: "Story" }), "text/plain": "plain" }), { text: "from panel", panelId: "p1", sourceTitle: "Story" }],
    ["plain text otherwise", data({ "text/plain": "  hello there " }), { text: "hello there" }],
  ])("%s", (_, transfer, expected) => expect(selection.readDrop(transfer)).toEqual(expected));

  it("cuts 20000 characters to 11000 with the truncation mark and makes an item of them", () => {
    const dropped = selection.readDrop(data({ "text/plain": "x".repeat(20000) }))!;
    expect(dropped.text).toBe("x".repeat(11000) + "\n\n…(truncated)");
    const item = selection.droppedItem(dropped, "Selected text", 5);
    expect(item).toMatchObject({ serviceId: "orvane", kivoType: "kivo:text_selection", receivedAt: 5, data: { title: "Selected text" } });
    expect(item.id).toMatch(/^drag-5-[0-9a-z]{6}$/);
    expect((item.data as { summary: string }).summary).toHaveLength(200);
  });
});

describe("the chat's width", () => {
  afterEach(() => vi.unstubAllGlobals());
  it.each([
    ["400", 400],
    ["900", 320],
    ["259", 320],
    ["wide", 320],
    [null, 320],
  ])("a stored %s starts at %d", async (stored, width) => {
    vi.stubGlobal("localStorage", { getItem: () => stored, setItem: () => undefined, removeItem: () => undefined });
    const { storedChatWidth } = await import("../../src/chat/view-state");
    expect(storedChatWidth()).toBe(width);
  });
});

describe("chat column in a narrow window", () => {
  it.each([
    // chosen, row, besides, shown
    [320, 1400, 0, 320],
    [320, 1000, 0, 300],
    [320, 1000, 260, 260],
    [560, 1600, 0, 560],
    [560, 1200, 0, 500],
    [260, 800, 0, 260],
  ])("%d chosen in a row of %d (%d beside) shows %d", async (chosen, row, besides, shown) => {
    const { shownChatWidth } = await import("../../src/chat/view-state");
    expect(shownChatWidth(chosen, row, besides)).toBe(shown);
  });
});

describe("what the session keeps for a main page that comes back", () => {
  const session = new Map<string, string>();
  beforeEach(() => {
    session.clear();
    vi.stubGlobal("sessionStorage", {
      getItem: (k: string) => session.get(k) ?? null,
      setItem: (k: string, v: string) => void session.set(k, v),
      removeItem: (k: string) => void session.delete(k),
    });
    vi.resetModules();
  });
  afterEach(() => vi.unstubAllGlobals());

  const kept = { chatId: "chat-kept", enabled: true, noticeAccepted: true, attachFocused: false };
  it.each([
    ["the switch as the user left it", JSON.stringify(kept), { id: "chat-kept", enabled: true, noticeAccepted: true, attachFocused: false }],
    ["nothing", undefined, null],
    ["unreadable text", "{", null],
    ["an id the core refuses", JSON.stringify({ ...kept, chatId: "chat kept" }), null],
    ["a switch that is no yes or no", JSON.stringify({ ...kept, enabled: "yes" }), null],
  ])("Browse, from %s", async (_, stored, expected) => {
    if (stored !== undefined) session.set("orvane:browse", stored);
    const fresh = await import("../../src/chat/browse");
    const s = fresh.chatState();
    if (expected) {
      expect({ id: fresh.chatId(), enabled: s.enabled, noticeAccepted: s.noticeAccepted, attachFocused: s.attachFocused }).toEqual(expected);
    } else {
      // As at a start: a new chat with Browse off.
      expect(fresh.chatId()).not.toBe("chat-kept");
      expect(fresh.chatId()).toMatch(fresh.ID_RULE);
      expect(s).toMatchObject({ enabled: false, noticeAccepted: false, attachFocused: true });
    }
  });

  it("Browse's switch and a new chat are kept as they change", async () => {
    const fresh = await import("../../src/chat/browse");
    const read = () => JSON.parse(session.get("orvane:browse")!);
    fresh.toggle();
    fresh.acceptNotice();
    expect(read()).toEqual({ chatId: fresh.chatId(), enabled: true, noticeAccepted: true, attachFocused: true });
    fresh.setAttachFocused(false);
    expect(read()).toMatchObject({ attachFocused: false });
    fresh.toggle();
    expect(read()).toMatchObject({ enabled: false, noticeAccepted: true });
    const old = fresh.chatId();
    fake.handle("agent_browser_reset", null);
    fresh.newChat();
    expect(read()).toEqual({ chatId: fresh.chatId(), enabled: false, noticeAccepted: false, attachFocused: true });
    expect(fresh.chatId()).not.toBe(old);
  });

  it("the draft is kept as it is typed, and goes once it is empty", async () => {
    session.set("orvane:chat-draft", "half a ques");
    const { draft, setDraft } = await import("../../src/chat/draft");
    expect(draft()).toBe("half a ques");
    setDraft((now) => now + "tion");
    expect(session.get("orvane:chat-draft")).toBe("half a question");
    setDraft("");
    expect(session.has("orvane:chat-draft")).toBe(false);
  });
});
